// SPDX-License-Identifier: Zlib
// Video regions: block runs and their lengths, the four block types, the
// full-block sub-modes, edges outside the block grid, and the recent values.
#include <gtest/gtest.h>

#include <reelkit/smacker_decoder.h>

#include "video_playback.h"
#include "video_script.h"

using namespace reelkit::encoder;
using namespace reelkit::testkit;

namespace {

// The default is the SMK2 signature, under which full blocks carry no sub-mode bit; tests that use
// SubModeStep have to ask for version 4.
Header Sized(uint32_t width, uint32_t height, bool version4 = false)
{
    Header h;
    h.width = width;
    h.height = height;
    h.signature = version4 ? kSignatureSmk4 : kSignatureSmk2;
    return h;
}

// The 4x4 block at (bx, by) as 16 bytes, rows top to bottom.
Bytes BlockAt(const Bytes& frame, uint32_t width, uint32_t bx, uint32_t by)
{
    Bytes out;
    for (uint32_t y = 0; y < 4; y++) {
        for (uint32_t x = 0; x < 4; x++) {
            // Block coordinates count in fours, so in a picture 12 wide block (1, 0) starts at
            // index 4 and its second row at 16.
            out.push_back(frame[(by * 4 + y) * width + bx * 4 + x]);
        }
    }
    return out;
}

// Joins the rows without checking their lengths. Four rows of four match the layout BlockAt
// returns, so the two can be compared directly.
Bytes Rows(std::initializer_list<std::initializer_list<uint8_t>> rows)
{
    Bytes out;
    for (auto row : rows) {
        out.insert(out.end(), row);
    }
    return out;
}

}  // namespace

TEST(VideoBlocks, PixelsOutsideTheBlockGridStayZero)
{
    // A 10x6 picture has only 2x1 whole blocks, or 8x4 pixels. Run code 1 stands for two blocks
    // and fits exactly, while code 63 in the second frame asks for far more and is cut, without
    // spilling into the margin.
    Bytes file =
        ScriptedVideo(Sized(10, 6), {{TypeStep(BlockType::kSolid, 1, 9)}, {TypeStep(BlockType::kSolid, 63, 200)}});
    std::vector<Bytes> frames = DecodeAllFrames(file);
    ASSERT_EQ(frames.size(), 2u);
    const uint8_t colors[] = {9, 200};
    for (size_t f = 0; f < 2; f++) {
        for (uint32_t y = 0; y < 6; y++) {
            for (uint32_t x = 0; x < 10; x++) {
                const uint8_t expected = (x < 8 && y < 4) ? colors[f] : 0;
                ASSERT_EQ(frames[f][y * 10 + x], expected) << "frame " << f << " at " << x << "," << y;
            }
        }
    }
}

TEST(VideoBlocks, RunLengthTableAndRunsCutAtTheLastBlock)
{
    // 64 x 8 = 512 blocks: runs of 59, 128, 256, then 2048 cut to 69.
    Bytes file =
        ScriptedVideo(Sized(256, 32), {{TypeStep(BlockType::kSolid, 58, 1), TypeStep(BlockType::kSolid, 59, 2),
                                        TypeStep(BlockType::kSolid, 60, 3), TypeStep(BlockType::kSolid, 63, 4)}});
    std::vector<Bytes> frames = DecodeAllFrames(file);
    ASSERT_EQ(frames.size(), 1u);
    for (uint32_t b = 0; b < 512; b++) {
        // The bounds are the running sums of the run lengths: 59, 59 + 128 = 187 and 187 + 256 =
        // 443.
        const uint8_t expected = b < 59 ? 1 : b < 187 ? 2 : b < 443 ? 3 : 4;
        // Runs go left to right and on into the next row of 64 blocks; the second one, blocks 59
        // to 186, touches three rows.
        ASSERT_EQ(BlockAt(frames[0], 256, b % 64, b / 64), Bytes(16, expected)) << "block " << b;
    }
}

