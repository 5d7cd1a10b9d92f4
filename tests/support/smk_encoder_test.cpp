// SPDX-License-Identifier: Zlib
#include "smk_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "noise_clip.h"
#include "video_playback.h"

namespace reelkit::testkit {

using namespace reelkit::encoder;
namespace {

// Builds one single-coloured frame per entry of `colors`, without sound. All frames share one
// palette, so a test that wants a palette change must replace an entry itself.
VideoInput FlatVideo(uint32_t width, uint32_t height, const std::vector<uint8_t>& colors)
{
    VideoInput input;
    input.width = width;
    input.height = height;
    for (uint8_t color : colors) {
        input.frames.push_back(Bytes(static_cast<size_t>(width) * height, color));
        input.palettes.push_back(MakeLevelPalette(1));
    }
    return input;
}

TEST(EncoderTest, RunsAreSplitByTheRunLengthTableOrCutAtTheLastBlock)
{
    // 320 x 240 is 4800 blocks of one colour.
    const VideoInput input = FlatVideo(320, 240, {9});
    // Colour 9 differs from the zeroed picture before frame 0, so no block is skipped and all 4800
    // go into solid runs.
    const EncodedVideo exact = EncodeVideo(input);
    // The longest run that fits is taken each time: after two of 2048, 704 blocks remain; 512
    // leaves 192, 128 leaves 64, and 59 leaves 5.
    EXPECT_EQ(exact.stats.runsByType[static_cast<size_t>(BlockType::kSolid)], 6u);  // 2048 2048 512 128 59 5
    EXPECT_EQ(exact.stats.cutRuns, 0u);

    EncoderOptions overshoot;
    overshoot.overshootLastRun = true;
    const EncodedVideo cut = EncodeVideo(input, overshoot);
    // A single run of 1024 covers the last 704 blocks and reaches 320 past the end, which makes it
    // the one cut run.
    EXPECT_EQ(cut.stats.runsByType[static_cast<size_t>(BlockType::kSolid)], 3u);  // 2048 2048 1024
    EXPECT_EQ(cut.stats.cutRuns, 1u);
}

TEST(EncoderTest, UnchangedBlocksAreSkippedAndPixelsOutsideTheGridStayZero)
{
    // Only whole 4 x 4 blocks are coded, so 10 x 6 pixels give two blocks side by side; columns 8
    // and 9 and rows 4 and 5 belong to none.
    VideoInput input = FlatVideo(10, 6, {0, 5, 5});
    // A single 6 among 5s leaves the block with two colours, which makes it mono instead of solid.
    input.frames[2][0] = 6;  // one pixel of block 0 changes
    const EncodedVideo encoded = EncodeVideo(input);
    // Frame 0 equals the zeroed picture; frame 1 is 2 solid blocks; frame 2
    // has a mono block and a skipped one.
    EXPECT_EQ(encoded.stats.blocksByType[static_cast<size_t>(BlockType::kSkip)], 3u);
    EXPECT_EQ(encoded.stats.blocksByType[static_cast<size_t>(BlockType::kSolid)], 2u);
    EXPECT_EQ(encoded.stats.blocksByType[static_cast<size_t>(BlockType::kMono)], 1u);
    const Bytes& last = encoded.expectedFrames[2];
    for (uint32_t y = 0; y < 6; ++y) {
        for (uint32_t x = 0; x < 10; ++x) {
            // The input has 5 in the uncovered margin too, but no block writes there, so the
            // expected picture keeps its initial 0.
            const uint8_t expected = (x >= 8 || y >= 4) ? 0 : (x == 0 && y == 0) ? 6 : 5;
            EXPECT_EQ(last[y * 10 + x], expected) << x << "," << y;
        }
    }
}

TEST(EncoderTest, PaletteChunksOnlyForFrameZeroAndChangesAndTheRingFrameReturnsToFrameZero)
{
    VideoInput input = FlatVideo(8, 8, {1, 1, 1});
    input.palettes[2] = MakeLevelPalette(2);
    EncoderOptions options;
    options.ringFrame = true;
    const EncodedVideo encoded = EncodeVideo(input, options);
    // The fourth entry is the ring frame: it goes from frame 2's palette back to frame 0's, so it
    // needs a chunk of its own. The header's frame count leaves it out, while the index includes
    // it.
    EXPECT_EQ(encoded.paletteChunkPresent, (std::vector<bool>{true, false, true, true}));
    ASSERT_EQ(encoded.image.index.size(), 4u);
    EXPECT_EQ(encoded.image.header.frames, 3u);
    EXPECT_EQ(encoded.image.index[1].flags & kFrameFlagPalette, 0);
    EXPECT_EQ(encoded.expectedPalettes[3], input.palettes[0]);
    EXPECT_EQ(encoded.expectedFrames[3], input.frames[0]);
}

TEST(EncoderTest, TrackBufferComesFromFrameZeroAndLongerLaterChunksAreRefusedUnlessAllowed)
{
    VideoInput input = FlatVideo(4, 4, {1, 2});
    AudioTrackInput track;
    track.format = {2, 16};
    // In 16-bit stereo these are two samples in frame 0 and three in frame 1, so the second chunk
    // is longer than the 8-byte buffer frame 0 sets.
    track.frames = {Bytes(8, 1), Bytes(12, 2)};
    input.tracks[5] = track;
    EXPECT_THROW(EncodeVideo(input), std::invalid_argument);

    EncoderOptions options;
    options.allowLongerLaterAudioChunks = true;
    const EncodedVideo encoded = EncodeVideo(input, options);
    EXPECT_EQ(encoded.audioBufferSizes[5], 8u);
    EXPECT_EQ(encoded.expectedAudio[5][0], Bytes(8, 1));
    // No value marks a chunk too long for its buffer. A track with no buffer at all is expected to
    // give empty bytes instead, as checked below.
    EXPECT_FALSE(encoded.expectedAudio[5][1].has_value());
    EXPECT_EQ(encoded.image.index[0].flags, kFrameFlagPalette | FrameFlagAudio(5));
    EXPECT_EQ(encoded.image.header.audioFlags[5], AudioFlagWord(22050, 2, 16));

    // A track without a chunk in frame 0 gets no buffer: its audio never arrives.
    input.tracks[5]->frames = {Bytes{}, Bytes(8, 2)};
    const EncodedVideo late = EncodeVideo(input);
    EXPECT_EQ(late.audioBufferSizes[5], 0u);
    EXPECT_EQ(late.expectedAudio[5][1], Bytes{});
    // The chunk is still written and flagged although it is never heard. The palette bit is clear
    // because both frames share a palette.
    EXPECT_EQ(late.image.index[1].flags, FrameFlagAudio(5));

    // The shape of localized files: the header's size words give frame 0's
    // chunk, and nothing else of the file changes.
    input.tracks[5]->frames = {Bytes(8, 1), Bytes(12, 2)};
    input.tracks[4] = track;
    // Track 4 starts only in frame 1, so its size word is 0 by frame 0's chunk but 8 by the
    // largest chunk.
    input.tracks[4]->frames = {Bytes{}, Bytes(8, 2)};
    EncoderOptions localized;
    localized.audioSizesFromFrameZero = true;
    const EncodedVideo shaped = EncodeVideo(input, localized);
    const EncodedVideo largest = EncodeVideo(input, options);
    EXPECT_EQ(largest.image.header.audioSizes[4], 8u);
    EXPECT_EQ(largest.image.header.audioSizes[5], 12u);
    EXPECT_EQ(shaped.image.header.audioSizes[4], 0u);
    EXPECT_EQ(shaped.image.header.audioSizes[5], 8u);
    Bytes expected = largest.file;
    // The size words start at byte 24 with four bytes per track, so tracks 4 and 5 are at bytes 40
    // and 44. Patching just these two and comparing whole files shows that nothing else differs.
    PutU32At(expected, 24 + 4 * 4, 0);
    PutU32At(expected, 24 + 4 * 5, 8);
    EXPECT_EQ(shaped.file, expected);
    EXPECT_FALSE(shaped.expectedAudio[5][1].has_value());
}

// Pictures that use all 65,536 pairs of colours leave the full tree no value
// for its escapes: the least-used pair is given up to them and coded as the
// pair nearest in colour, which is what the decoder shows.
TEST(EncoderTest, PicturesUsingEveryColourPairGiveTheRarestPairItsNearestInColour)
{
    const uint16_t rare = 0x1234;
    const VideoInput input = AllColourPairsVideo(rare);
    const EncodedVideo encoded = EncodeVideo(input);
    // Each frame has 128 x 64 blocks of eight pairs. If any block were coded another way, its
    // pairs might be missing from the full tree and leave values free for the escapes.
    ASSERT_EQ(encoded.stats.fullBlocksBySubMode[0], 2u * (512 / 4) * (256 / 4)) << "every pair in a full block";
    EXPECT_EQ(encoded.trees.full.Escapes(), (std::array<uint16_t, 3>{rare, rare, rare}));
    EXPECT_EQ(encoded.stats.approximatedPixelPairs, 1u);

    const Palette& palette = input.palettes[0];
    // Squared differences over the three palette components; a pair's distance is the sum for its
    // left and right pixels.
    const auto distance = [&](uint8_t a, uint8_t b) {
        uint64_t sum = 0;
        for (size_t c = 0; c < 3; ++c) {
            const int d = palette[3 * a + c] - palette[3 * b + c];
            sum += static_cast<uint64_t>(d * d);
        }
        return sum;
    };
    uint16_t nearest = 0;
    uint64_t best = UINT64_MAX;
    for (uint32_t pair = 0; pair < 0x10000; ++pair) {
        const uint64_t d = distance(pair & 0xFF, rare & 0xFF) + distance(pair >> 8, rare >> 8);
        // The rare pair is excluded because its distance to itself is 0. The strict comparison
        // keeps the lowest-numbered pair on a tie, so the encoder has to settle ties the same way.
        if (pair != rare && d < best) {
            best = d;
            nearest = static_cast<uint16_t>(pair);
        }
    }
    Bytes expected = input.frames[0];
    size_t at = 0;
    // Steps of two visit only the starts of pairs, so the same two colours across neighbouring
    // pairs are not mistaken for the rare one. Frame 0 holds it exactly once, which ends the loop.
    while (expected[at] != (rare & 0xFF) || expected[at + 1] != rare >> 8) {
        at += 2;
    }
    expected[at] = nearest & 0xFF;
    expected[at + 1] = static_cast<uint8_t>(nearest >> 8);
    EXPECT_EQ(encoded.expectedFrames[0], expected);
    // Frame 1 has 0x1235 where the rare pair would be, so it comes through exactly.
    EXPECT_EQ(encoded.expectedFrames[1], input.frames[1]);
    EXPECT_EQ(DecodeAllFrames(encoded.file), encoded.expectedFrames);
}

}  // namespace
}  // namespace reelkit::testkit
