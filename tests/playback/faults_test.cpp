// SPDX-License-Identifier: Zlib
// The playback object under the call patterns and files that games meet:
// reads of any size, queues, seeks while decoding ahead, tracks at odd rates,
// chunks longer than the first, files cut short, and callers that get it
// wrong. Time comes from the sound handed out, never from the wall clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include "posix_names.h"

#include <reelkit/playback.h>

#include "playback_clips.h"

using namespace reelkit::testkit;
using reelkit::encoder::Bytes;

namespace {

struct Closer {
    void operator()(ReelkitPlayback* p) const { ReelkitPlayback_Close(p); }
};
using Playback = std::unique_ptr<ReelkitPlayback, Closer>;

Playback OpenBytes(const Bytes& file, const ReelkitPlaybackOptions* options)
{
    return Playback(ReelkitPlayback_Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, options));
}

// A clip with hand-made tracks: each chunk as given (empty: none).
struct RawTrack {
    size_t index = 0;
    uint32_t rate = 22050;
    unsigned channels = 1;
    unsigned bits = 16;
    std::vector<Bytes> chunks;
};

// `localized`: the header's size words give frame 0's chunks and later
// chunks may be longer, as in localized files in circulation.
Bytes Encode(size_t frames, const std::vector<RawTrack>& tracks, bool localized = false)
{
    reelkit::encoder::VideoInput input;
    input.width = 16;
    input.height = 8;
    for (size_t f = 0; f < frames; ++f) {
        input.frames.emplace_back(16 * 8, static_cast<uint8_t>(f % 7));
        input.palettes.push_back(reelkit::encoder::MakeLevelPalette(7));
    }
    for (const RawTrack& t : tracks) {
        reelkit::encoder::AudioTrackInput audio;
        audio.sampleRate = t.rate;
        audio.format = {t.channels, t.bits};
        audio.frames = t.chunks;
        audio.frames.resize(frames);
        input.tracks[t.index] = audio;
    }
    reelkit::encoder::EncoderOptions options;
    options.frameRateCode = 100;  // 10 frames a second
    options.audioSizesFromFrameZero = localized;
    return reelkit::encoder::EncodeVideo(input, options).file;
}

// Plays to the end, `bytes` per read and an Update after each; answers the
// sound handed out.
Bytes PlayThrough(ReelkitPlayback* p, int bytes, std::vector<int>* shown = nullptr)
{
    Bytes out;
    Bytes buffer(static_cast<size_t>(bytes));
    for (int n = 0; n < 200000 && !ReelkitPlayback_IsFinished(p); ++n) {
        EXPECT_EQ(ReelkitPlayback_ReadAudio(p, buffer.data(), bytes, nullptr), 0);
        out.insert(out.end(), buffer.begin(), buffer.end());
        if (NewPicture(p, 0) && shown != nullptr) {
            shown->push_back(ReelkitPlayback_GetFrame(p));
        }
    }
    EXPECT_EQ(ReelkitPlayback_IsFinished(p), SDL_TRUE);
    return out;
}

ReelkitPlaybackTrack Track(ReelkitPlayback* p, int k)
{
    ReelkitPlaybackTrack t{};
    t.structSize = sizeof t;
    EXPECT_EQ(ReelkitPlayback_GetTrack(p, k, &t), 0);
    return t;
}

void ExpectPrefix(const Bytes& expected, const Bytes& got)
{
    ASSERT_GE(got.size(), expected.size());
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), got.begin());
    EXPECT_TRUE(mismatch.first == expected.end())
        << "first difference at byte " << (mismatch.first - expected.begin()) << " of " << expected.size();
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(expected.size()), got.end(),
                            [](uint8_t b) { return b == 0; }));
}

