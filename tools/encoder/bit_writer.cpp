// SPDX-License-Identifier: Zlib
#include "bit_writer.h"

#include <stdexcept>

namespace reelkit::encoder {

// Builds a byte vector bit by bit: the other writing methods all end in PutBit, which alone
// extends the bytes and the count, so that values, bytes and another writer's bits can begin at
// any bit position.
void BitWriter::PutBit(unsigned bit)
{
    if (bitCount_ % 8 == 0) {
        bytes_.push_back(0);
    }
    if (bit & 1u) {
        bytes_.back() |= static_cast<uint8_t>(1u << (bitCount_ % 8));
    }
    ++bitCount_;
}

void BitWriter::PutBits(uint32_t value, unsigned count)
{
    if (count > 32) {
        throw std::invalid_argument("BitWriter::PutBits: more than 32 bits");
    }
    for (unsigned i = 0; i < count; ++i) {
        PutBit((value >> i) & 1u);
    }
}

void BitWriter::PutBitSequence(const std::vector<uint8_t>& bits)
{
    for (uint8_t bit : bits) {
        PutBit(bit);
    }
}

void BitWriter::PutBytes(const std::vector<uint8_t>& bytes)
{
    for (uint8_t byte : bytes) {
        PutBits(byte, 8);
    }
}

void BitWriter::Append(const BitWriter& other)
{
    // Goes by the bit count, so the other writer's padding is not copied.
    for (size_t i = 0; i < other.bitCount_; ++i) {
        PutBit((other.bytes_[i / 8] >> (i % 8)) & 1u);
    }
}

}  // namespace reelkit::encoder
