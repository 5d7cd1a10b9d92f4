// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTS_VIDEO_SCRIPT_H
#define REELKIT_TESTS_VIDEO_SCRIPT_H

// Hand-written video regions: each frame is a list of steps (type codes,
// sub-mode bits, block values) from which the block trees are built and the
// regions written, so a test states exactly what the bit stream holds.

#include <cstdint>
#include <vector>

#include "smk_writer.h"

namespace reelkit::testkit {

using namespace reelkit::encoder;

struct Step {
    enum Kind { kType, kSubMode, kMono, kFull } kind;
    uint16_t a = 0;
    uint16_t b = 0;
};

inline Step TypeStep(BlockType type, unsigned runIndex, uint8_t color = 0)
{
    return {Step::kType, TypeCode(type, runIndex, color), 0};
}
inline Step SubModeStep(unsigned mode) { return {Step::kSubMode, static_cast<uint16_t>(mode), 0}; }
inline Step MonoStep(uint16_t colors, uint16_t map) { return {Step::kMono, colors, map}; }
inline Step FullStep(uint16_t pair) { return {Step::kFull, pair, 0}; }

using FrameScript = std::vector<Step>;

// A whole file: the given header (width, height, signature...) and one packet
// per scripted frame, each packet only a video region.
Bytes ScriptedVideo(Header header, const std::vector<FrameScript>& frames);

}  // namespace reelkit::testkit

#endif