// Two tracks at different rates stay in step sample for sample whatever a
// read asks for, from a quarter of a sample frame's worth to two seconds
// (SDL_QueueAudio users read a second at a time).
TEST(PlaybackFaultsTest, TracksStayInStepWhateverEachReadAsks)
{
    ClipLayout layout;
    layout.frames = 45;
    layout.fps = 30.0;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    layout.tracks[1] = ClipTrack{48000, 2, 16, 3};
    const Clip clip = MakeClip(layout);
    Bytes expected;
    MixInto(expected, Converted(clip, 0, AUDIO_S16SYS, 2, 48000), AUDIO_S16SYS);
    MixInto(expected, Converted(clip, 1, AUDIO_S16SYS, 2, 48000), AUDIO_S16SYS);
    for (const int bytes : {256, 4096, 192000, 384000}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes a read");
        ReelkitPlaybackOptions options = DeviceOptions(48000, AUDIO_S16SYS, 2);
        options.audioSamples = bytes / 4;  // the largest read
        Playback p = OpenBytes(clip.video.file, &options);
        ASSERT_TRUE(p);
        std::vector<int> shown;
        ExpectPrefix(expected, PlayThrough(p.get(), bytes, &shown));
        EXPECT_EQ(ReelkitPlayback_GetSkippedFrames(p.get()) + static_cast<int64_t>(shown.size()), 45);
    }
}

// SDL_QueueAudio: a second queued at once, and the queue's size given as
// the latency before each Update. No picture goes up before its sound is
// heard, none is skipped, and each goes up within a step of its sound.
TEST(PlaybackFaultsTest, QueuedSoundWithItsLatencyKeepsEveryPictureWithWhatIsHeard)
{
    ClipLayout layout;
    layout.frames = 40;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    const Clip clip = MakeClip(layout);
    ReelkitPlaybackOptions options = DeviceOptions(48000, AUDIO_S16SYS, 2);
    options.audioSamples = 48000;
    Playback p = OpenBytes(clip.video.file, &options);
    ASSERT_TRUE(p);
    constexpr int kFrameBytes = 4;
    constexpr int64_t kStep = 1024;  // sample frames the device plays between two looks
    Bytes second(48000 * kFrameBytes);
    int64_t queued = 0;
    int64_t heard = 0;
    std::vector<std::pair<int, int64_t>> shown;
    for (int n = 0; n < 10000 && !ReelkitPlayback_IsFinished(p.get()); ++n) {
        if (queued < 48000) {
            ASSERT_EQ(ReelkitPlayback_ReadAudio(p.get(), second.data(), static_cast<int>(second.size()), nullptr), 0);
            queued += 48000;
        }
        ASSERT_EQ(ReelkitPlayback_SetAudioLatency(p.get(), static_cast<int>(queued * kFrameBytes)), 0);
        if (NewPicture(p.get(), 0)) {
            shown.emplace_back(ReelkitPlayback_GetFrame(p.get()), heard);
        }
        const int64_t played = std::min(queued, kStep);
        queued -= played;
        heard += played;
    }
    EXPECT_EQ(ReelkitPlayback_GetSkippedFrames(p.get()), 0);
    ASSERT_EQ(shown.size(), 40u);
    for (size_t k = 0; k < shown.size(); ++k) {
        EXPECT_EQ(shown[k].first, static_cast<int>(k));
        const int64_t soundStart = static_cast<int64_t>(k) * clip.frameMicroseconds * 48000 / 1000000;
        EXPECT_GE(shown[k].second + 3, soundStart) << "frame " << k << " went up before its sound was heard";
        EXPECT_LE(shown[k].second, soundStart + kStep + 3) << "frame " << k << " went up late";
    }
}

