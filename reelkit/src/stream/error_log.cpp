// SPDX-License-Identifier: Zlib
#include <new>

#include <reelkit/smacker_common.h>

namespace SmackerCommon {

namespace {
// One per thread: decoders driven from different threads do not see, or
// overwrite, each other's messages; on one thread nothing changes.
thread_local std::string lastErrorMessage;
}  // namespace

void LogError(const std::string& message)
{
    try {
        lastErrorMessage = message;
    } catch (const std::bad_alloc&) {
        // No memory for a longer copy: as much of the message as the string
        // already has room for, so that logging never throws.
        lastErrorMessage.assign(message, 0, lastErrorMessage.capacity());
    }
}

const std::string& GetLastError() { return lastErrorMessage; }

}  // namespace SmackerCommon
