// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>

#include <reelkit/smacker.h>

#include "integer_mix.h"
#include "smk_encoder.h"
#include "video_playback.h"

namespace reelkit::testkit {

using namespace reelkit::encoder;
namespace {

// ---- content

enum class Pattern { kSolid, kTwoColor, kQuads, kPairedRows, kNoise };

// A picture whose blocks mix every kind of content; a block keeps its content
// for two frames in a row so that unchanged blocks occur. Pixels outside the
// block grid get values too: they must never reach the decoded picture.
Bytes MakePicture(uint32_t width, uint32_t height, uint32_t frame, uint32_t seed, const std::vector<Pattern>& patterns)
{
    Bytes picture(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // bx and by number the 4x4 block the pixel lies in, r and c its place within it. A
            // width of 10 puts x = 8 and 9 in a third, partial column of blocks.
            const uint32_t bx = x / 4, by = y / 4, r = y % 4, c = x % 4;
            // Blocks alternate like a chessboard: those with an even bx + by get epochs 0, 0, 1, 1
            // over frames 0 to 3, the odd ones 0, 1, 1, 2. So from one frame to the next one half
            // of the board holds still while the other moves to new content.
            const uint32_t epoch = (frame + (bx + by) % 2) / 2;
            // The hash takes block and epoch but not r or c, so all 16 pixels of a block agree on
            // pattern and colours. The factor 131 keeps block numbers distinct as long as by stays
            // below 131, that is for pictures up to 524 pixels high.
            const uint32_t h = IntegerMix(bx * 131 + by, epoch, seed);
            const Pattern pattern = patterns[h % patterns.size()];
            const uint8_t a = static_cast<uint8_t>(h >> 8);
            // The offset lies in 1 to 200, so b differs from a even when the byte wraps: a = 250
            // with an offset of 10 gives 4.
            const uint8_t b = static_cast<uint8_t>(a + 1 + (h >> 16) % 200);
            uint8_t value = 0;
            switch (pattern) {
            case Pattern::kSolid: value = a; break;
            case Pattern::kTwoColor: value = (IntegerMix(h, r, c) & 1) ? b : a; break;
            // Halving r and c gives one value to each 2x2 quarter of the block. The next pattern
            // halves r only, so rows 0 and 1 are equal, as are rows 2 and 3, while the four
            // columns vary freely.
            case Pattern::kQuads: value = static_cast<uint8_t>(IntegerMix(h, r / 2, c / 2)); break;
            case Pattern::kPairedRows: value = static_cast<uint8_t>(IntegerMix(h, r / 2, c)); break;
            case Pattern::kNoise: value = static_cast<uint8_t>(IntegerMix(h, r, c)); break;
            }
            picture[static_cast<size_t>(y) * width + x] = value;
        }
    }
    return picture;
}

// MakePicture picks by index modulo the list's length, so adding or reordering entries changes the
// content of all cases that use this list. RoundTripCoverageTest tells whether the new content
// still reaches what it counts.
const std::vector<Pattern> kAllPatterns = {Pattern::kSolid, Pattern::kTwoColor, Pattern::kQuads, Pattern::kPairedRows,
                                           Pattern::kNoise};

// Palettes that change by the three kinds of command: frame 1 keeps frame 0's
// palette, frame 2 moves a stretch of entries and adds new colours, frame 3
// changes a single entry, frame 4 is like frame 2 again.
std::vector<Palette> MakePalettes(size_t frames, uint32_t seed)
{
    std::vector<Palette> palettes;
    Palette palette = MakeLevelPalette(seed);
    for (size_t f = 0; f < frames; ++f) {
        // Taken for frames 2, 6, 10 and so on. Changes add up, because palette carries over from
        // frame to frame; frames whose number divided by 4 leaves 0 or 1 repeat the palette before
        // them.
        if (f % 4 == 2) {
            Palette moved = palette;
            for (size_t i = 0; i < 20 * 3; ++i) {
                // Entries 100 to 119 are copied to 40 to 59, at three bytes an entry. Source and
                // target don't overlap, and the source entries are never altered by this function.
                moved[40 * 3 + i] = palette[100 * 3 + i];
            }
            for (size_t c = 0; c < 3; ++c) {
                // Entry 7 depends on f and so differs in its arguments between frame 2 (10, 11,
                // 12) and frame 6 (30, 31, 32), while entry 8 is given the same arguments both
                // times.
                moved[7 * 3 + c] = PaletteLevel(static_cast<unsigned>(f * 5 + c));
                moved[8 * 3 + c] = PaletteLevel(static_cast<unsigned>(63 - c));
            }
            palette = moved;
        } else if (f % 4 == 3) {
            // Only the first of the last entry's three bytes is set, the smallest change a palette
            // can have.
            palette[255 * 3] = PaletteLevel(static_cast<unsigned>(f));
        }
        palettes.push_back(palette);
    }
    return palettes;
}

// Samples that sweep through the whole range, so differences wrap around.
Bytes MakePcm(const AudioFormat& format, size_t sampleFrames, uint32_t seed)
{
    Bytes pcm;
    for (size_t i = 0; i < sampleFrames; ++i) {
        // Samples are interleaved: one per channel, then the next sample frame. The second channel
        // runs at twice the first one's frequency, so swapped channels would show up in the
        // comparison.
        for (unsigned ch = 0; ch < format.channels; ++ch) {
            const double phase = 0.05 * static_cast<double>(i) * (ch + 1) + seed;
            const uint32_t noise = IntegerMix(static_cast<uint32_t>(i), ch, seed) % 9;
            if (format.bitsPerSample == 8) {
                // At the sine's peak the sum can reach 128 + 127 + 8 = 263, which the cast wraps
                // to 7: a jump from near the top of the range to its bottom.
                pcm.push_back(static_cast<uint8_t>(static_cast<int32_t>(128 + 127 * std::sin(phase)) +
                                                   static_cast<int32_t>(noise)));
            } else {
                // Adding the unsigned noise turns the sum unsigned, and the cast keeps its low 16
                // bits, which are the right two's complement bits for negative samples too. A peak
                // of 32000 + 8 * 300 = 34400 reads back as -31136 when taken as signed.
                const auto value = static_cast<uint16_t>(static_cast<int32_t>(32000 * std::sin(phase)) + noise * 300);
                // Low byte first, whatever the byte order of the machine running the test.
                pcm.push_back(static_cast<uint8_t>(value));
                pcm.push_back(static_cast<uint8_t>(value >> 8));
            }
        }
    }
    return pcm;
}

// Frame 0 carries the longest chunk; some frames carry none.
AudioTrackInput MakeTrack(const AudioFormat& format, uint32_t rate, size_t frames, uint32_t seed,
                          bool firstFrameSilent = false)
{
    AudioTrackInput track;
    track.sampleRate = rate;
    track.format = format;
    for (size_t f = 0; f < frames; ++f) {
        // Frames 2, 5, 8 and so on have no sound. An empty entry is still pushed for them, so that
        // track.frames stays indexed by frame number.
        const bool none = (firstFrameSilent && f == 0) || f % 3 == 2;
        // The lengths run 120, 110, 100, 90, 80 sample frames and start over at frame 5, so no
        // later chunk exceeds 120. The seed moves with f to give each chunk its own samples.
        track.frames.push_back(none ? Bytes{} : MakePcm(format, 120 - 10 * (f % 5), seed + static_cast<uint32_t>(f)));
    }
    return track;
}

// ---- decoding and comparing

// Decodes every packet once and compares it with what was encoded.
void ExpectPlayback(SmackerHandle& handle, const VideoInput& input, const EncodedVideo& encoded,
                    const std::string& pass)
{
    const size_t packets = encoded.expectedFrames.size();
    Bytes picture(static_cast<size_t>(input.width) * input.height);
    Palette palette{};
    for (size_t p = 0; p < packets; ++p) {
        SCOPED_TRACE(pass + ", packet " + std::to_string(p));
        // Packets must be taken in order from the first, so the handle has to be freshly opened or
        // rewound. On a mismatch ASSERT leaves this function only; the calling test goes on.
        ASSERT_EQ(Smacker_GetNextFrame(handle), p);
        EXPECT_EQ(Smacker_DidPaletteChange(handle), encoded.paletteChunkPresent[p]);
        Smacker_GetPalette(handle, palette.data());
        EXPECT_EQ(palette, encoded.expectedPalettes[p]);
        Smacker_GetFrame(handle, picture.data());
        EXPECT_EQ(picture, encoded.expectedFrames[p]);
        for (uint32_t k = 0; k < kTrackCount; ++k) {
            const auto& expected = encoded.expectedAudio[k][p];
            if (!expected) {
                // A chunk longer than the track's buffer: what arrives is the
                // decoder's choice. This one cuts it at the buffer the caller
                // sized at open, and copies no more into a destination of
                // exactly that size.
                std::vector<uint8_t> exact(encoded.audioBufferSizes[k]);
                EXPECT_EQ(Smacker_GetAudioData(handle, k, reinterpret_cast<int16_t*>(exact.data())), exact.size());
                // The input is indexed by packet here, so a missing expectation must belong to a
                // track and a packet that the input has too. Only the start of the chunk is
                // compared, up to the buffer's size.
                const Bytes& pcm = input.tracks[k]->frames[p];
                EXPECT_EQ(exact, Bytes(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(exact.size())))
                    << "track " << k;
                continue;
            }
            // The buffer size is in bytes and the elements are 16-bit: halving rounds an odd size
            // down, and the two extra elements make up for it. 121 bytes give 62 elements, or 124
            // bytes.
            std::vector<int16_t> buffer(encoded.audioBufferSizes[k] / 2 + 2, 0);
            const uint32_t count = Smacker_GetAudioData(handle, k, buffer.data());
            // This must be an ASSERT: the comparison below reads count bytes from buffer, and a
            // wrong count could take it past the end.
            ASSERT_EQ(count, expected->size()) << "track " << k;
            const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
            EXPECT_EQ(Bytes(bytes, bytes + count), *expected) << "track " << k;
        }
    }
    // Once the packets are used up, the call answers with their number, one more than the last
    // index.
    EXPECT_EQ(Smacker_GetNextFrame(handle), packets);
}

// AllCases fills this struct by position, so a new field belongs at the end with a default value;
// placed elsewhere it would shift the values of the existing rows.
struct RoundTripCase {
    std::string name;
    uint32_t width;
    uint32_t height;
    size_t frames;
    EncoderOptions options;
    std::vector<Pattern> patterns = kAllPatterns;
    bool withAudio = false;
    // A backdrop of one colour with a small moving patch: long runs.
    bool backdrop = false;
    // Track 2 carries a longer chunk in frame 1 than in frame 0.
    bool laterAudioChunkLonger = false;
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of the struct's raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// The name becomes part of the test's name, so it must be unique among the cases and hold only
// letters, digits and underscores.
std::string CaseName(const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; }

VideoInput MakeInput(const RoundTripCase& c)
{
    VideoInput input;
    input.width = c.width;
    input.height = c.height;
    for (size_t f = 0; f < c.frames; ++f) {
        Bytes picture = MakePicture(c.width, c.height, static_cast<uint32_t>(f), c.width * 7 + c.height, c.patterns);
        if (c.backdrop) {
            for (uint32_t y = 0; y < c.height; ++y) {
                for (uint32_t x = 0; x < c.width; ++x) {
                    // The patch is 24 by 16 pixels and moves 20 right and 8 down per frame: frame
                    // 1 has it at x 20 to 43 and y 8 to 23. At x = 10 in that frame, 10 - 20 wraps
                    // to a huge number and fails the test for 24, so one comparison checks both
                    // edges.
                    const bool inPatch = x - 20 * f < 24 && y - 8 * f < 16;  // unsigned: left of it wraps high
                    if (!inPatch) {
                        picture[static_cast<size_t>(y) * c.width + x] = 17;
                    }
                }
            }
        }
        input.frames.push_back(std::move(picture));
    }
    input.palettes = MakePalettes(c.frames, c.width);
    if (c.withAudio) {
        // The five tracks cover mono and stereo at 8 and 16 bits. Mono 16-bit comes twice, once
        // with a silent frame 0 and once with sound there. Track 2 is left free for the longer
        // chunk below.
        input.tracks[0] = MakeTrack({1, 8}, 22050, c.frames, 1);
        input.tracks[1] = MakeTrack({2, 16}, 44100, c.frames, 2);
        input.tracks[3] = MakeTrack({2, 8}, 11025, c.frames, 3);
        input.tracks[4] = MakeTrack({1, 16}, 48000, c.frames, 4, /*firstFrameSilent=*/true);
        input.tracks[6] = MakeTrack({1, 16}, 32000, c.frames, 5);
    }
    if (c.laterAudioChunkLonger) {
        AudioTrackInput track;
        track.format = {1, 8};
        track.frames = {MakePcm(track.format, 40, 9), MakePcm(track.format, 400, 10), MakePcm(track.format, 40, 11)};
        // Brings the track to the video's frame count: a fourth frame gets an empty chunk, while
        // fewer than three frames would cut chunks off.
        track.frames.resize(c.frames);
        input.tracks[2] = track;
    }
    return input;
}

class RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, DecoderReproducesEveryFramePaletteAndAudioBuffer)
{
    const RoundTripCase& c = GetParam();
    const VideoInput input = MakeInput(c);
    const EncodedVideo encoded = EncodeVideo(input, c.options);

