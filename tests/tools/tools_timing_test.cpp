// SPDX-License-Identifier: Zlib
// Time through the tools: the frame rate the encoder stores for a requested
// rate, sound cut by each frame's own time span, and the exact rate the dump
// reports.

#include <cstdint>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include <reelkit/smacker.h>

#include "tool_test_support.h"
#include "video_playback.h"

namespace {

using namespace reelkit::testkit;

// Reads the little-endian code at offset 16; the file must hold at least 20 bytes. The top byte is
// widened to unsigned first, since shifting it into the sign bit of an int would be unsound for
// negative codes.
int32_t FrameRateCodeOf(const Bytes& file)
{
    return static_cast<int32_t>(file[16] | (file[17] << 8) | (file[18] << 16) | (uint32_t(file[19]) << 24));
}

// The first sample at or after time k * d.
uint64_t FirstSampleOfFrame(uint64_t frame, uint64_t frameMicroseconds, uint64_t sampleRate)
{
    // Adding 999999 makes the division round up. Frame 1 at 33370 microseconds and 44100 Hz starts
    // at 1471.617, so its first sample is 1472; frame 0 starts at 0.
    return (frame * frameMicroseconds * sampleRate + 999999) / 1000000;
}

// One request and its three visible results: the code in the header, the duration the library
// derives from it, and a piece of the encoder's output. Positive codes are whole milliseconds,
// negative ones hundredths of a millisecond.
struct RateCase {
    const char* requested;
    int32_t code;
    int64_t microseconds;
    const char* printed;
};

// Requests between two codes take the one the decoders also call by the
// rounded rate (15 -> 66.66 ms, reported as 15, not 66.67 ms, reported as
// 14); otherwise the nearer one.
TEST_F(ToolsTest, FpsStoresTheNearestCodeAndPrintsTheStoredRate)
{
    const Clip clip = MakeClip(4, 4, 1);
    const std::string frames = WriteFrames(clip);
    // 14.995 fps is 66.689 ms and takes the nearest code, -6669. 12.5 fps is exactly 80 ms and so
    // gets a positive code.
    const RateCase cases[] = {
        {"15", -6666, 66660, "15.0015 fps"},     {"29.97", -3337, 33370, "29.967 fps"},
        {"12.5", 80, 80000, "12.5 fps"},         {"30", -3333, 33330, "30.003 fps"},
        {"10", 100, 100000, "10 fps"},           {"14.995", -6669, 66690, "(66.69 ms a frame)"},
        {"23.976", -4171, 41710, "23.9751 fps"}, {"0.5", 2000, 2000000, "0.5 fps"},
        {"1000", 1, 1000, "1000 fps"},
    };
    for (const RateCase& c : cases) {
        const std::string smk = Path("rate.smk");
        const Outcome encoded = RunTool(Quote(kEncode) + " -o " + Quote(smk) + " --fps " + c.requested + frames);
        ASSERT_EQ(encoded.status, 0) << c.requested << ": " << encoded.output;
        EXPECT_NE(encoded.output.find(c.printed), std::string::npos) << c.requested << ": " << encoded.output;
        EXPECT_EQ(FrameRateCodeOf(ReadFileBytes(smk)), c.code) << c.requested;
        // Reading the file back through the library checks that the decoder understands the code
        // as the encoder meant it, not just that the bytes match.
        OpenedVideo video(SDL_RWFromFile(smk.c_str(), "rb"));
        SmackerHandle& handle = video.handle;
        ASSERT_TRUE(handle.isOpen);
        EXPECT_EQ(Smacker_GetFrameDuration(handle), c.microseconds) << c.requested;
    }
    // A malformed or out-of-range rate is a usage error, status 2, and must be caught before the
    // output file is created.
    for (const char* refused : {"0", "1500", "abc", "1.2.3", "-5", "."}) {
        const Outcome outcome = RunTool(Quote(kEncode) + " -o " + Quote(Path("no.smk")) + " --fps " + refused + frames);
        EXPECT_EQ(outcome.status, 2) << refused << ": " << outcome.output;
        EXPECT_NE(outcome.output.find("--fps"), std::string::npos) << refused << ": " << outcome.output;
        EXPECT_FALSE(fs::exists(Path("no.smk"))) << refused;
    }
}

// 29.97 fps stores 33.37 ms a frame: at 44100 Hz that is 1471.6 samples, so
// frames carry 1471 or 1472 as their time spans cover them.
TEST_F(ToolsTest, EachFrameCarriesTheSoundOfItsOwnTimeSpan)
{
    const uint32_t frameCount = 10;
    const uint64_t frameTime = 33370;
    const uint32_t rate = 44100;
    const Clip clip = MakeClip(8, 8, frameCount);
    const std::string frames = WriteFrames(clip);
    // Ten frames end at 14716.17 samples, so 14717 are needed. Each takes 4 bytes, two channels of
    // 16 bits, and the sound then fits the video with nothing to cut or pad.
    const uint64_t samples = FirstSampleOfFrame(frameCount, frameTime, rate);
    const Bytes pcm = NoiseAudio(samples * 4, 29);
    const std::string wav = WriteWav("s.wav", rate, 2, 16, pcm);
    const std::string smk = Path("c.smk");
    const Outcome encoded =
        RunTool(Quote(kEncode) + " -o " + Quote(smk) + " --fps 29.97 --audio " + Quote(wav) + frames);
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    EXPECT_EQ(encoded.output.find("s.wav"), std::string::npos) << "sound as long as the video: " << encoded.output;

    // Takes a half-open range of frames. Neighbouring spans share a border, so no sample is lost
    // or doubled: frame 1 runs from sample 1472 to 2944, frame 2 from 2944 to 4415, which is 1472
    // and then 1471 samples.
    auto span = [&](uint64_t first, uint64_t end) {
        return Bytes(pcm.begin() + static_cast<std::ptrdiff_t>(FirstSampleOfFrame(first, frameTime, rate) * 4),
                     pcm.begin() + static_cast<std::ptrdiff_t>(FirstSampleOfFrame(end, frameTime, rate) * 4));
    };
    OpenedVideo video(SDL_RWFromFile(smk.c_str(), "rb"));
    SmackerHandle& handle = video.handle;
    ASSERT_TRUE(handle.isOpen);
    const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(handle, 0);
    // The size is in bytes and the elements are two bytes wide; the extra element covers an odd
    // size and keeps the buffer from being empty.
    std::vector<int16_t> buffer(details.bufferSize / 2 + 1);
    for (uint32_t f = 0; f < frameCount; ++f) {
        // The frame has to be advanced before its sound is fetched, and only the returned number
        // of bytes belongs to it; the rest of the buffer may be left from an earlier frame.
        Smacker_GetNextFrame(handle);
        const uint32_t bytes = Smacker_GetAudioData(handle, 0, buffer.data());
        const auto* raw = reinterpret_cast<const uint8_t*>(buffer.data());
        EXPECT_EQ(Bytes(raw, raw + bytes), span(f, f + 1)) << "frame " << f;
    }

    const Outcome dumped = RunTool(Quote(kDump) + " " + Quote(smk) + " " + Quote(Path("out")) + " --frames 3-5");
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    Sound sound;
    ASSERT_TRUE(LoadWav(Path("out/track-0.wav"), sound));
    // The option's range includes frame 5, while span excludes its end, hence 6. The expected
    // sound is samples 4415 up to 8830.
    EXPECT_EQ(sound.pcm, span(3, 6));
}

// The kept and silent parts together give the expected length of the dumped sound, which may stay
// below 4 s when the shortfall is under one frame.
struct LengthCase {
    const char* name;
    double seconds;      // of sound, under 40 frames at 10 fps (4 s)
    const char* note;    // on standard error; empty: none
    double keptSeconds;  // of the input in the dumped sound
    double silentSeconds;
};

class SoundLength : public ToolsTest, public ::testing::WithParamInterface<LengthCase> {};

// 8 s of sound under 4 s of video is no longer squeezed into the 4 s.
TEST_P(SoundLength, IsCutOrPaddedToTheVideoWithANote)
{
    const LengthCase& c = GetParam();
    // Mono 8-bit sound has one byte per sample, so seconds times rate is directly a byte count: 8
    // s is 64000 bytes.
    const uint32_t rate = 8000;
    const Clip clip = MakeClip(8, 8, 40);
    const std::string frames = WriteFrames(clip);
    const Bytes pcm = NoiseAudio(static_cast<size_t>(c.seconds * rate), 5);
    const std::string wav = WriteWav("s.wav", rate, 1, 8, pcm);
    const std::string smk = Path("c.smk");
    const Outcome encoded = RunToolSeparately(
        Quote(kEncode) + " -o " + Quote(smk) + " --fps 10 --audio " + Quote(wav) + frames, Path("stderr.txt"));
    ASSERT_EQ(encoded.status, 0) << encoded.errors;
    if (*c.note == '\0') {
        EXPECT_EQ(encoded.errors, "");
    } else {
        EXPECT_NE(encoded.errors.find(c.note), std::string::npos) << encoded.errors;
        EXPECT_NE(encoded.errors.find(wav), std::string::npos) << encoded.errors;
    }
    ASSERT_EQ(RunTool(Quote(kDump) + " " + Quote(smk) + " " + Quote(Path("out"))).status, 0);
    Sound sound;
    ASSERT_TRUE(LoadWav(Path("out/track-0.wav"), sound));
    Bytes expected(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(c.keptSeconds * rate));
    // Unsigned 8-bit sound rests at 0x80, not 0. The half-length case expects 16000 input bytes
    // followed by 16000 of these.
    expected.resize(expected.size() + static_cast<size_t>(c.silentSeconds * rate), 0x80);
    EXPECT_EQ(sound.pcm, expected);
}

// A frame lasts 100 ms here, so being 50 ms off earns no note. The longer sound is still cut to 4
// s, but the shorter one keeps its 3.95 s unpadded.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SoundLength,
    ::testing::Values(LengthCase{"Twice", 8.0, "8.000 s of sound for 4.000 s of video: cut the last 4.000 s", 4.0, 0.0},
                      LengthCase{"Half", 2.0,
                                 "2.000 s of sound for 4.000 s of video: padded the end with 2.000 s of silence", 2.0,
                                 2.0},
                      LengthCase{"WithinAFrameLonger", 4.05, "", 4.0, 0.0},
                      LengthCase{"WithinAFrameShorter", 3.95, "", 3.95, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The library calls 66.67 ms a frame 14 frames per second.
TEST_F(ToolsTest, DumpNamesTheExactRate)
{
    const Clip clip = MakeClip(8, 8, 3);
    const std::string frames = WriteFrames(clip);
    const std::string smk = Path("c.smk");
    ASSERT_EQ(RunTool(Quote(kEncode) + " -o " + Quote(smk) + frames).status, 0);
    Bytes file = ReadFileBytes(smk);
    // Asking the encoder for 15 fps would store -6666, so the neighbouring code is patched into
    // the header. As an unsigned value it is 0xFFFFE5F5, written low byte first as F5 E5 FF FF.
    const uint32_t code = static_cast<uint32_t>(-6667);
    for (size_t b = 0; b < 4; ++b) {
        file[16 + b] = static_cast<uint8_t>(code >> (8 * b));
    }
    WriteFileBytes(smk, file);
    const Outcome dumped = RunTool(Quote(kDump) + " " + Quote(smk) + " " + Quote(Path("out")));
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    // 100000 / 6667 is 14.99925, which prints as 14.9993.
    EXPECT_NE(dumped.output.find("14.9993 fps (66.67 ms a frame)"), std::string::npos) << dumped.output;
}

}  // namespace
