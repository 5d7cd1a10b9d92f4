// SPDX-License-Identifier: Zlib
#ifndef REELKIT_OUT_OF_MEMORY_H
#define REELKIT_OUT_OF_MEMORY_H

// A game's frame loop must never meet an exception from the library: an
// allocation that fails inside a call becomes the call's logged error, and
// the call gives its neutral answer.

#include <reelkit/smacker_common.h>

namespace reelkit {

// LogError never throws, and this message is short enough for the string's
// own storage.
inline void LogOutOfMemory() noexcept { SmackerCommon::LogError("Out of memory"); }

}  // namespace reelkit

#endif
