// SPDX-License-Identifier: Zlib
#ifndef REELKIT_FORMAT_H
#define REELKIT_FORMAT_H

// The numbers of the file format that both the decoder and our encoder use,
// named once. docs/FORMAT.md describes the layout they belong to.

#include <cstddef>
#include <cstdint>

namespace reelkit::format {

// The first four bytes, read as one big-endian word.
constexpr uint32_t kSignatureSmk2 = 0x534D4B32;  // "SMK2"
constexpr uint32_t kSignatureSmk4 = 0x534D4B34;  // "SMK4": full blocks carry a sub-mode

constexpr size_t kHeaderSize = 104;
constexpr size_t kTrackCount = 7;

// The header's frame-rate code: positive codes count milliseconds a frame,
// negative ones units of 10 microseconds, and 0 stands for 100 milliseconds.
// Widened before negating: INT32_MIN has no 32-bit negation.
constexpr int64_t FrameDurationMicroseconds(int32_t frameRateCode)
{
    const int64_t code = frameRateCode;
    if (code > 0) {
        return code * 1000;
    }
    return code < 0 ? -code * 10 : 100000;
}
// The whole frames per second a decoder reports for a code: rounded down,
// and 0 below one frame a second.
constexpr uint32_t WholeFramesPerSecond(int32_t frameRateCode)
{
    if (frameRateCode > 0) {
        return 1000u / static_cast<uint32_t>(frameRateCode);
    }
    if (frameRateCode == 0) {
        return 10;
    }
    const uint32_t units = 0u - static_cast<uint32_t>(frameRateCode);
    return units > 100000 ? 0 : 100000 / units;
}

// Header flags word.
constexpr uint32_t kHeaderFlagRingFrame = 0x1;

// A track's word in the header: sample rate in the low 24 bits.
constexpr uint32_t kAudioRateMask = 0xFFFFFF;
constexpr uint32_t kAudioFlagStereo = 0x10000000;
constexpr uint32_t kAudioFlag16Bit = 0x20000000;

// A frame's byte in the frame index: which chunks its packet holds.
constexpr uint8_t kFrameFlagPalette = 0x1;
constexpr uint8_t FrameFlagAudio(size_t track) { return static_cast<uint8_t>(2u << track); }

// A frame's size word in the frame index: the low two bits are flags.
constexpr uint32_t kPacketSizeMask = 0xFFFFFFFC;

// Palette chunk commands, one byte each.
constexpr uint8_t kPaletteSkip = 0x80;  // low 7 bits: entries kept, less one
constexpr uint8_t kPaletteCopy = 0x40;  // low 6 bits: entries copied, less one; a source index follows

// A block type code: the type in bits 0-1, an index into kRunLengths in
// bits 2-7, and for solid blocks the colour in bits 8-15.
enum BlockType : uint32_t { kMono = 0, kFull = 1, kSkip = 2, kSolid = 3 };
constexpr uint32_t TypeOf(uint32_t code) { return code & 3; }
constexpr uint32_t RunIndexOf(uint32_t code) { return (code >> 2) & 63; }
constexpr uint8_t SolidColourOf(uint32_t code) { return static_cast<uint8_t>(code >> 8); }
constexpr uint32_t kRunLengths[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,  17,  18,  19,   20,   21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,  39,  40,  41,   42,   43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048,
};

// Where a stream cut short ends, by the one rule the library and the tools
// share: the frame index and the trees must lie within the stream (the
// first packet starts at `firstPacket`, the header, index and trees being
// before it), and packet k is there when it ends within the stream.
// `sizeWord(k)` gives packet k's index word. Answers the first packet that
// is not there, or `packets` when all are.
template <class SizeWord>
uint32_t FirstMissingPacket(uint64_t streamSize, uint64_t firstPacket, uint32_t packets, SizeWord sizeWord)
{
    if (streamSize < firstPacket) {
        return 0;
    }
    uint64_t end = firstPacket;
    for (uint32_t k = 0; k < packets; ++k) {
        end += sizeWord(k) & kPacketSizeMask;
        if (end > streamSize) {
            return k;
        }
    }
    return packets;
}

}  // namespace reelkit::format

#endif
