// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TOOLS_TEST_PATTERN_H
#define REELKIT_TOOLS_TEST_PATTERN_H

#include <cstdint>

#include "smk_encoder.h"

namespace reelkit::tools {

// The built-in sample clip: moving shapes over bands whose colours cycle
// through the palette, with a tone that steps up in pitch once a second.
struct TestPattern {
    reelkit::encoder::VideoInput video;  // frames and palettes; audio in track 0
    int32_t frameRateCode = 0;           // 12 frames per second
};

TestPattern MakeTestPattern();

}  // namespace reelkit::tools

#endif