TEST(VideoBlocks, MonoMapsPlaceTheTwoColours)
{
    // Run code 2 announces three mono blocks, each with its own colours and map. In 0x0201 the
    // high byte 2 is drawn where a map bit is set and the low byte 1 elsewhere. Bit 0 is the top
    // left pixel, bit 15 the bottom right, and bits 0 to 3 the top row.
    Bytes file = ScriptedVideo(Sized(12, 4), {{TypeStep(BlockType::kMono, 2), MonoStep(0x0201, 0x0001),
                                               MonoStep(0x0201, 0x8000), MonoStep(0x0201, 0x000F)}});
    std::vector<Bytes> frames = DecodeAllFrames(file);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(BlockAt(frames[0], 12, 0, 0), Rows({{2, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}));
    EXPECT_EQ(BlockAt(frames[0], 12, 1, 0), Rows({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 2}}));
    EXPECT_EQ(BlockAt(frames[0], 12, 2, 0), Rows({{2, 2, 2, 2}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}));
}

TEST(VideoBlocks, FullBlocksInEverySubMode)
{
    // Sub-mode 0: per row, the first value gives pixels 2 and 3, the second
    // pixels 0 and 1. An "SMK2" file reads no sub-mode bit.
    FrameScript mode0;
    for (int block = 0; block < 3; block++) {
        for (int row = 0; row < 4; row++) {
            // The first value varies by row and the second by block, so a mixed-up order of either
            // shows. For block 1, row 1 they are 0x1211 and 0x1413, which gives the pixels 0x13,
            // 0x14, 0x11, 0x12.
            mode0.push_back(FullStep(static_cast<uint16_t>(0x0201 + 0x1010 * row)));
            mode0.push_back(FullStep(static_cast<uint16_t>(0x0403 + 0x1010 * block)));
        }
    }
    FrameScript smk2 = mode0;
    smk2.insert(smk2.begin(), TypeStep(BlockType::kFull, 2));
    FrameScript smk4 = mode0;
    // The mode step follows the type step and stands once before the values of the whole run.
    // Apart from it both scripts are the same, so both versions must give the same block.
    smk4.insert(smk4.begin(), {TypeStep(BlockType::kFull, 2), SubModeStep(0)});
    const Bytes block1 =
        Rows({{0x13, 0x14, 0x01, 0x02}, {0x13, 0x14, 0x11, 0x12}, {0x13, 0x14, 0x21, 0x22}, {0x13, 0x14, 0x31, 0x32}});
    for (bool version4 : {false, true}) {
        std::vector<Bytes> frames = DecodeAllFrames(ScriptedVideo(Sized(12, 4, version4), {version4 ? smk4 : smk2}));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(BlockAt(frames[0], 12, 1, 0), block1) << (version4 ? "SMK4" : "SMK2");
    }

    // Sub-mode 1: two values per block, each filling two rows as low, low,
    // high, high; the mode bit is read once for the run of three.
    FrameScript mode1 = {TypeStep(BlockType::kFull, 2), SubModeStep(1)};
    for (int block = 0; block < 3; block++) {
        // Block 2 gets 0x0A07, low byte 7 and high byte 10, which fill its upper two rows. The
        // next value, 0x0C0B, fills the lower two with 11 and 12.
        mode1.push_back(FullStep(static_cast<uint16_t>(0x0A05 + block)));
        mode1.push_back(FullStep(0x0C0B));
    }
    std::vector<Bytes> one = DecodeAllFrames(ScriptedVideo(Sized(12, 4, true), {mode1}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(BlockAt(one[0], 12, 2, 0), Rows({{7, 7, 10, 10}, {7, 7, 10, 10}, {11, 11, 12, 12}, {11, 11, 12, 12}}));

    // Sub-mode 2: two passes of two values, each pass giving two equal rows.
    FrameScript mode2 = {TypeStep(BlockType::kFull, 0),
                         SubModeStep(2),
                         FullStep(0x0201),
                         FullStep(0x0403),
                         FullStep(0x0605),
                         FullStep(0x0807)};
    std::vector<Bytes> two = DecodeAllFrames(ScriptedVideo(Sized(4, 4, true), {mode2}));
    ASSERT_EQ(two.size(), 1u);
    // As in sub-mode 0 the first value of a pass lands on the right: 0x0201 gives pixels 2 and 3,
    // 0x0403 gives pixels 0 and 1.
    EXPECT_EQ(two[0], Rows({{3, 4, 1, 2}, {3, 4, 1, 2}, {7, 8, 5, 6}, {7, 8, 5, 6}}));
}

TEST(VideoBlocks, SkipBlocksKeepWhatTheBufferHeld)
{
    // Each block is skipped after a known state: block 0 when nothing has been drawn yet, block 1
    // after its 5, and finally both in one run of two.
    Bytes file = ScriptedVideo(Sized(8, 4), {{TypeStep(BlockType::kSkip, 0), TypeStep(BlockType::kSolid, 0, 5)},
                                             {TypeStep(BlockType::kSolid, 0, 6), TypeStep(BlockType::kSkip, 0)},
                                             {TypeStep(BlockType::kSkip, 1)}});
    std::vector<Bytes> frames = DecodeAllFrames(file);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(BlockAt(frames[0], 8, 0, 0), Bytes(16, 0));  // first frame after open
    EXPECT_EQ(BlockAt(frames[0], 8, 1, 0), Bytes(16, 5));
    EXPECT_EQ(BlockAt(frames[1], 8, 0, 0), Bytes(16, 6));
    EXPECT_EQ(BlockAt(frames[1], 8, 1, 0), Bytes(16, 5));
    EXPECT_EQ(frames[2], frames[1]);
}

TEST(VideoBlocks, FramesWithoutBlocksSkipTheRegionAndStillResetRecentValues)
{
    // Widths 0 and 3 both give zero blocks across, although the height of 8 would allow two rows.
    for (uint32_t width : {0u, 3u}) {
        Header h = Sized(width, 8);
        FramePacket p;
        p.video = Bytes(40, 0xFF);
        // The decoder reads from this memory while it is open, so file is declared before d and is
        // destroyed after it.
        Bytes file = AssembleFile(h, {}, {p, p}).Serialize();
        SmackerDecoder d;
        ASSERT_TRUE(d.Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size()))));
        for (auto* tree : {&d.monoMapTree, &d.monoColorTree, &d.fullTree, &d.typeTree}) {
            (*tree)[1] = 1234;  // what a previous frame could have left in the recent word
        }
        const uint32_t start = d.nextFramePos;
        EXPECT_EQ(d.GetNextFrame(), 0);
        // The position must move past all 40 bytes of the region even though no block used any of
        // them; otherwise the second packet would be looked for inside the first.
        EXPECT_EQ(d.nextFramePos, start + 40);
        for (auto* tree : {&d.monoMapTree, &d.monoColorTree, &d.fullTree, &d.typeTree}) {
            EXPECT_EQ((*tree)[1], 0);
        }
    }
}

