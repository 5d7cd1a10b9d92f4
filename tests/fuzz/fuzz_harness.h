// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTS_FUZZ_HARNESS_H
#define REELKIT_TESTS_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>

#include "faulty_rwops.h"

namespace reelkit::fuzz {

// Opens the bytes as a video through the handle API and decodes it the way a
// game would: every frame's picture, palette and all seven tracks' audio,
// then a rewind and the first frames again. Long videos are decoded up to a
// fixed amount of work (see the budget in fuzz_harness.cpp).
void DecodeEverything(const uint8_t* data, size_t size);

// The faults a fuzz input's stream gets, chosen from a hash of its bytes (and
// the variant), so that every input of the plain corpus is also a seed here
// and a saved input replays with the same faults.
reelkit::testkit::StreamFaults FaultsFor(const uint8_t* data, size_t size, uint32_t variant);

// DecodeEverything over a stream with the given faults. After every call it
// checks what a caller relies on whatever the stream does: every output
// fits the buffer sized for it (the sanitizer sees each buffer at its exact
// size), GetAudioData never answers more than the track's bufferSize, the
// current frame never passes the frame count, and the stream is closed
// exactly once. A violation aborts with a message.
void DecodeWithFaults(const uint8_t* data, size_t size, const reelkit::testkit::StreamFaults& faults);

}  // namespace reelkit::fuzz

#endif
