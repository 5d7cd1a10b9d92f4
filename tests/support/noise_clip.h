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
    NoiseClip(uint32_t w, uint32_t h, uint32_t frameCount, uint32_t colorCount, uint32_t rngSeed)
        : width(w), height(h), frames(frameCount), colors(colorCount), seed(rngSeed)
    {
    }

    uint32_t width;
    uint32_t height;
    uint32_t frames;
    // Pixels take the palette indices below this.
    uint32_t colors;
    uint32_t seed;
    // Every frame a palette of its own, or frame 0's throughout.
    bool paletteChanges = true;
    std::array<std::optional<NoiseTrack>, reelkit::format::kTrackCount> tracks;

    // The pictures are drawn first, then each track's sound, track by track.
    reelkit::encoder::Bytes Encode() const;
};

// Two 512 x 256 frames of full blocks whose horizontal pixel pairs (x even)
// hold every one of the 65,536 pairs of colours, each frame in an order of its
// own: every pair occurs twice, except that frame 1 holds `rarePair` ^ 1 in
// place of `rarePair`, which therefore occurs once. Frame 0's palette.
reelkit::encoder::VideoInput AllColourPairsVideo(uint16_t rarePair);

}  // namespace reelkit::testkit

#endif