TEST(VideoBlocks, RecentValuesStartFromZeroInEveryFrame)
{
    // The same block values in three frames: coded through escape leaves,
    // they decode only if every frame begins with the recent values at 0.
    FrameScript frame = {TypeStep(BlockType::kMono, 3),
                         MonoStep(0x0102, 0x1234),
                         MonoStep(0x0102, 0x1234),
                         MonoStep(0x0304, 0xFFFF),
                         MonoStep(0x0102, 0x1234),
                         TypeStep(BlockType::kFull, 1),
                         FullStep(0x0000),
                         FullStep(0x0707),
                         FullStep(0x0000),
                         FullStep(0x0707),
                         FullStep(0x0000),
                         FullStep(0x0707),
                         FullStep(0x0000),
                         FullStep(0x0707),
                         FullStep(0x0101),
                         FullStep(0x0000),
                         FullStep(0x0707),
                         FullStep(0x0000),
                         FullStep(0x0707),
                         FullStep(0x0000),
                         FullStep(0x0707),
                         FullStep(0x0000)};
    // Six blocks, matching the script: a run of four mono blocks and a run of two full ones.
    // Without a sub-mode bit each full block takes eight values, two per row, hence the sixteen
    // full steps.
    Header h = Sized(24, 4);
    std::vector<Bytes> frames = DecodeAllFrames(ScriptedVideo(h, {frame, frame, frame}));
    ASSERT_EQ(frames.size(), 3u);
    // Comparing with the first frame is enough because the script is identical. Values left over
    // from an earlier frame would make an escape stand for something else and change the picture.
    EXPECT_EQ(frames[1], frames[0]);
    EXPECT_EQ(frames[2], frames[0]);
    EXPECT_EQ(BlockAt(frames[0], 24, 2, 0)[0], 0x03);  // map 0xFFFF: every pixel takes the high byte
    EXPECT_EQ(BlockAt(frames[0], 24, 2, 0)[1], 0x03);
}
