#include <cstring>

#include <reelkit/smacker_decoder.h>

#include "stream_region.h"

using SmackerCommon::BitReader;

namespace {

constexpr uint32_t kSignatureSmk4 = 0x534D4B34;

enum BlockType { kMono = 0, kFull = 1, kSkip = 2, kSolid = 3 };

constexpr uint32_t kRunLengths[64] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,   12,   13,   14,   15, 16,
    17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,   28,   29,   30,   31, 32,
    33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,   44,   45,   46,   47, 48,
    49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,   128,  256,  512,  1024, 2048,
};

void ResetRecent(std::vector<int32_t>& table, const int32_t* recent)
{
    for (int k = 2; k >= 0; k--) {
        if (recent[k] >= 0 && static_cast<size_t>(recent[k]) < table.size()) {
            table[recent[k]] = 0;
        }
    }
}

void FillRow(uint8_t* row, uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3)
{
    const uint8_t pixels[4] = {p0, p1, p2, p3};
    std::memcpy(row, pixels, 4);
}

}  // namespace

int SmackerDecoder::DecodeFrame(unsigned int size)
{
    ResetRecent(monoMapTree, monoMapRecent);
    ResetRecent(monoColorTree, monoColorRecent);
    ResetRecent(fullTree, fullRecent);
    ResetRecent(typeTree, typeRecent);

    const uint32_t blocksPerRow = width / 4;
    const uint32_t blockCount = blocksPerRow * (height / 4);
    const size_t stride = width;
    BitReader reader(stream, size);

    uint32_t block = 0;
    while (block < blockCount) {
        const uint32_t typeCode = static_cast<uint32_t>(GetCode(reader, typeTree, typeRecent));
        const uint32_t type = typeCode & 3;
        const uint32_t run = kRunLengths[(typeCode >> 2) & 63];
        const uint32_t end = run < blockCount - block ? block + run : blockCount;

        int fullMode = 0;
        if (type == kFull && signature == kSignatureSmk4) {
            if (reader.GetBit()) {
                fullMode = 1;
            } else if (reader.GetBit()) {
                fullMode = 2;
            }
        }
        if (type == kSkip) {
            block = end;
            continue;
        }
        for (; block < end; block++) {
            uint8_t* out = frameBuffer + (block / blocksPerRow) * 4 * stride + (block % blocksPerRow) * 4;
            switch (type) {
            case kMono: {
                const uint32_t colors = static_cast<uint32_t>(GetCode(reader, monoColorTree, monoColorRecent));
                uint32_t map = static_cast<uint32_t>(GetCode(reader, monoMapTree, monoMapRecent));
                const uint8_t clear = static_cast<uint8_t>(colors);
                const uint8_t set = static_cast<uint8_t>(colors >> 8);
                for (int row = 0; row < 4; row++, map >>= 4, out += stride) {
                    FillRow(out, (map & 1) ? set : clear, (map & 2) ? set : clear, (map & 4) ? set : clear,
                            (map & 8) ? set : clear);
                }
                break;
            }
            case kFull:
                if (fullMode == 0) {
                    for (int row = 0; row < 4; row++, out += stride) {
                        const uint32_t right = static_cast<uint32_t>(GetCode(reader, fullTree, fullRecent));
                        const uint32_t left = static_cast<uint32_t>(GetCode(reader, fullTree, fullRecent));
                        FillRow(out, uint8_t(left), uint8_t(left >> 8), uint8_t(right), uint8_t(right >> 8));
                    }
                } else if (fullMode == 1) {
                    for (int half = 0; half < 2; half++) {
                        const uint32_t pair = static_cast<uint32_t>(GetCode(reader, fullTree, fullRecent));
                        const uint8_t low = uint8_t(pair);
                        const uint8_t high = uint8_t(pair >> 8);
                        FillRow(out, low, low, high, high);
                        FillRow(out + stride, low, low, high, high);
                        out += 2 * stride;
                    }
                } else {
                    for (int half = 0; half < 2; half++) {
                        const uint32_t right = static_cast<uint32_t>(GetCode(reader, fullTree, fullRecent));
                        const uint32_t left = static_cast<uint32_t>(GetCode(reader, fullTree, fullRecent));
                        FillRow(out, uint8_t(left), uint8_t(left >> 8), uint8_t(right), uint8_t(right >> 8));
                        std::memcpy(out + stride, out, 4);
                        out += 2 * stride;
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
        }
    }
    reelkit::FinishRegion(reader);
    return 0;
}
