// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTKIT_FILE_BYTES_H
#define REELKIT_TESTKIT_FILE_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace reelkit::testkit {

// Writes the bytes as the whole file; answers whether every byte reached it.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace reelkit::testkit

#endif
