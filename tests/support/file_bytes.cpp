// SPDX-License-Identifier: Zlib
#include "file_bytes.h"

#include <cstdio>

namespace reelkit::testkit {

// Counts the write as good only if fclose succeeds as well, because buffered bytes may not reach
// the file before that.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace reelkit::testkit
