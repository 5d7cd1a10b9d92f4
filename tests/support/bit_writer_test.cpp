// SPDX-License-Identifier: Zlib
#include "bit_writer.h"

#include <gtest/gtest.h>

namespace reelkit::testkit {

using namespace reelkit::encoder;
namespace {

// Pins down the bit order, the zero padding and the appending of the bit writer against bytes
// worked out by hand. Here 4 fills bits 0 to 3 and the low half of 0x1B bits 4 to 7, giving 0xB4;
// the remaining 1 opens the second byte.
TEST(BitWriterTest, FirstBitLandsInTheLowestBitOfTheFirstByte)
{
    BitWriter bits;
    bits.PutBits(4, 4);
    bits.PutBits(0x1B, 8);
    bits.PutBits(0, 4);
    EXPECT_EQ(bits.Bytes(), (std::vector<uint8_t>{0xB4, 0x01}));
    EXPECT_EQ(bits.BitCount(), 16u);
}

TEST(BitWriterTest, PadsTheLastByteWithZeroBitsAndAppendsAcrossByteBoundaries)
{
    BitWriter bits;
    bits.PutBit(1);
    EXPECT_EQ(bits.Bytes(), (std::vector<uint8_t>{0x01}));
    // Reading the bytes did not close the first one: these bits go on at bit 1, not at bit 8.
    bits.PutBits(0xFFFFFFFFu, 32);
    EXPECT_EQ(bits.BitCount(), 33u);
    EXPECT_EQ(bits.Bytes(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x01}));

    BitWriter tail;
    tail.PutBits(0x2, 3);  // bits 0, 1, 0
    bits.Append(tail);
    bits.PutBytes({0x80});
    EXPECT_EQ(bits.BitCount(), 44u);
    // Bit 33 is the 1 of the tail; the 0x80 byte puts its 1 at bit 43.
    EXPECT_EQ(bits.Bytes(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x08}));
}

}  // namespace
}  // namespace reelkit::testkit
