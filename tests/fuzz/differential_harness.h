// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTS_DIFFERENTIAL_HARNESS_H
#define REELKIT_TESTS_DIFFERENTIAL_HARNESS_H

#include <cstddef>
#include <cstdint>

namespace reelkit::fuzz {

// Opens the bytes twice, once decoding through the lookup tables and once
// bit by bit (useReferenceDecoding), and drives both through the same calls
// of the handle API: the getters after opening, then per frame an optional
// rewind (chosen from a hash of the bytes), GetNextFrame, GetFrame,
// DidPaletteChange, GetPalette and GetAudioData for all seven tracks. After
// every call it compares what the call answered and copied, the last error
// message, and the decoder's state: stream position, current frame,
// nextFramePos, picture, palette and its flag, every track's buffer and
// counts, the four tree tables and their recent slots. The first difference
// aborts with its name. The work is capped per input (see the budget in
// differential_harness.cpp), the reference path being the slow one.
void DecodeBothWays(const uint8_t* data, size_t size);

}  // namespace reelkit::fuzz

#endif
