// SPDX-License-Identifier: Zlib
#ifndef REELKIT_OUT_OF_MEMORY_H
#define REELKIT_OUT_OF_MEMORY_H

// A game's frame loop must never meet an exception from the library: an
// allocation that fails inside a call becomes the call's logged error, and
// the call gives its neutral answer.

#include <reelkit/smacker_common.h>

namespace reelkit {

inline void LogOutOfMemory() noexcept
{
    try {
        // Short enough for the string's own storage: nothing is allocated.
        SmackerCommon::LogError("Out of memory");
    } catch (...) {
        // Then there is no way left to tell it.
    }
}

}  // namespace reelkit

#endif
