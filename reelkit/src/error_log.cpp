// SPDX-License-Identifier: Zlib
#include <reelkit/smacker_common.h>

namespace SmackerCommon {

namespace {
std::string lastErrorMessage;
}

void LogError(const std::string& message) { lastErrorMessage = message; }

const std::string& GetLastError() { return lastErrorMessage; }

}  // namespace SmackerCommon
