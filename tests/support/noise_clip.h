// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTKIT_NOISE_CLIP_H
#define REELKIT_TESTKIT_NOISE_CLIP_H

// Clips of noise, which no code compresses much: random pictures and random
// sound, the same for the same description.

#include <array>
#include <cstdint>
#include <optional>

#include "smk_encoder.h"

namespace reelkit::testkit {

struct NoiseTrack {
    uint32_t channels = 1;
    uint32_t bitsPerSample = 8;
    uint32_t samplesPerFrame = 100;
};

struct NoiseClip {
    uint32_t width = 64;
    uint32_t height = 48;
    uint32_t frames = 4;
    // Pixels take the palette indices below this.
    uint32_t colors = 256;
    uint32_t seed = 1;
    // Every frame a palette of its own, or frame 0's throughout.
    bool paletteChanges = true;
    std::array<std::optional<NoiseTrack>, reelkit::format::kTrackCount> tracks;

    // The pictures are drawn first, then each track's sound, track by track.
    reelkit::encoder::Bytes Encode() const;
};

}  // namespace reelkit::testkit

#endif
