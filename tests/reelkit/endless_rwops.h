// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTS_ENDLESS_RWOPS_H
#define REELKIT_TESTS_ENDLESS_RWOPS_H

#include <cstdint>
#include <vector>

#include <SDL_rwops.h>

namespace reelkit::testkit {

// A read-only stream of `size` bytes: `prefix`, then bytes that all hold
// `fill`, without the memory behind them: for files far larger than a test
// wants to allocate.
SDL_RWops* OpenEndlessRWops(uint8_t fill, uint64_t size, std::vector<uint8_t> prefix = {});

}  // namespace reelkit::testkit

#endif