// A seek to a picture decoded ahead goes up at once and the next sound is
// its own; a seek far ahead is done over several calls, the sound meanwhile
// silence that the clock does not count.
TEST(PlaybackFaultsTest, SeeksAheadAndFarAheadKeepTheSoundAndTheCallsShort)
{
    ClipLayout layout;
    layout.frames = 1100;
    layout.tracks[0] = ClipTrack{11025, 1, 16, 0};
    const Clip clip = MakeClip(layout);
    const ReelkitPlaybackOptions options = DeviceOptions(48000, AUDIO_S16SYS, 1);
    Playback p = OpenBytes(clip.video.file, &options);
    ASSERT_TRUE(p);
    std::vector<int16_t> sound(1024);
    auto read = [&] {
        int got = 0;
        ReelkitPlayback_ReadAudio(p.get(), sound.data(), 2048, &got);
        return got;
    };
    auto levelNear = [&](int frame) {
        return std::abs(sound[200] - FrameLevel(0, static_cast<size_t>(frame))) < 3 * kRipple;
    };
    read();
    ASSERT_TRUE(NewPicture(p.get(), 0));  // frame 0, and Update decodes 0.2 s ahead
    ASSERT_EQ(ReelkitPlayback_SeekFrame(p.get(), 2), 0);
    ASSERT_TRUE(NewPicture(p.get(), 0));
    EXPECT_EQ(ReelkitPlayback_GetFrame(p.get()), 2);
    EXPECT_EQ(read(), 2048);
    EXPECT_TRUE(levelNear(2)) << sound[200];

    ASSERT_EQ(ReelkitPlayback_SeekFrame(p.get(), 1090), 0);
    EXPECT_EQ(ReelkitPlayback_GetPosition(p.get()), 1090 * clip.frameMicroseconds);
    EXPECT_EQ(read(), 0) << "the seek ended within one call";
    int updates = 1;
    while (!NewPicture(p.get(), 0)) {
        ASSERT_LT(++updates, 10);
        EXPECT_EQ(read(), 0);
    }
    EXPECT_EQ(ReelkitPlayback_GetFrame(p.get()), 1090);
    EXPECT_EQ(read(), 2048);
    EXPECT_TRUE(levelNear(1090)) << sound[200];
}

// One unit of a 1000 Hz track needs many frames decoded: none of them is
// dropped, and the first goes up with the first sound.
TEST(PlaybackFaultsTest, PicturesDecodedForTheSoundWaitForTheirTime)
{
    ClipLayout layout;
    layout.width = 16;
    layout.height = 16;
    layout.frames = 30;
    layout.fps = 10.0;
    layout.tracks[0] = ClipTrack{1000, 1, 8, 0};
    const Clip clip = MakeClip(layout);
    const ReelkitPlaybackOptions options = DeviceOptions(8000, AUDIO_U8, 1);
    Playback p = OpenBytes(clip.video.file, &options);
    ASSERT_TRUE(p);
    Bytes buffer(256);
    std::vector<int> shown;
    for (int n = 0; n < 5000 && !ReelkitPlayback_IsFinished(p.get()); ++n) {
        ReelkitPlayback_ReadAudio(p.get(), buffer.data(), 256, nullptr);
        if (NewPicture(p.get(), 0)) {
            shown.push_back(ReelkitPlayback_GetFrame(p.get()));
        }
        if (n == 0) {
            EXPECT_EQ(shown, std::vector<int>{0}) << "no picture with the first sound";
        }
    }
    EXPECT_EQ(ReelkitPlayback_GetSkippedFrames(p.get()), 0);
    ASSERT_EQ(shown.size(), 30u);
    for (size_t k = 0; k < shown.size(); ++k) {
        EXPECT_EQ(shown[k], static_cast<int>(k));
    }
}

