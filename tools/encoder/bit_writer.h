// SPDX-License-Identifier: Zlib
#ifndef REELKIT_ENCODER_BIT_WRITER_H
#define REELKIT_ENCODER_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reelkit::encoder {

// Collects a bit stream in the order a least-significant-bit-first reader
// consumes it: the first bit put lands in bit 0 of byte 0.
class BitWriter {
public:
    void PutBit(unsigned bit);
    // The low `count` bits of value, least significant first; count <= 32.
    void PutBits(uint32_t value, unsigned count);
    // A sequence of single bits (0 or 1), first element first.
    void PutBitSequence(const std::vector<uint8_t>& bits);
    // Whole bytes; the writer need not stand on a byte boundary.
    void PutBytes(const std::vector<uint8_t>& bytes);
    void Append(const BitWriter& other);

    size_t BitCount() const { return bitCount_; }
    // The bits written so far, the last byte padded with zero bits.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};

}  // namespace reelkit::encoder

#endif
