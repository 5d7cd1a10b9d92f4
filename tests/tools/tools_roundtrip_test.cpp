// SPDX-License-Identifier: Zlib
// The tools end to end: BMP frames and WAV audio through reelkit-encode and
// back out through reelkit-dump must give the same pictures, palettes and
// samples; the files the encoder writes must behave as a player needs.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <reelkit/smacker.h>

#include "tool_test_support.h"
#include "video_playback.h"

namespace {

using namespace reelkit::testkit;

// Makes clips and noise in memory, writes them as BMP and WAV files, runs the encoder tool on them
// and compares what comes back with the arrays it began with. Some tests read the result through
// the dump tool, others open it with the library and step through it as a player would, with
// rewinds and the ring frame. There Smacker_GetNextFrame comes first in each step, since picture,
// palette flag and audio belong to the frame it fetched. The list from WriteFrames begins with a
// space, so commands append it directly. FormatCase is one row of the table that the format test
// runs over.
struct FormatCase {
    const char* name;
    bool smk4;
    unsigned bits;
    unsigned channels;
    bool ring;
};

// Joins the folder fixture to the parameters, so each case runs in a fresh folder and the fixed
// file names of one never meet those of another.
class FormatRoundTrip : public ToolsTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatRoundTrip, DumpGivesBackEveryPictureAndSample)
{
    const FormatCase& c = GetParam();
    const Clip clip = MakeClip(40, 24, 6);
    const std::string frames = WriteFrames(clip);
    // At 10 frames a second this rate gives 1102.5 samples to a video frame, so the audio cannot
    // be cut into equal whole pieces.
    const uint32_t rate = 11025;
    // Not a whole number of video frames' worth, so the last chunk is short.
    const size_t sampleFrames = rate * 6 / 10 - 333;
    // The seeds are 81, 82, 161 and 162, one for each sample layout. 11025 * 6 / 10 - 333 makes
    // 6282 sample frames, or 25128 bytes in 16-bit stereo.
    const Bytes pcm = NoiseAudio(sampleFrames * c.channels * (c.bits / 8), c.bits * 10 + c.channels);
    const std::string wav = WriteWav("sound.wav", rate, c.channels, c.bits, pcm);

    const std::string smk = Path("clip.smk");
    const Outcome encoded =
        RunTool(Quote(kEncode) + " -o " + Quote(smk) + " --fps 10" + (c.smk4 ? " --smk4" : " --smk2") +
                (c.ring ? " --ring" : "") + " --audio " + Quote(wav) + frames);
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    EXPECT_EQ(encoded.output.find("warning"), std::string::npos) << "level palettes need no rounding";
    const Outcome dumped = RunTool(Quote(kDump) + " " + Quote(smk) + " " + Quote(Path("out")));
    ASSERT_EQ(dumped.status, 0) << dumped.output;

    for (size_t f = 0; f < clip.frames.size(); ++f) {
        Picture picture;
        const std::string name = "out/" + FramePngName(f);
        ASSERT_TRUE(LoadPng(Path(name), picture));
        EXPECT_EQ(picture.width, clip.width);
        EXPECT_EQ(picture.height, clip.height);
        // Indices and palettes are compared apart: a renumbered palette that shows the same
        // colours would fail.
        EXPECT_EQ(picture.pixels, clip.frames[f]) << "frame " << f;
        EXPECT_EQ(picture.palette, clip.palettes[f]) << "frame " << f;
    }
    EXPECT_FALSE(fs::exists(Path("out/frame-00006.png"))) << "the ring frame is not a frame of its own";

    Sound sound;
    ASSERT_TRUE(LoadWav(Path("out/track-0.wav"), sound));
    EXPECT_EQ(sound.wav.freq, static_cast<int>(rate));
    EXPECT_EQ(sound.wav.channels, c.channels);
    // WAV keeps 8-bit samples unsigned and 16-bit samples signed and little-endian.
    EXPECT_EQ(sound.wav.format, c.bits == 16 ? AUDIO_S16LSB : AUDIO_U8);
    // The lengths must match too, so a short last chunk filled up with silence would fail.
    EXPECT_EQ(sound.pcm, pcm);
    EXPECT_FALSE(fs::exists(Path("out/track-1.wav")));
}