// Reads far larger than the object was sized for, with a latency that
// keeps every picture waiting: the slots fill with pictures whose sound is
// not heard yet, and the sound needs a slot to go on. The oldest picture
// gives up its place (counted as skipped) rather than playback stopping.
TEST(PlaybackFaultsTest, ReadsLargerThanPlannedForStillPlayThrough)
{
    ClipLayout layout;
    layout.frames = 30;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    const Clip clip = MakeClip(layout);
    ReelkitPlaybackOptions options = DeviceOptions(48000, AUDIO_S16SYS, 2);
    options.audioSamples = 64;
    Playback p = OpenBytes(clip.video.file, &options);
    ASSERT_TRUE(p);
    ASSERT_EQ(ReelkitPlayback_SetAudioLatency(p.get(), 48000 * 4), 0);
    Bytes second(48000 * 4);
    int reads = 0;
    for (; reads < 100 && !ReelkitPlayback_IsFinished(p.get()); ++reads) {
        ReelkitPlayback_ReadAudio(p.get(), second.data(), static_cast<int>(second.size()), nullptr);
        NewPicture(p.get(), 0);
    }
    EXPECT_EQ(ReelkitPlayback_IsFinished(p.get()), SDL_TRUE) << "stuck after " << reads << " reads";
    EXPECT_GT(ReelkitPlayback_GetSkippedFrames(p.get()), 0);
}

// What the stream holds, from memory and from a file alike: a header alone
// has no frame.
TEST(PlaybackFaultsTest, AFileCutShortIsToldFromTheStreamsSize)
{
    ClipLayout layout;
    layout.frames = 5;
    const Clip clip = MakeClip(layout);
    const Bytes header(clip.video.file.begin(), clip.video.file.begin() + 104);
    Playback fromMemory = OpenBytes(header, nullptr);
    ASSERT_TRUE(fromMemory) << ReelkitPlayback_GetError(nullptr);
    EXPECT_EQ(ReelkitPlayback_GetFirstMissingFrame(fromMemory.get()), 0);
    const std::string path = ::testing::TempDir() + "reelkit-cut-" + std::to_string(getpid()) + ".smk";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(header.data(), 1, header.size(), out);
    std::fclose(out);
    Playback fromFile(ReelkitPlayback_Open(SDL_RWFromFile(path.c_str(), "rb"), 1, nullptr));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(ReelkitPlayback_GetFirstMissingFrame(fromFile.get()), 0);
    std::remove(path.c_str());
}

// Every bad use gets an answer: silence in the buffer, a code, a message.
TEST(PlaybackFaultsTest, BadUseIsAnsweredAndSaid)
{
    Bytes buffer(64, 0xAA);
    SDL_ClearError();
    EXPECT_EQ(ReelkitPlayback_ReadAudio(nullptr, buffer.data(), 64, nullptr), REELKIT_PLAYBACK_INVALID_ARGUMENT);
    EXPECT_EQ(buffer, Bytes(64, 0));
    EXPECT_STRNE(SDL_GetError(), "");
    buffer.assign(64, 0xAA);
    ReelkitPlayback_AudioCallback(nullptr, buffer.data(), 64);
    EXPECT_EQ(buffer, Bytes(64, 0));
    SDL_ClearError();
    EXPECT_EQ(ReelkitPlayback_GetWidth(nullptr), 0);
    EXPECT_STRNE(SDL_GetError(), "");
    EXPECT_EQ(ReelkitPlayback_Update(nullptr, 0, nullptr), REELKIT_PLAYBACK_INVALID_ARGUMENT);
    EXPECT_EQ(ReelkitPlayback_SeekFrame(nullptr, 0), REELKIT_PLAYBACK_INVALID_ARGUMENT);

    ClipLayout layout;
    layout.frames = 3;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    const Clip clip = MakeClip(layout);
    // Tracks the file does not describe, and options that no device has.
    ReelkitPlaybackOptions options = DeviceOptions(48000, AUDIO_S16SYS, 2, 1u << 4);
    EXPECT_FALSE(OpenBytes(clip.video.file, &options));
    EXPECT_STREQ(ReelkitPlayback_GetError(nullptr), "options.tracks names track 4, which the file does not describe");
    options = DeviceOptions(48000, AUDIO_S16SYS, 2, 1u << 7);
    EXPECT_FALSE(OpenBytes(clip.video.file, &options));
    options = DeviceOptions(48000, AUDIO_S16SYS, 2);
    options.structSize = 8;
    EXPECT_FALSE(OpenBytes(clip.video.file, &options));
    EXPECT_STREQ(SDL_GetError(), ReelkitPlayback_GetError(nullptr));

    options = DeviceOptions(48000, AUDIO_S16SYS, 2);
    Playback p = OpenBytes(clip.video.file, &options);
    ASSERT_TRUE(p);
    EXPECT_EQ(ReelkitPlayback_SetTracks(p.get(), 1u << 2), REELKIT_PLAYBACK_INVALID_ARGUMENT);
    EXPECT_EQ(ReelkitPlayback_SetTrackVolume(p.get(), 0, 129), REELKIT_PLAYBACK_INVALID_ARGUMENT);
    EXPECT_EQ(ReelkitPlayback_ReadAudio(p.get(), nullptr, 64, nullptr), REELKIT_PLAYBACK_INVALID_ARGUMENT);
    EXPECT_EQ(ReelkitPlayback_ReadAudio(p.get(), buffer.data(), -1, nullptr), REELKIT_PLAYBACK_INVALID_ARGUMENT);
    ReelkitPlaybackTrack small{};
    small.structSize = 4;
    EXPECT_EQ(ReelkitPlayback_GetTrack(p.get(), 0, &small), REELKIT_PLAYBACK_INVALID_ARGUMENT);
    // "No picture" and "unchanged" are told apart.
    uint8_t rgb[768];
    SDL_bool changed = SDL_TRUE;
    EXPECT_EQ(ReelkitPlayback_GetPalette(p.get(), rgb, &changed), REELKIT_PLAYBACK_NOT_READY);
    EXPECT_EQ(changed, SDL_FALSE);
    ASSERT_TRUE(NewPicture(p.get(), 0));
    EXPECT_EQ(ReelkitPlayback_GetPalette(p.get(), rgb, &changed), 0);
    EXPECT_EQ(changed, SDL_TRUE);
    EXPECT_EQ(ReelkitPlayback_GetPalette(p.get(), rgb, &changed), 0);
    EXPECT_EQ(changed, SDL_FALSE);
}

