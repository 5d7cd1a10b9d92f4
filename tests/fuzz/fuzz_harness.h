#ifndef REELKIT_TESTS_FUZZ_HARNESS_H
#define REELKIT_TESTS_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>

namespace smkfuzz {

// Opens the bytes as a video through the handle API and decodes it the way a
// game would: every frame's picture, palette and all seven tracks' audio.
// Very long videos are decoded up to a fixed amount of work, so that one
// input stays within the fuzzer's time limit.
void DecodeEverything(const uint8_t* data, size_t size);

}  // namespace smkfuzz

#endif