// Each mix of version, depth and channel count appears once. The ring flag is spread so that every
// sample layout runs with the ring in one version and without it in the other.
INSTANTIATE_TEST_SUITE_P(Formats, FormatRoundTrip,
                         ::testing::Values(FormatCase{"Smk2_8bit_Mono", false, 8, 1, false},
                                           FormatCase{"Smk2_8bit_Stereo", false, 8, 2, true},
                                           FormatCase{"Smk2_16bit_Mono", false, 16, 1, true},
                                           FormatCase{"Smk2_16bit_Stereo", false, 16, 2, false},
                                           FormatCase{"Smk4_8bit_Mono", true, 8, 1, true},
                                           FormatCase{"Smk4_8bit_Stereo", true, 8, 2, false},
                                           FormatCase{"Smk4_16bit_Mono", true, 16, 1, false},
                                           FormatCase{"Smk4_16bit_Stereo", true, 16, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two tracks differ in rate, depth and content, so swapped or mixed tracks cannot pass; the
// order of the --audio options gives the track numbers.
TEST_F(ToolsTest, SeveralTracksEachGetTheirOwnWav)
{
    const Clip clip = MakeClip(16, 8, 3);
    const std::string frames = WriteFrames(clip);
    // Three video frames at 10 a second: 2205 * 3 sample frames of 2 bytes are 13230 bytes here,
    // and 4410 * 3 of 4 bytes are 52920 for the second track.
    const Bytes low = NoiseAudio(2205 * 3 * 2, 1);
    const Bytes high = NoiseAudio(4410 * 3 * 4, 2);
    const std::string wavLow = WriteWav("low.wav", 22050, 2, 8, low);
    const std::string wavHigh = WriteWav("high.wav", 44100, 2, 16, high);
    const Outcome encoded = RunTool(Quote(kEncode) + " -o " + Quote(Path("two.smk")) + " --fps 10 --audio " +
                                    Quote(wavLow) + " --audio " + Quote(wavHigh) + frames);
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    ASSERT_EQ(RunTool(Quote(kDump) + " " + Quote(Path("two.smk")) + " " + Quote(Path("out"))).status, 0);
    Sound first, second;
    ASSERT_TRUE(LoadWav(Path("out/track-0.wav"), first));
    ASSERT_TRUE(LoadWav(Path("out/track-1.wav"), second));
    EXPECT_EQ(first.pcm, low);
    EXPECT_EQ(first.wav.freq, 22050);
    EXPECT_EQ(second.pcm, high);
    EXPECT_EQ(second.wav.freq, 44100);
}

TEST_F(ToolsTest, PaletteColoursOffTheLevelsAreRoundedWithAWarning)
{
    Clip clip = MakeClip(8, 8, 2);
    for (Palette& palette : clip.palettes) {
        for (size_t i = 0; i < palette.size(); ++i) {
            // 37 is odd, so any 256 components in a row take each value from 0 to 255 once, and
            // the whole palette puts every possible byte through the rounding three times.
            palette[i] = static_cast<uint8_t>((i * 37 + 3) % 256);  // mostly not levels
        }
    }
    const std::string frames = WriteFrames(clip);
    const Outcome encoded = RunTool(Quote(kEncode) + " -o " + Quote(Path("r.smk")) + frames);
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    // Rounding is reported but not refused, so the exit status above is still 0.
    EXPECT_NE(encoded.output.find("warning: palette colours rounded"), std::string::npos) << encoded.output;
    ASSERT_EQ(RunTool(Quote(kDump) + " " + Quote(Path("r.smk")) + " " + Quote(Path("out"))).status, 0);
    Picture picture;
    // Frame 1 has the same colours as frame 0, so this also checks that the rounded palette lasts
    // into the next frame.
    ASSERT_TRUE(LoadPng(Path("out/frame-00001.png"), picture));
    EXPECT_EQ(picture.pixels, clip.frames[1]);
    for (size_t i = 0; i < 768; ++i) {
        const int wanted = clip.palettes[1][i];
        const int got = picture.palette[i];
        ASSERT_EQ(got, reelkit::encoder::NearestPaletteLevel(static_cast<uint8_t>(wanted))) << "component " << i;
        // A bound that does not rest on the encoder's own NearestPaletteLevel, which the line
        // above compares with.
        ASSERT_LE(std::abs(got - wanted), 2) << "component " << i;
    }
}

TEST_F(ToolsTest, FrameRangeDumpsOnlyThoseFramesAndTheirAudio)
{
    const Clip clip = MakeClip(12, 8, 8);
    const std::string frames = WriteFrames(clip);
    const Bytes pcm = NoiseAudio(1000 * 8, 3);  // 8-bit mono at 10 fps: 1000 bytes a frame
    const std::string wav = WriteWav("s.wav", 10000, 1, 8, pcm);
    ASSERT_EQ(
        RunTool(Quote(kEncode) + " -o " + Quote(Path("c.smk")) + " --fps 10 --audio " + Quote(wav) + frames).status, 0);
    const Outcome dumped =
        RunTool(Quote(kDump) + " " + Quote(Path("c.smk")) + " " + Quote(Path("out")) + " --frames 2-4");
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    for (size_t f = 0; f < clip.frames.size(); ++f) {
        const std::string name = "out/" + FramePngName(f);
        // Both ends of the range count, and the files keep the frames' own numbers: 2-4 gives
        // frames 2, 3 and 4, not 0 to 2.
        EXPECT_EQ(fs::exists(Path(name)), f >= 2 && f <= 4) << name;
        if (f >= 2 && f <= 4) {
            Picture picture;
            ASSERT_TRUE(LoadPng(Path(name), picture));
            // A Smacker frame can leave blocks as the frame before had them, so frames 0 and 1
            // matter to frame 2 even though they are not dumped.
            EXPECT_EQ(picture.pixels, clip.frames[f]) << name;
        }
    }
    Sound sound;
    ASSERT_TRUE(LoadWav(Path("out/track-0.wav"), sound));
    // At 1000 bytes a frame, frames 2 to 4 own bytes 2000 to 4999; 5000 is the end of the range
    // and not part of it.
    EXPECT_EQ(sound.pcm, Bytes(pcm.begin() + 2000, pcm.begin() + 5000));

    // One range ends past the last frame, 7, one runs backwards and one is no range at all. The
    // dump answers these with status 2.
    for (const char* range : {"3-9", "5-2", "x"}) {
        const Outcome refused =
            RunTool(Quote(kDump) + " " + Quote(Path("c.smk")) + " " + Quote(Path("bad")) + " --frames " + range);
        EXPECT_EQ(refused.status, 2) << range << ": " << refused.output;
    }
}

TEST_F(ToolsTest, ContactSheetShowsEvenlySpacedFramesInAGrid)
{
    // 31 frames: the sheet shows 16 of them, 0, 2, 4, ... 30, four to a row,
    // each labelled.
    const Clip clip = MakeClip(20, 12, 31);
    const std::string frames = WriteFrames(clip);
    ASSERT_EQ(RunTool(Quote(kEncode) + " -o " + Quote(Path("s.smk")) + frames).status, 0);
    ASSERT_EQ(RunTool(Quote(kDump) + " " + Quote(Path("s.smk")) + " " + Quote(Path("out"))).status, 0);
    SDL_Surface* loaded = IMG_Load(Path("out/contact-sheet.png").c_str());
    ASSERT_NE(loaded, nullptr) << IMG_GetError();
    // Despite its name this layout takes four bytes a pixel, which the uint32_t reads and the
    // pitch / 4 below depend on. The conversion also makes them independent of how the PNG was
    // stored.
    SDL_Surface* sheet = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(sheet, nullptr);
    const int gap = 4;
    const int label = 9;  // a band under each tile: frame number and time in 5-pixel digits
    // Four tiles and five gaps each way: 4 + 4 * 24 = 100 wide and, with the label bands, 4 + 4 *
    // 25 = 104 high.
    EXPECT_EQ(sheet->w, gap + 4 * (20 + gap));
    EXPECT_EQ(sheet->h, gap + 4 * (12 + label + gap));
    std::vector<std::vector<uint32_t>> bands;
    for (int tile = 0; tile < 16; ++tile) {
        const size_t frame = static_cast<size_t>(tile) * 2;
        // Tiles fill the sheet row by row: tile 5 shows frame 10 in column 1 of row 1, with its
        // corner at left 28, top 29.
        const int left = gap + (tile % 4) * (20 + gap);
        const int top = gap + (tile / 4) * (12 + label + gap);
        std::vector<uint32_t> band;
        size_t lit = 0;
        for (int y = top + 12; y < top + 12 + label; ++y) {
            for (int x = left; x < left + 20; ++x) {
                const uint32_t pixel = static_cast<const uint32_t*>(sheet->pixels)[y * (sheet->pitch / 4) + x];
                Uint8 r, g, b;
                SDL_GetRGB(pixel, sheet->format, &r, &g, &b);
                // Red alone tells the bright digits from the darker band behind them.
                lit += r > 200 ? 1 : 0;
                band.push_back(pixel);
            }
        }
        EXPECT_GT(lit, 10u) << "tile " << tile << " has a label";
        bands.push_back(band);
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 20; ++x) {
                const uint32_t pixel =
                    static_cast<const uint32_t*>(sheet->pixels)[(top + y) * (sheet->pitch / 4) + left + x];
                Uint8 r, g, b;
                SDL_GetRGB(pixel, sheet->format, &r, &g, &b);
                const uint8_t index = clip.frames[frame][static_cast<size_t>(y) * 20 + x];
                const Palette& palette = clip.palettes[frame];
                // The tiles have the clip's own size, so pixels are compared one to one and
                // exactly. The inner parentheses are needed because the macro would otherwise
                // split its arguments at the commas inside the braces.
                ASSERT_EQ((std::array<int, 3>{r, g, b}),
                          (std::array<int, 3>{palette[3 * index], palette[3 * index + 1], palette[3 * index + 2]}))
                    << "tile " << tile << " at " << x << "," << y;
            }
        }
    }
    // Bands are compared whole, so a label that did not depend on the frame would make neighbours
    // equal and fail.
    for (int tile = 1; tile < 16; ++tile) {
        EXPECT_NE(bands[tile], bands[tile - 1]) << "tiles " << tile - 1 << " and " << tile << " name other frames";
    }
    SDL_FreeSurface(sheet);
}

TEST_F(ToolsTest, EncoderRefusesWhatItCannotStoreExactly)
{
    const Clip clip = MakeClip(8, 8, 1);
    const std::string good = WriteFrames(clip);
    // Width 6 does not divide into the 4 by 4 blocks the format is made of; the 48 pixels are 6 *
    // 8.
    SaveBmp(Path("narrow.bmp"), 6, 8, Bytes(48, 1), clip.palettes[0]);
    // Its size is a valid one, so it can be refused only for differing from the 8 by 8 frame
    // before it.
    SaveBmp(Path("other.bmp"), 12, 8, Bytes(96, 1), clip.palettes[0]);
    // Carries the BMP signature but ends after five bytes, long before a header is complete.
    WriteFileBytes(Path("text.bmp"), Bytes{'B', 'M', 'n', 'o', 't'});
    // Four samples at 8000 Hz last half a millisecond; 128 is silence in unsigned 8-bit sound.
    const std::string tiny = WriteWav("tiny.wav", 8000, 1, 8, Bytes(4, 128));
    // A float WAV, which SDL loads but the format cannot carry.
    {
        // The stream closes at the end of this block, which writes out its buffer before the
        // encoder opens the file.
        std::ofstream out(Path("float.wav"), std::ios::binary);
        const uint32_t rate = 8000, dataSize = 64;
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        // The RIFF size leaves out the first 8 bytes: 36 of remaining header and 64 of data make
        // 100 in a file of 108 bytes.
        u32(36 + dataSize);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(3);  // IEEE float
        u16(1);
        u32(rate);
        // One channel of 4-byte samples: 32000 bytes a second, then 4 bytes a sample frame and 32
        // bits a sample.
        u32(rate * 4);
        u16(4);
        u16(32);
        out.write("data", 4);
        u32(dataSize);
        out.write(std::string(dataSize, '\0').data(), dataSize);
    }
    struct Refusal {
        std::string arguments;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {Quote(Path("text.bmp")), "cannot read '" + Path("text.bmp") + "' as a picture"},
        {Quote(Path("narrow.bmp")), "multiples of 4"},
        {good + " " + Quote(Path("other.bmp")), "differs from the first frame"},
        {Quote(Path("missing.bmp")), "missing.bmp"},
        {"--audio " + Quote(Path("float.wav")) + good, "only 8-bit unsigned and 16-bit signed"},
        {"--audio " + Quote(tiny) + good, "too little audio"},
    };
    for (const Refusal& r : refusals) {
        const std::string out = Path("refused.smk");
        const Outcome outcome = RunTool(Quote(kEncode) + " -o " + Quote(out) + " " + r.arguments);
        EXPECT_EQ(outcome.status, 1) << r.arguments << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(r.message), std::string::npos) << r.arguments << ": " << outcome.output;
        // A refusal must leave no output behind. The cases share this name, so a file left by one
        // would fail the later ones too.
        EXPECT_FALSE(fs::exists(out)) << r.arguments;
    }
}