    OpenedVideo video(encoded.file);
    ASSERT_TRUE(video.handle.isOpen) << Smacker_GetLastError();
    uint32_t width = 0, height = 0;
    Smacker_GetFrameSize(video.handle, width, height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(Smacker_GetNumFrames(video.handle), encoded.expectedFrames.size());
    for (uint32_t k = 0; k < kTrackCount; ++k) {
        if (!input.tracks[k]) {
            continue;
        }
        const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(video.handle, k);
        EXPECT_EQ(details.sampleRate, input.tracks[k]->sampleRate) << k;
        EXPECT_EQ(details.channelCount, input.tracks[k]->format.channels) << k;
        EXPECT_EQ(details.bitsPerSample, input.tracks[k]->format.bitsPerSample) << k;
        EXPECT_EQ(details.bufferSize, encoded.audioBufferSizes[k]) << k;
    }

    ExpectPlayback(video.handle, input, encoded, "first pass");
    if (c.options.ringFrame) {
        // The ring frame leaves picture and palette as frame 0 left them, so
        // a second pass after a rewind decodes exactly the same.
        Smacker_Rewind(video.handle);
        ExpectPlayback(video.handle, input, encoded, "after rewind");
    }
}

// This and the helpers below take and return options by value, so they can be nested, as in
// WithRing(Smk2()), without one case affecting another.
EncoderOptions Smk2()
{
    EncoderOptions options;
    options.signature = kSignatureSmk2;
    return options;
}

EncoderOptions Smk4(std::optional<unsigned> subMode = std::nullopt)
{
    EncoderOptions options;
    options.preferFullSubMode = subMode;
    return options;
}

EncoderOptions WithRing(EncoderOptions options)
{
    options.ringFrame = true;
    return options;
}

EncoderOptions OnlyFull(EncoderOptions options)
{
    options.allowSkip = false;
    options.allowSolid = false;
    options.allowMono = false;
    return options;
}

// Full blocks stay allowed; it is the patterns of the case, with at most two colours in a block,
// that leave them without need. One-colour blocks can no longer be coded as solid or skipped.
EncoderOptions OnlyMono(EncoderOptions options)
{
    options.allowSkip = false;
    options.allowSolid = false;
    return options;
}

EncoderOptions Overshooting(EncoderOptions options)
{
    options.overshootLastRun = true;
    options.sizeWordLowBits = 3;
    options.frameRateCode = -6667;
    return options;
}

EncoderOptions WithByteTreesAlways(EncoderOptions options)
{
    options.treeOptions.omitZeroByteTrees = false;
    return options;
}

EncoderOptions LongerLaterChunks(EncoderOptions options)
{
    options.allowLongerLaterAudioChunks = true;
    return options;
}

EncoderOptions LocalizedAudioShape(EncoderOptions options)
{
    options.audioSizesFromFrameZero = true;
    return options;
}

const std::vector<Pattern> kSimple = {Pattern::kSolid, Pattern::kTwoColor};

std::vector<RoundTripCase> AllCases()
{
    // The sizes matter: 10x6 and 30x22 leave pixels outside the block grid, 3x3 has no whole block
    // at all and 4x4 exactly one. The 320x240 picture has 4800 blocks, room for long runs.
    std::vector<RoundTripCase> cases = {
        {"Smk4_10x6", 10, 6, 4, Smk4(), kAllPatterns, true},
        {"Smk4_30x22_Ring", 30, 22, 6, WithRing(Smk4()), kAllPatterns, true},
        {"Smk2_30x22_Ring", 30, 22, 6, WithRing(Smk2()), kAllPatterns, true},
        {"Smk4_64x48", 64, 48, 5, Smk4()},
        {"Smk2_64x48", 64, 48, 5, Smk2()},
        {"Smk4_SubMode0Only", 32, 32, 3, OnlyFull(Smk4(0))},
        {"Smk4_SubMode1Preferred", 32, 32, 3, OnlyFull(Smk4(1))},
        {"Smk4_SubMode2Preferred", 32, 32, 3, OnlyFull(Smk4(2))},
        {"Smk2_FullOnly_ByteTreesAlways", 20, 12, 3, WithByteTreesAlways(OnlyFull(Smk2()))},
        {"Smk4_MonoForOneColour", 24, 16, 3, OnlyMono(Smk4()), kSimple},
        {"Smk4_LongRuns_Overshoot", 320, 240, 4, Overshooting(Smk4()), kAllPatterns, true, /*backdrop=*/true},
        {"Smk2_LongRuns_Ring", 200, 44, 4, WithRing(Smk2()), kSimple, false, /*backdrop=*/true},
        {"Smk4_3x3_NoBlocks", 3, 3, 3, WithRing(Smk4()), kAllPatterns, true},
        {"Smk4_4x4_OneBlock", 4, 4, 5, Smk4()},
        {"Smk4_LaterAudioChunkLonger", 16, 8, 3, LongerLaterChunks(Smk4()), kAllPatterns, true, false,
         /*laterAudioChunkLonger=*/true},
        {"Smk2_LocalizedAudioShape", 16, 8, 4, LocalizedAudioShape(Smk2()), kAllPatterns, true, false,
         /*laterAudioChunkLonger=*/true},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Videos, RoundTripTest, testing::ValuesIn(AllCases()), CaseName);

// The round trips only prove something if their content reaches every path of
// the format; this pins that down so that a change of content cannot quietly
// stop exercising one.
TEST(RoundTripCoverageTest, CasesExerciseEveryBlockKindSubModeRunPaletteCommandAndEscape)
{
    // The counts come from the encoder and nothing is decoded here; that the decoder handles the
    // same content is shown by RoundTripTest, which runs on the same list of cases.
    EncodeStats total;
    bool sawAudio[2][2] = {};
    for (const RoundTripCase& c : AllCases()) {
        const VideoInput input = MakeInput(c);
        const EncodedVideo encoded = EncodeVideo(input, c.options);
        const EncodeStats& s = encoded.stats;
        for (size_t i = 0; i < 4; ++i) {
            total.blocksByType[i] += s.blocksByType[i];
        }
        for (size_t i = 0; i < 3; ++i) {
            total.fullBlocksBySubMode[i] += s.fullBlocksBySubMode[i];
            total.escapeLeafUses[i] += s.escapeLeafUses[i];
        }
        total.longRuns += s.longRuns;
        total.cutRuns += s.cutRuns;
        total.paletteSkips += s.paletteSkips;
        total.paletteCopies += s.paletteCopies;
        total.paletteColors += s.paletteColors;
        for (size_t k = 0; k < kTrackCount; ++k) {
            if (input.tracks[k] && encoded.audioBufferSizes[k] > 4) {
                // The first index is channels - 1, the second 0 for 8 bits and 1 for 16 (8 / 16
                // and 16 / 16 in whole numbers), so stereo 16-bit sets [1][1]. Tracks with a
                // buffer of four bytes or less don't count as heard.
                sawAudio[input.tracks[k]->format.channels - 1][input.tracks[k]->format.bitsPerSample / 16] = true;
            }
        }
    }
    for (size_t type = 0; type < 4; ++type) {
        EXPECT_GT(total.blocksByType[type], 0u) << "block type " << type;
    }
    for (size_t mode = 0; mode < 3; ++mode) {
        EXPECT_GT(total.fullBlocksBySubMode[mode], 0u) << "sub-mode " << mode;
    }
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_GT(total.escapeLeafUses[k], 0u) << "escape " << k;
    }
    EXPECT_GT(total.longRuns, 0u);
    EXPECT_GT(total.cutRuns, 0u);
    EXPECT_GT(total.paletteSkips, 0u);
    EXPECT_GT(total.paletteCopies, 0u);
    EXPECT_GT(total.paletteColors, 0u);
    EXPECT_TRUE(sawAudio[0][0] && sawAudio[0][1] && sawAudio[1][0] && sawAudio[1][1]);
}

}  // namespace
}  // namespace reelkit::testkit