// The hostile header: 8192 x 8192, 16,777,215 frames, nothing after the
// header. A seek half-way returns at once (every frame past the end is the
// same picture of nothing), and so do the calls after it.
TEST(PlaybackFaultsTest, ASeekOnAHostileHeaderIsBounded)
{
    const std::string path = std::string(REELKIT_HOSTILE_DIR) + "/header-8192x8192-16777215-frames";
    const ReelkitPlaybackOptions options = DeviceOptions(48000, AUDIO_F32SYS, 2);
    Playback p(ReelkitPlayback_Open(SDL_RWFromFile(path.c_str(), "rb"), 1, &options));
    ASSERT_TRUE(p) << ReelkitPlayback_GetError(nullptr);
    EXPECT_EQ(ReelkitPlayback_GetFirstMissingFrame(p.get()), 0);
    ASSERT_EQ(ReelkitPlayback_Seek(p.get(), ReelkitPlayback_GetDuration(p.get()) / 2), 0);
    Bytes sound(4096);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(ReelkitPlayback_Update(p.get(), n * 100000, nullptr), 0);
        EXPECT_EQ(ReelkitPlayback_ReadAudio(p.get(), sound.data(), 4096, nullptr), 0);
    }
    EXPECT_GE(ReelkitPlayback_GetFrame(p.get()), 0);
    EXPECT_LE(ReelkitPlayback_GetPosition(p.get()), ReelkitPlayback_GetDuration(p.get()));
}

// Header words that no picture has are refused rather than told as negative
// facts.
TEST(PlaybackFaultsTest, AHeaderWordPastAnIntIsRefused)
{
    Bytes file = {'S', 'M', 'K', '2', 0x40, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0};
    Playback p = OpenBytes(file, nullptr);
    EXPECT_FALSE(p);
    EXPECT_STRNE(ReelkitPlayback_GetError(nullptr), "");
}