// The sample clip through the library itself, as a player drives it.
TEST_F(ToolsTest, SampleClipChangesPaletteOnlyWhereItChangesAndReplaysAfterRewind)
{
    const std::string smk = Path("pattern.smk");
    const Outcome encoded = RunTool(Quote(kEncode) + " -o " + Quote(smk) + " --test-pattern --ring");
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    OpenedVideo video(SDL_RWFromFile(smk.c_str(), "rb"));
    SmackerHandle& handle = video.handle;
    ASSERT_TRUE(handle.isOpen) << Smacker_GetLastError();
    ASSERT_EQ(Smacker_GetNumFrames(handle), 49u);  // 48 and the ring frame
    EXPECT_EQ(Smacker_GetFrameRate(handle), 12.0f);
    const SmackerAudioDetails audio = Smacker_GetAudioTrackDetails(handle, 0);
    EXPECT_EQ(audio.sampleRate, 22050u);
    EXPECT_EQ(audio.bitsPerSample, 16u);
    std::vector<int16_t> samples(audio.bufferSize / 2 + 1);

    std::vector<Bytes> firstPass;
    size_t audioBytes = 0;
    // Stops before the ring frame, the 49th, so that its audio and picture are kept out of the
    // totals and of firstPass.
    for (uint32_t f = 0; f < 48; ++f) {
        Smacker_GetNextFrame(handle);
        // The band colours move every third frame; other frames keep theirs.
        EXPECT_EQ(Smacker_DidPaletteChange(handle), f % 3 == 0) << "frame " << f;
        firstPass.push_back(video.CurrentPicture());
        audioBytes += Smacker_GetAudioData(handle, 0, samples.data());
    }
    // Four seconds of 16-bit mono, less what falls past 48 frames of 83.33 ms.
    EXPECT_EQ(Smacker_GetFrameDuration(handle), 83330);
    // 48 frames of 83330 microseconds last 3.99984 seconds, which is about 88196.5 samples at
    // 22050 Hz. The expected count is that rounded up, 88197 samples or 176394 bytes.
    EXPECT_EQ(audioBytes, (22050u * 4 - 3) * 2);
    // If the pattern stood still, the ring and rewind comparisons below would prove little.
    EXPECT_NE(firstPass.front(), firstPass.back());
    // The ring frame brings frame 0 back.
    Smacker_GetNextFrame(handle);
    const Bytes ring = video.CurrentPicture();
    EXPECT_EQ(ring, firstPass[0]);
    // A rewind from the last frame replays every frame exactly.
    Smacker_Rewind(handle);
    // Compares each picture, not just the first: an error left over from before the rewind could
    // show only in later frames.
    for (uint32_t f = 0; f < 48; ++f) {
        Smacker_GetNextFrame(handle);
        const Bytes picture = video.CurrentPicture();
        ASSERT_EQ(picture, firstPass[f]) << "frame " << f << " after rewind";
    }
}

