#ifndef REELKIT_TESTS_ENDLESS_RWOPS_H
#define REELKIT_TESTS_ENDLESS_RWOPS_H

#include <cstdint>

#include <SDL_rwops.h>

namespace smktest {

// A read-only stream of `size` bytes that all hold `fill`, without the memory
// behind it: for files far larger than a test wants to allocate.
SDL_RWops* OpenEndlessRWops(uint8_t fill, uint64_t size);

}  // namespace smktest

#endif
