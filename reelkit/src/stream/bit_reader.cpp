// SPDX-License-Identifier: Zlib
#include <reelkit/smacker_common.h>

#include "stream/bit_take.h"

namespace SmackerCommon {

BitReader::BitReader(FileStream& file, uint32_t size)
    : sizeInBytes(size), bitPosition(0), bytesRead(0), stream(file), cache(0), bitsLeft(0)
{
    FillCache();
}

BitReader::~BitReader() {}

// A region's last one to four bytes are fetched singly, so a reader never
// asks the stream for bytes beyond its region.
void BitReader::FillCache()
{
    uint32_t remaining = sizeInBytes - bytesRead;
    if (remaining > 4) {
        cache = stream.ReadUint32LE();
        bitsLeft = 32;
        bytesRead += 4;
    } else if (remaining > 0) {
        cache = stream.ReadByte();
        bitsLeft = 8;
        bytesRead += 1;
    }
}

uint32_t BitReader::GetBit() { return reelkit::TakeBit(*this); }

uint32_t BitReader::GetBits(uint32_t count)
{
    if (count <= bitsLeft && count < 32) {
        // All in the cache: the same bits as one GetBit after another.
        const uint32_t value = cache & ((1u << count) - 1);
        cache >>= count;
        bitsLeft -= count;
        bitPosition += count;
        return value;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; i++) {
        value |= GetBit() << (i & 31);
    }
    return value;
}

// Same fetches and the same final state as count GetBit calls, but bits
// already in the cache are dropped in one step.
void BitReader::SkipBits(uint32_t count)
{
    while (count > 0) {
        if (bitsLeft == 0) {
            FillCache();
            if (bitsLeft == 0) {
                // Region exhausted: every further bit is a 0 that moves nothing.
                bitPosition += count;
                cache = 0;
                return;
            }
        }
        uint32_t n = count < bitsLeft ? count : bitsLeft;
        cache = n >= 32 ? 0 : cache >> n;
        bitsLeft -= n;
        bitPosition += n;
        count -= n;
    }
}

uint32_t BitReader::GetSize() { return sizeInBytes * 8; }

uint32_t BitReader::GetPosition() { return bitPosition; }

}  // namespace SmackerCommon