// Frame 0 matches the blank start a decoder opens with (index 0, black
// palette) almost everywhere; after frame 1 has painted over it, a rewind
// must still bring frame 0 back exactly.
TEST_F(ToolsTest, RewindAfterLaterFramesReplaysFrameZeroExactly)
{
    Clip clip;
    clip.width = 16;
    clip.height = 8;
    Bytes first(16 * 8, 0);
    first[0] = 1;
    Palette blackAndBlue{};
    // Component 3 * 1 + 2 is the blue of entry 1, the colour of the single pixel that is not index
    // 0.
    blackAndBlue[3 * 1 + 2] = 255;
    Palette redAndBlue = blackAndBlue;
    // Frame 1 turns entry 0 from black to red, so the rewind has a palette to restore as well as a
    // picture.
    redAndBlue[0] = 255;
    // Frame 1 sets every pixel to 5, so any block that a replayed frame 0 wrongly left alone would
    // show 5 in place of 0.
    clip.frames = {first, Bytes(16 * 8, 5)};
    clip.palettes = {blackAndBlue, redAndBlue};
    const std::string frames = WriteFrames(clip);
    const std::string smk = Path("rewind.smk");
    ASSERT_EQ(RunTool(Quote(kEncode) + " -o " + Quote(smk) + frames).status, 0);

    OpenedVideo video(SDL_RWFromFile(smk.c_str(), "rb"));
    SmackerHandle& handle = video.handle;
    ASSERT_TRUE(handle.isOpen) << Smacker_GetLastError();
    Smacker_GetNextFrame(handle);
    // The second call puts frame 1 over frame 0; without it the rewind would have nothing to undo.
    Smacker_GetNextFrame(handle);
    Smacker_Rewind(handle);
    Smacker_GetNextFrame(handle);
    const Bytes picture = video.CurrentPicture();
    const Palette palette = video.CurrentPalette();
    EXPECT_EQ(picture, first);
    EXPECT_EQ(palette, blackAndBlue);
}