// Tracks the device cannot take are left unheard with the reason, and the
// video plays with the others.
TEST(PlaybackFaultsTest, OddTracksAreLeftUnheardAndTheVideoPlays)
{
    const Bytes tenth(2 * 2205, 0);  // a tenth of a second at 22050 Hz
    struct Case {
        const char* what;
        RawTrack odd;
        bool zeroRateWord;
        ReelkitPlaybackTrackStatus status;
    };
    const Case cases[] = {
        {"a rate of 16.7 MHz", RawTrack{1, 0xFFFFFF, 1, 16, {Bytes(4096, 0)}}, false, REELKIT_TRACK_BAD_RATE},
        {"1 Hz with a 1 MiB chunk", RawTrack{1, 1, 1, 8, {Bytes(1u << 20, 0x80)}}, false, REELKIT_TRACK_BAD_RATE},
        {"a rate word of 0 with a chunk", RawTrack{1, 22050, 1, 16, {tenth}}, true, REELKIT_TRACK_NOT_IN_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = Encode(3, {RawTrack{0, 22050, 1, 16, {tenth, tenth, tenth}}, c.odd});
        if (c.zeroRateWord) {
            // Track 1's rate word: the flags stay, the rate goes.
            file[72 + 4] = file[72 + 5] = file[72 + 6] = 0;
        }
        const ReelkitPlaybackOptions options = DeviceOptions(22050, AUDIO_S16SYS, 2);
        Playback p = OpenBytes(file, &options);
        ASSERT_TRUE(p) << ReelkitPlayback_GetError(nullptr);
        EXPECT_EQ(ReelkitPlayback_HasSound(p.get()), SDL_TRUE);
        EXPECT_EQ(Track(p.get(), 0).status, REELKIT_TRACK_PLAYABLE);
        const ReelkitPlaybackTrack odd = Track(p.get(), 1);
        EXPECT_EQ(odd.status, c.status);
        EXPECT_EQ(odd.heard, SDL_FALSE);
        EXPECT_EQ(odd.carriesSound, c.zeroRateWord ? SDL_FALSE : SDL_TRUE);
        PlayThrough(p.get(), 8192);
    }
}

// In the playback object a chunk longer than frame 0's is played whole, and
// a track whose first chunk comes after frame 0 is heard from there on.
TEST(PlaybackFaultsTest, AllTheSoundTheFileHasIsPlayed)
{
    auto level = [](size_t samples, int16_t value) {
        Bytes pcm(2 * samples);
        for (size_t i = 0; i < samples; ++i) {
            pcm[2 * i] = static_cast<uint8_t>(value & 0xFF);
            pcm[2 * i + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
        }
        return pcm;
    };
    // Both shapes of localized files. Track 0: frame 0's chunk (which the
    // header's size word gives) holds 100 samples, frame 1's 4410.
    const RawTrack longer{0, 22050, 1, 16, {level(100, 1000), level(4410, 2000), level(2205, 3000)}};
    // Track 1: the first chunk comes in frame 2.
    const RawTrack late{1, 22050, 1, 16, {Bytes(), Bytes(), level(2205, 8000)}};
    const Bytes file = Encode(3, {longer, late}, /*localized=*/true);
    ASSERT_EQ(file[24] | file[25] << 8 | file[28] | file[29] << 8, 200);  // the header's words: 200, 0
    for (const Uint32 heard : {1u << 0, 1u << 1}) {
        SCOPED_TRACE("track " + std::to_string(heard == 1 ? 0 : 1));
        ReelkitPlaybackOptions options = DeviceOptions(22050, AUDIO_S16SYS, 1, heard);
        Playback p = OpenBytes(file, &options);
        ASSERT_TRUE(p);
        EXPECT_EQ(Track(p.get(), 1).status, REELKIT_TRACK_PLAYABLE);
        // Update first: the audio thread leaves growing a buffer to it (and
        // hands out silence that does not count until then).
        ASSERT_TRUE(NewPicture(p.get(), 0));
        const Bytes out = PlayThrough(p.get(), 4096);
        std::vector<int16_t> samples(out.size() / 2);
        std::memcpy(samples.data(), out.data(), samples.size() * 2);
        ASSERT_GE(samples.size(), 6615u);
        if (heard == 1) {
            EXPECT_EQ(samples[50], 1000);
            EXPECT_EQ(samples[4000], 2000);  // inside frame 1's long chunk
            EXPECT_EQ(samples[4409], 2000);
            EXPECT_EQ(samples[5000], 3000);
        } else {
            EXPECT_EQ(samples[4000], 0);
            EXPECT_EQ(samples[4410 + 1000], 8000);
        }
    }
}

// The choices that may change while playing.
TEST(PlaybackFaultsTest, ChoicesChangeWhilePlaying)
{
    EXPECT_EQ(ReelkitPlayback_GetVersion(), REELKIT_COMPILEDVERSION);
    EXPECT_TRUE(REELKIT_VERSION_ATLEAST(1, 0, 0));
    ClipLayout layout;
    layout.frames = 20;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    layout.tracks[1] = ClipTrack{22050, 1, 16, 5};
    const Clip clip = MakeClip(layout);
    const Bytes track0 = Converted(clip, 0, AUDIO_S16SYS, 1, 22050);
    const Bytes track1 = Converted(clip, 1, AUDIO_S16SYS, 1, 22050);
    const ReelkitPlaybackOptions options = DeviceOptions(22050, AUDIO_S16SYS, 1, 1u << 0);
    // The stream stays the caller's: still open after the object is gone.
    SDL_RWops* src = SDL_RWFromConstMem(clip.video.file.data(), static_cast<int>(clip.video.file.size()));
    Playback p(ReelkitPlayback_Open(src, 0, &options));
    ASSERT_TRUE(p);
    Bytes sound(2000);
    auto read = [&] {
        EXPECT_EQ(ReelkitPlayback_ReadAudio(p.get(), sound.data(), 2000, nullptr), 0);
        return sound;
    };
    size_t at = 0;
    auto expect = [&](const Bytes& got, const Bytes& from, int volume) {
        for (size_t i = 0; i + 1 < got.size(); i += 2) {
            int16_t a = 0;
            int16_t b = 0;
            std::memcpy(&a, &got[i], 2);
            std::memcpy(&b, &from[at + i], 2);
            ASSERT_EQ(a, b * volume / SDL_MIX_MAXVOLUME) << "byte " << at + i;
        }
    };
    expect(read(), track0, 128);
    at += 2000;
    ASSERT_EQ(ReelkitPlayback_SetTracks(p.get(), 1u << 1), 0);  // the other track, in step
    expect(read(), track1, 128);
    at += 2000;
    ASSERT_EQ(ReelkitPlayback_SetTrackVolume(p.get(), 1, 0), 0);
    expect(read(), track1, 0);
    at += 2000;
    ASSERT_EQ(ReelkitPlayback_SetPaused(p.get(), SDL_TRUE), 0);
    const int64_t position = ReelkitPlayback_GetPosition(p.get());
    expect(read(), track1, 0);  // silence, and the clock stands
    EXPECT_EQ(ReelkitPlayback_GetPosition(p.get()), position);
    ASSERT_EQ(ReelkitPlayback_SetPaused(p.get(), SDL_FALSE), 0);
    ASSERT_EQ(ReelkitPlayback_SetTrackVolume(p.get(), 1, SDL_MIX_MAXVOLUME), 0);
    expect(read(), track1, 128);
    ASSERT_EQ(ReelkitPlayback_SetLoop(p.get(), SDL_TRUE), 0);
    for (int n = 0; n < 400; ++n) {
        read();
        NewPicture(p.get(), 0);
    }
    EXPECT_EQ(ReelkitPlayback_IsFinished(p.get()), SDL_FALSE);
    p.reset();
    EXPECT_EQ(SDL_RWseek(src, 0, RW_SEEK_SET), 0);
    SDL_RWclose(src);
}

}  // namespace
