/*
 * Decodes one frame's video region into the decoder's frame buffer as runs of 4x4 blocks.
 * DecodeFrame resets the recent slots, picks a code source and runs DecodeBlocks, which reads a
 * type code per run and then whatever codes that run's blocks need. The two code sources offer the
 * same calls: one walks the trees through GetCode, the other uses lookup tables and its own bit
 * state. That bit state has to be stored before FinishRegion uses the reader.
 */
#include <cstring>

#include <reelkit/smacker_decoder.h>

#include "code_tables.h"
#include "stream_region.h"

using SmackerCommon::BitReader;

namespace {

constexpr uint32_t kSignatureSmk4 = 0x534D4B34;

// The values match the low two bits of a type code, so they can't be renumbered.
enum BlockType { kMono = 0, kFull = 1, kSkip = 2, kSolid = 3 };

// Indexed by six bits of the type code: indexes 0 to 58 give index + 1, and the last five jump
// from 128 to 2048.
constexpr uint32_t kRunLengths[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,   17,   18,   19,   20,   21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,  35,  36,  37,  38,   39,   40,   41,   42,   43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,  57,  58,  59,  128, 256, 512, 1024, 2048,
};

void ResetRecent(std::vector<int32_t>& table, const int32_t* recent)
{
    reelkit::RecentWords(table.data(), table.size(), recent).Reset();
}

inline void PutRow(uint8_t* row, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3)
{
    // The casts keep only the low byte, so callers may pass a whole code or one shifted by 8
    // without masking it.
    const uint8_t pixels[4] = {uint8_t(p0), uint8_t(p1), uint8_t(p2), uint8_t(p3)};
    std::memcpy(row, pixels, 4);
}

// Values through GetCode, one bit per step: the reference the tables must match.
struct WalkedCodes {
    SmackerDecoder& d;
    BitReader& reader;
    WalkedCodes(SmackerDecoder& decoder, BitReader& r) : d(decoder), reader(r) {}
    // Nothing to hand back, as every read goes straight to the shared reader.
    void Finish() {}
    uint32_t Type() { return static_cast<uint32_t>(d.GetCode(reader, d.typeTree, d.typeRecent)); }
    uint32_t MonoColor() { return static_cast<uint32_t>(d.GetCode(reader, d.monoColorTree, d.monoColorRecent)); }
    uint32_t MonoMap() { return static_cast<uint32_t>(d.GetCode(reader, d.monoMapTree, d.monoMapRecent)); }
    uint32_t Full() { return static_cast<uint32_t>(d.GetCode(reader, d.fullTree, d.fullRecent)); }
    uint32_t Bit() { return reader.GetBit(); }
};

struct TreeCodes {
    const reelkit::CodeTable& table;
    reelkit::RecentWords recent;
    TreeCodes(const reelkit::CodeTable& t, const int32_t* slots) : table(t), recent(t.Words(), t.Size(), slots) {}
    uint32_t Next(reelkit::LocalBits& bits)
    {
        // Decoding comes before the shift, so the recent slots change only once this code has been
        // resolved.
        const int32_t value = table.Decode(bits);
        recent.Shift(value);
        return static_cast<uint32_t>(value);
    }
};

struct TabledCodes {
    reelkit::LocalBits bits;
    TreeCodes type, monoColor, monoMap, full;
    // Dereferences blockCodeTables unchecked, so the tables must exist before this is constructed.
    TabledCodes(SmackerDecoder& d, BitReader& r)
        : bits(r),
          type(d.blockCodeTables->type, d.typeRecent),
          monoColor(d.blockCodeTables->monoColor, d.monoColorRecent),
          monoMap(d.blockCodeTables->monoMap, d.monoMapRecent),
          full(d.blockCodeTables->full, d.fullRecent)
    {
    }
    uint32_t Type() { return type.Next(bits); }
    uint32_t MonoColor() { return monoColor.Next(bits); }
    uint32_t MonoMap() { return monoMap.Next(bits); }
    uint32_t Full() { return full.Next(bits); }
    uint32_t Bit() { return bits.Bit(); }
    void Finish() { bits.Store(); }
};

// The code source lives in here: with its state local to this one function,
// the compiler can keep it in registers across the pixel stores.
template <class Codes>
void DecodeBlocks(SmackerDecoder& d, BitReader& reader)
{
    Codes codes(d, reader);
    // Rounds down: when width or height isn't a multiple of 4, the leftover right columns and
    // bottom rows are never written, while stride still spans the full width.
    const uint32_t blocksPerRow = d.width / 4;
    const uint32_t blockCount = blocksPerRow * (d.height / 4);
    const size_t stride = d.width;
    uint8_t* const frame = d.frameBuffer;

    uint32_t block = 0;
    uint32_t column = 0;          // of `block` in its block row
    uint8_t* rowStart = frame;    // top-left pixel of `block`'s block row
    while (block < blockCount) {
        const uint32_t typeCode = codes.Type();
        const uint32_t type = typeCode & 3;
        // For example, type code 0x0507 has type 3 (solid), run index 1, hence 2 blocks, and
        // colour 5 in the high byte.
        const uint32_t run = kRunLengths[(typeCode >> 2) & 63];
        // Clamps the run to the blocks left, so no write goes past the last block: at block 10 of
        // 12, a run of 59 ends at 12. Comparing with the remainder also avoids overflow in block +
        // run.
        const uint32_t end = run < blockCount - block ? block + run : blockCount;

        if (type == kSkip) {
            // Nothing to read or write: move past the whole run at once.
            column += end - block;
            // With 80 blocks per row, column 70 and a run of 128 give 198: two block rows down,
            // column 38. The divisor can't be zero here, because the loop would then have no
            // blocks.
            rowStart += static_cast<size_t>(column / blocksPerRow) * 4 * stride;
            column %= blocksPerRow;
            block = end;
            continue;
        }
        int fullMode = 0;
        // The mode bits come once per run, before its first block: 1 selects mode 1, 01 mode 2 and
        // 00 mode 0. Other signatures read no bits and stay in mode 0.
        if (type == kFull && d.signature == kSignatureSmk4) {
            if (codes.Bit()) {
                fullMode = 1;
            } else if (codes.Bit()) {
                fullMode = 2;
            }
        }
        for (; block < end; block++) {
            uint8_t* out = rowStart + column * 4;
            switch (type) {
            default:
                break;
            case kMono: {
                const uint32_t colors = codes.MonoColor();
                // The map is read after the colours; swapping the two reads would put the bit
                // stream out of step.
                uint32_t map = codes.MonoMap();
                const uint32_t clear = colors & 0xFF;
                const uint32_t set = (colors >> 8) & 0xFF;
                for (int row = 0; row < 4; row++, map >>= 4, out += stride) {
                    // Bit 0 is the leftmost pixel and the lowest four bits are the top row. With
                    // colours 0x0A05 and map 0x0001, the top-left pixel gets 0x0A and the other
                    // fifteen 0x05.
                    PutRow(out, (map & 1) ? set : clear, (map & 2) ? set : clear, (map & 4) ? set : clear,
                           (map & 8) ? set : clear);
                }
                break;
            }
            case kFull:
                if (fullMode == 0) {
                    for (int row = 0; row < 4; row++, out += stride) {
                        // The right pair comes first in the stream, and the low byte of each code
                        // is the left pixel of its pair. This mode takes eight codes per block.
                        const uint32_t right = codes.Full();
                        const uint32_t left = codes.Full();
                        PutRow(out, left, left >> 8, right, right >> 8);
                    }
                } else if (fullMode == 1) {
                    for (int half = 0; half < 2; half++, out += 2 * stride) {
                        // One code covers two rows, each byte filling a 2x2 square, so a block
                        // takes two codes.
                        const uint32_t pair = codes.Full();
                        PutRow(out, pair, pair, pair >> 8, pair >> 8);
                        std::memcpy(out + stride, out, 4);
                    }
                } else {
                    for (int half = 0; half < 2; half++, out += 2 * stride) {
                        // Full horizontal detail with each row doubled, so a block takes four
                        // codes.
                        const uint32_t right = codes.Full();
                        const uint32_t left = codes.Full();
                        PutRow(out, left, left >> 8, right, right >> 8);
                        std::memcpy(out + stride, out, 4);
                    }
                }
                break;
            case kSolid: {
                const uint8_t color = static_cast<uint8_t>(typeCode >> 8);
                for (int row = 0; row < 4; row++, out += stride) {
                    std::memset(out, color, 4);
                }
                break;
            }
            }
            // Keeps column below blocksPerRow, so a run can carry on into the next block row.
            if (++column == blocksPerRow) {
                column = 0;
                rowStart += 4 * stride;
            }
        }
    }
    codes.Finish();
}

}  // namespace

int SmackerDecoder::DecodeFrame(unsigned int size)
{
    // Must precede decoding on either path, so that no recent values carry over from the previous
    // frame.
    ResetRecent(monoMapTree, monoMapRecent);
    ResetRecent(monoColorTree, monoColorRecent);
    ResetRecent(fullTree, fullRecent);
    ResetRecent(typeTree, typeRecent);

    BitReader reader(stream, size);
    if (useReferenceDecoding) {
        DecodeBlocks<WalkedCodes>(*this, reader);
    } else {
        // Tables are kept between frames and rebuilt only when absent or when they no longer
        // describe the current trees.
        if (!blockCodeTables || !blockCodeTables->Describe(*this)) {
            // The trees were set some other way than by reading the header.
            blockCodeTables = std::make_unique<reelkit::BlockCodeTables>();
            blockCodeTables->Build(*this);
        }
        DecodeBlocks<TabledCodes>(*this, reader);
    }
    reelkit::FinishRegion(reader);
    return 0;
}
