// SPDX-License-Identifier: Zlib
#ifndef REELKIT_FORMAT_MULTIPLY_DIVIDE_H
#define REELKIT_FORMAT_MULTIPLY_DIVIDE_H

// Frame times scaled to other units (sample frames, hundredths of a second)
// multiply a frame number, a frame time and a rate to more than 64 bits. Not
// every compiler has a 128-bit integer (32-bit targets, MSVC), so the product
// is kept in two 64-bit halves.

#include <cstdint>

namespace reelkit::format {

// (a * b * c + addend) / divisor rounded down, with the product and the sum
// taken modulo 2^128, answering the quotient's low 64 bits. Exact whenever
// the true quotient fits in 64 bits and a * b * c + addend in 128; divisor
// must not be 0.
constexpr uint64_t MultiplyAddDivide(uint64_t a, uint64_t b, uint64_t c, uint64_t addend, uint64_t divisor)
{
    // a * b in full, from 32-bit halves.
    const uint64_t mask = 0xFFFFFFFFu;
    const uint64_t aLow = a & mask, aHigh = a >> 32, bLow = b & mask, bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow;
    const uint64_t highLow = aHigh * bLow;
    const uint64_t lowHigh = aLow * bHigh;
    const uint64_t middle = (lowLow >> 32) + (highLow & mask) + (lowHigh & mask);
    uint64_t low = (middle << 32) | (lowLow & mask);
    uint64_t high = aHigh * bHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32);

    // Times c, modulo 2^128: the high half's product wraps as it should.
    const uint64_t lowLow2 = (low & mask) * (c & mask);
    const uint64_t lowHigh2 = (low >> 32) * (c & mask);
    const uint64_t highLow2 = (low & mask) * (c >> 32);
    const uint64_t middle2 = (lowLow2 >> 32) + (lowHigh2 & mask) + (highLow2 & mask);
    const uint64_t carry = (low >> 32) * (c >> 32) + (lowHigh2 >> 32) + (highLow2 >> 32) + (middle2 >> 32);
    high = high * c + carry;
    low = (middle2 << 32) | (lowLow2 & mask);

    low += addend;
    high += low < addend ? 1 : 0;

    // Long division, one bit at a time: the high half's quotient lies above
    // bit 63 and is dropped, its remainder leads into the low half.
    uint64_t remainder = high % divisor;
    uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool overflow = (remainder >> 63) != 0;
        remainder = (remainder << 1) | ((low >> bit) & 1);
        quotient <<= 1;
        if (overflow || remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1;
        }
    }
    return quotient;
}

}  // namespace reelkit::format

#endif
