// SPDX-License-Identifier: Zlib
#ifndef REELKIT_BIT_TAKE_H
#define REELKIT_BIT_TAKE_H

// Taking one bit from a BitReader: the one place that says when a refill
// happens. BitReader::GetBit and the bit-at-a-time code walk both use it, so
// their fetches cannot drift apart.

#include <cstdint>

#include <reelkit/smacker_common.h>

namespace reelkit {

inline uint32_t TakeBit(SmackerCommon::BitReader& reader)
{
    if (reader.bitsLeft == 0) {
        reader.FillCache();
    }
    const uint32_t bit = reader.cache & 1;
    reader.cache >>= 1;
    reader.bitPosition++;
    // Past the region nothing is fetched: bitsLeft stays 0 and every bit is 0.
    if (reader.bitsLeft != 0) {
        reader.bitsLeft--;
    }
    return bit;
}

}  // namespace reelkit

#endif