// Every whole rate the encoder is given is the whole rate a decoder reads
// back.
TEST_F(ToolsTest, FrameRatesComeBackExactly)
{
    // A single frame of one 4 by 4 block is enough, as only the rate is read back.
    const Clip clip = MakeClip(4, 4, 1);
    const std::string frames = WriteFrames(clip);
    // Most of these do not divide a second evenly. At 12 the sample clip above reports 83330
    // microseconds a frame, which taken alone would give about 12.0005, yet the rate must read as
    // 12.
    for (unsigned fps : {1u, 7u, 12u, 15u, 24u, 25u, 30u, 60u, 300u, 1000u}) {
        const std::string smk = Path("rate.smk");
        const Outcome encoded =
            RunTool(Quote(kEncode) + " -o " + Quote(smk) + " --fps " + std::to_string(fps) + frames);
        ASSERT_EQ(encoded.status, 0) << fps << ": " << encoded.output;
        OpenedVideo video(SDL_RWFromFile(smk.c_str(), "rb"));
        SmackerHandle& handle = video.handle;
        ASSERT_TRUE(handle.isOpen);
        // Exact comparison is sound here because a float holds whole numbers of this size without
        // rounding.
        EXPECT_EQ(Smacker_GetFrameRate(handle), static_cast<float>(fps));
    }
}

}  // namespace
