// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTS_PLAYBACK_CLIPS_H
#define REELKIT_TESTS_PLAYBACK_CLIPS_H

// Clips for the playback tests, written by our encoder: small pictures that
// name their frame, and tracks whose sound names its frame too, so that a
// test can tell which frame a picture or a stretch of sound belongs to.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "smk_encoder.h"

namespace reelkit::testkit {

using reelkit::encoder::Bytes;

struct ClipTrack {
    uint32_t rate = 22050;
    unsigned channels = 1;
    unsigned bits = 16;
    int seed = 0;  // tracks of different seeds sound different
};

struct ClipSpec {
    uint32_t width = 16;
    uint32_t height = 8;
    size_t frames = 30;
    double fps = 15.0;
    bool ringFrame = false;
    std::array<std::optional<ClipTrack>, 7> tracks;
};

struct Clip {
    reelkit::encoder::EncodedVideo video;
    int64_t frameMicroseconds = 0;
    // Per track, per frame: the PCM the frame carries.
    std::array<std::vector<Bytes>, 7> chunks;
};

Clip MakeClip(const ClipSpec& spec);

// The level a 16-bit track of this seed holds during frame k (within a
// small ripple); consecutive frames differ by at least 1500.
int FrameLevel(int seed, size_t frame);
constexpr int kRipple = 200;

}  // namespace reelkit::testkit

#endif
