// SPDX-License-Identifier: Zlib
#ifndef REELKIT_BIT_TAKE_H
#define REELKIT_BIT_TAKE_H

// Taking one bit from a BitReader: the one place that says when a refill
// happens. BitReader::GetBit and the bit-at-a-time code walk both use it, so
// their fetches cannot drift apart.

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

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

// The 1 bits below the lowest 0 bit, 32 for a word of ones.
inline unsigned TrailingOnes(uint32_t word)
{
    const uint32_t zeros = ~word;
    if (zeros == 0) {
        return 32;
    }
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index = 0;
    _BitScanForward(&index, zeros);
    return static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_ctz(zeros));
#endif
}

// Takes 1 bits while they come, `most` at the most, with the fetches that
// TakeBit would make for them; the 0 bit that ends the run is left.
inline uint64_t TakeOnes(SmackerCommon::BitReader& reader, uint64_t most)
{
    uint64_t taken = 0;
    while (taken < most) {
        if (reader.bitsLeft == 0) {
            reader.FillCache();
            if (reader.bitsLeft == 0) {
                break;  // past the region: only 0 bits
            }
        }
        // The cache holds no bit above its bitsLeft, so the run ends there.
        const uint64_t run = TrailingOnes(reader.cache);
        const uint32_t n = static_cast<uint32_t>(run < most - taken ? run : most - taken);
        if (n == 0) {
            break;
        }
        reader.cache = n >= 32 ? 0 : reader.cache >> n;
        reader.bitsLeft -= n;
        reader.bitPosition += n;
        taken += n;
    }
    return taken;
}

}  // namespace reelkit

#endif
