// SPDX-License-Identifier: Zlib
#include <reelkit/smacker_common.h>

namespace SmackerCommon {

namespace {
// One per thread: decoders driven from different threads do not see, or
// overwrite, each other's messages; on one thread nothing changes.
thread_local std::string lastErrorMessage;
}  // namespace

void LogError(const std::string& message) { lastErrorMessage = message; }

const std::string& GetLastError() { return lastErrorMessage; }

}  // namespace SmackerCommon
