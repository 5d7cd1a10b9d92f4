// SPDX-License-Identifier: Zlib
#ifndef REELKIT_REGION_READER_H
#define REELKIT_REGION_READER_H

// Frame and audio regions are read whole, with as few SDL_RWread calls as
// the stream allows, into a buffer the decoder keeps: after the first frames
// it has grown to the largest region and nothing more is allocated.
//
// What the decoder sees is exactly what the word-at-a-time BitReader would
// hand out for a file or memory stream: a 4-byte word that the end of the
// stream cuts short reads as zeros, and everything past the stream's end too.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <reelkit/smacker_common.h>

#include "memory_bits.h"

namespace reelkit {

struct Region {
    const uint8_t* bytes = nullptr;
    // Bytes from here on are 0 (trailing zeros included), and kRegionPadding
    // zero bytes follow it in memory.
    size_t dataEnd = 0;
    uint32_t size = 0;
    // Bytes the stream delivered; the stream stands that far past the start.
    uint64_t delivered = 0;

    MemoryBits Bits() const { return MemoryBits(bytes, dataEnd); }
};

class RegionBuffer {
public:
    // Reads the next `size` bytes of the stream, or what it holds of them.
    Region Read(SmackerCommon::FileStream& stream, uint32_t size);

private:
    std::vector<uint8_t> storage_;
};

// Leaves the stream at the region's end (or the stream's end if that comes
// first) after `bitsConsumed` bits were decoded from it, with the same seeks
// a word-at-a-time reader finishing the region would make.
void FinishReadRegion(SmackerCommon::FileStream& stream, const Region& region, uint64_t bitsConsumed);

}  // namespace reelkit

#endif
