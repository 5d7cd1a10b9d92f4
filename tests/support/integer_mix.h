// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTKIT_INTEGER_MIX_H
#define REELKIT_TESTKIT_INTEGER_MIX_H

#include <cstdint>

namespace reelkit::testkit {

// Test content made from integers alone: the same bytes on every machine
// and with every compiler, unlike anything a floating-point library makes.
inline uint32_t IntegerMix(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

}  // namespace reelkit::testkit

#endif
