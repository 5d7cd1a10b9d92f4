// SPDX-License-Identifier: Zlib
// Sync measured, not assumed: the playback object feeds SDL's disk audio
// driver, and what the driver wrote is compared with the tracks converted
// and mixed here, and with the time each picture went on screen. Time comes
// from the sound the device takes: the device's thread and the picture loop
// take turns buffer by buffer, so nothing depends on the machine's speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "posix_names.h"

#include <SDL.h>
#include <reelkit/playback.h>

#include "playback_clips.h"

using namespace reelkit::testkit;

namespace {

constexpr int kDeviceRate = 48000;
constexpr int kBufferFrames = 1024;  // sample frames per device buffer

struct Presented {
    int frame = 0;
    uint64_t sample = 0;        // device sample frames handed out when it went on screen
    uint64_t stretchStart = 0;  // where the stretch it belongs to began (opening or a seek)
    uint64_t inStretch = 0;     // frame times from the stretch's start
    int stretchFrame = 0;       // the frame the stretch began with
};

struct Seek {
    size_t afterPresentation;  // seek once this many pictures have been shown
    int64_t time;
};

struct DeviceRun {
    Bytes output;  // what the disk driver wrote
    std::vector<Presented> shown;
    int64_t skipped = 0;
};

// The device thread and the picture loop in turns: a callback hands out one
// buffer, then the loop updates once, then the next callback runs.
class Lockstep {
public:
    explicit Lockstep(ReelkitPlayback* p) : playback_(p) {}

    static void SDLCALL Callback(void* userdata, Uint8* stream, int length)
    {
        Lockstep& self = *static_cast<Lockstep*>(userdata);
        std::unique_lock<std::mutex> lock(self.mutex_);
        self.turn_.wait(lock, [&] { return !self.loopsTurn_ || self.stop_; });
        self.written_ += static_cast<uint64_t>(length);
        if (self.stop_) {
            std::memset(stream, 0, static_cast<size_t>(length));
            return;
        }
        ReelkitPlayback_ReadAudio(self.playback_, stream, length, nullptr);
        self.handedOut_ += static_cast<uint64_t>(length);
        self.loopsTurn_ = true;
        self.turn_.notify_all();
    }

    // Waits for a buffer to be handed out; answers the bytes handed out so far.
    uint64_t WaitForBuffer()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_.wait(lock, [&] { return loopsTurn_; });
        return handedOut_;
    }
    void Done()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loopsTurn_ = false;
        turn_.notify_all();
    }
    // Bytes the callback gave the device, from the first call on.
    uint64_t Written()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    void Stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        turn_.notify_all();
    }

private:
    ReelkitPlayback* playback_;
    std::mutex mutex_;
    std::condition_variable turn_;
    bool loopsTurn_ = false;
    bool stop_ = false;
    uint64_t handedOut_ = 0;
    uint64_t written_ = 0;
};

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Other tests, and other builds' tests, may play at the same time.
        path_ = ::testing::TempDir() + "reelkit-playback-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);  // the turns set the pace
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }
    void TearDown() override
    {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        std::remove(path_.c_str());
    }

    // Plays the clip to its end (or for `buffers` device buffers when looping)
    // on the disk driver, with seeks at the given points.
    DeviceRun Play(const Clip& clip, ReelkitPlaybackOptions options, const std::vector<Seek>& seeks = {},
                   size_t buffers = 0)
    {
        DeviceRun run;
        const Bytes& file = clip.video.file;
        ReelkitPlayback* p =
            ReelkitPlayback_Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, &options);
        EXPECT_NE(p, nullptr) << ReelkitPlayback_GetError(nullptr);
        if (p == nullptr) {
            return run;
        }
        Lockstep lockstep(p);
        SDL_AudioSpec wanted{};
        wanted.freq = options.audioRate;
        wanted.format = options.audioFormat;
        wanted.channels = static_cast<Uint8>(options.audioChannels);
        wanted.samples = kBufferFrames;
        wanted.callback = Lockstep::Callback;
        wanted.userdata = &lockstep;
        const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
        EXPECT_NE(device, 0u) << SDL_GetError();
        if (device == 0) {
            ReelkitPlayback_Close(p);
            return run;
        }
        const uint64_t frameBytes =
            static_cast<uint64_t>(options.audioChannels) * (SDL_AUDIO_BITSIZE(options.audioFormat) / 8);
        SDL_PauseAudioDevice(device, 0);
        size_t nextSeek = 0;
        uint64_t stretchStart = 0;
        uint64_t inStretch = 0;
        int stretchFrame = 0;
        for (size_t b = 0; buffers == 0 || b < buffers; ++b) {
            const uint64_t handed = lockstep.WaitForBuffer() / frameBytes;
            if (NewPicture(p, 0)) {
                const int frame = ReelkitPlayback_GetFrame(p);
                if (inStretch == 0) {
                    stretchFrame = frame;
                }
                run.shown.push_back({frame, handed, stretchStart, inStretch++, stretchFrame});
            }
            if (nextSeek < seeks.size() && run.shown.size() == seeks[nextSeek].afterPresentation) {
                EXPECT_EQ(ReelkitPlayback_Seek(p, seeks[nextSeek].time), 0);
                ++nextSeek;
                stretchStart = handed;
                inStretch = 0;
            }
            const bool finished = ReelkitPlayback_IsFinished(p) == SDL_TRUE;
            lockstep.Done();
            if (finished || b > 100000) {
                break;
            }
        }
        lockstep.Stop();
        SDL_CloseAudioDevice(device);
        run.skipped = ReelkitPlayback_GetSkippedFrames(p);
        ReelkitPlayback_Close(p);
        std::ifstream in(path_, std::ios::binary);
        run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Until it was unpaused the device wrote silence of its own.
        const uint64_t written = lockstep.Written();
        EXPECT_GE(run.output.size(), written);
        run.output.erase(run.output.begin(),
                         run.output.begin() + static_cast<std::ptrdiff_t>(
                                                  run.output.size() - std::min<uint64_t>(written, run.output.size())));
        return run;
    }

    std::string path_;
};

TEST_F(SyncTest, TheDeviceGetsTheChosenTracksMixedSampleForSample)
{
    ClipLayout layout;
    layout.frames = 45;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    layout.tracks[3] = ClipTrack{11025, 2, 8, 5};
    const Clip clip = MakeClip(layout);
    struct Case {
        SDL_AudioFormat format;
        int channels;
        unsigned tracks;
        std::vector<size_t> heard;
    };
    const Case cases[] = {
        {AUDIO_S16SYS, 2, REELKIT_PLAYBACK_ALL_TRACKS, {0, 3}},  // every track that carries sound
        {AUDIO_S16SYS, 2, 1u << 3, {3}},                         // one chosen track
        {AUDIO_F32SYS, 1, 0x9, {0, 3}},                          // float, downmixed to mono
        {AUDIO_S16SYS, 1, 1u << 0, {0}},                         // the file's own channel count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", channels " + std::to_string(c.channels) + ", tracks " +
                     std::to_string(c.tracks));
        Bytes expected;
        for (size_t t : c.heard) {
            const Bytes converted = Converted(clip, t, c.format, c.channels, kDeviceRate);
            // Every sample frame of the track, to the last, at the device's rate.
            const ClipTrack& track = *clip.tracks[t];
            size_t inputBytes = 0;
            for (const Bytes& chunk : clip.chunks[t]) {
                inputBytes += chunk.size();
            }
            const size_t deviceFrameBytes = size_t(c.channels) * (SDL_AUDIO_BITSIZE(c.format) / 8);
            EXPECT_EQ(converted.size() / deviceFrameBytes,
                      inputBytes / (track.channels * track.bits / 8) * kDeviceRate / track.rate);
            MixInto(expected, converted, c.format);
        }
        const DeviceRun run = Play(clip, DeviceOptions(kDeviceRate, c.format, c.channels, c.tracks));
        ASSERT_GE(run.output.size(), expected.size());
        ASSERT_GT(expected.size(), 100000u);
        const auto mismatch = std::mismatch(expected.begin(), expected.end(), run.output.begin());
        EXPECT_TRUE(mismatch.first == expected.end())
            << "first difference at byte " << (mismatch.first - expected.begin()) << " of " << expected.size();
        // After the sound, silence while the last picture's time runs out.
        EXPECT_TRUE(std::all_of(run.output.begin() + static_cast<std::ptrdiff_t>(expected.size()), run.output.end(),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(run.shown.size(), 45u);
    }
}

// Where a picture's sound belongs on the device's timeline: where its
// stretch began, plus the sound of the frames before it in the stretch (the
// clip's chunks of track 0, looping round, and a frame's time of silence
// where a frame has none), converted to the device's rate.
int64_t NominalStart(const Clip& clip, const Presented& shown)
{
    const std::vector<Bytes>& chunks = clip.chunks[0];
    const ClipTrack& track = *clip.tracks[0];
    uint64_t samples = 0;
    for (uint64_t j = 0; j < shown.inStretch; ++j) {
        const Bytes& chunk = chunks[(static_cast<size_t>(shown.stretchFrame) + j) % chunks.size()];
        samples += chunk.size() / (track.bits / 8) / track.channels;
        if (chunk.empty()) {
            // A frame without a chunk lasts its time in silence.
            const double end =
                static_cast<double>(j + 1) * static_cast<double>(clip.frameMicroseconds) * track.rate / 1e6;
            samples = std::max(samples, static_cast<uint64_t>(end));
        }
    }
    return static_cast<int64_t>(shown.stretchStart + samples * kDeviceRate / track.rate);
}

// Where the sound of a presented picture begins in the device output: near
// the expected place, the first stretch that holds the picture's own level,
// traced back to where the step into it crosses the midway level.
int64_t SoundStart(const std::vector<int16_t>& samples, const Clip& clip, const Presented& shown)
{
    const int64_t nominal = NominalStart(clip, shown);
    const int level = FrameLevel(0, static_cast<size_t>(shown.frame));
    const int64_t frames = static_cast<int64_t>(samples.size() / 2);
    const int64_t from = std::max<int64_t>(static_cast<int64_t>(shown.stretchStart), nominal - 2 * kBufferFrames);
    auto at = [&](int64_t j) { return static_cast<int>(samples[size_t(2 * j)]); };
    for (int64_t j = from; j < std::min(frames - 16, nominal + 2 * kBufferFrames); ++j) {
        bool holds = true;
        for (int64_t i = 0; i < 16 && holds; ++i) {
            holds = std::abs(at(j + i) - level) <= 3 * kRipple;
        }
        if (!holds) {
            continue;
        }
        if (j - 64 < from) {
            return j;
        }
        const int before = at(j - 64);
        const int mid = (before + level) / 2;
        while (j > from && (at(j - 1) - mid) * (level - mid) > 0) {
            --j;
        }
        return j;
    }
    return -1;
}

// Each picture goes on screen within a buffer of its sound, and the sound
// itself stays on the frames' timeline: a sound that slowly ran ahead or
// behind would be within a buffer for a long while before it was not.
void ExpectPicturesWithTheirSound(const DeviceRun& run, const Clip& clip, size_t gapFrom = 0, size_t gapTo = 0)
{
    std::vector<int16_t> samples(run.output.size() / 2);
    std::memcpy(samples.data(), run.output.data(), samples.size() * 2);
    for (const Presented& shown : run.shown) {
        if (static_cast<size_t>(shown.frame) >= gapFrom && static_cast<size_t>(shown.frame) < gapTo) {
            continue;  // silence
        }
        const int64_t start = SoundStart(samples, clip, shown);
        ASSERT_GE(start, 0) << "no sound of frame " << shown.frame << " near sample " << shown.sample;
        const int64_t offset = static_cast<int64_t>(shown.sample) - start;
        ASSERT_LE(std::abs(offset), kBufferFrames)
            << "frame " << shown.frame << " shown at " << shown.sample << ", its sound at " << start;
        // Two samples at 22050 Hz, and one of rounding.
        ASSERT_LE(std::abs(start - NominalStart(clip, shown)), 5)
            << "the sound of frame " << shown.frame << " begins at " << start << " instead of "
            << NominalStart(clip, shown);
    }
}

TEST_F(SyncTest, PicturesStayWithinOneBufferOfTheirSoundForAMinuteAtAnotherRate)
{
    ClipLayout layout;
    layout.frames = 900;  // a minute at 15 frames per second
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    const Clip clip = MakeClip(layout);
    const DeviceRun run = Play(clip, DeviceOptions(kDeviceRate, AUDIO_S16SYS, 2));
    ASSERT_EQ(run.shown.size(), 900u);
    for (size_t k = 0; k < run.shown.size(); ++k) {
        ASSERT_EQ(run.shown[k].frame, static_cast<int>(k));
    }
    EXPECT_EQ(run.skipped, 0);
    ExpectPicturesWithTheirSound(run, clip);
}

TEST_F(SyncTest, SeeksAndLoopsKeepPicturesWithTheirSound)
{
    ClipLayout layout;
    layout.frames = 150;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    const Clip clip = MakeClip(layout);
    const int64_t d = clip.frameMicroseconds;
    // Forward within the pass, back to the start, into the last frames so
    // that the loop comes soon, and back again in the second pass.
    const std::vector<Seek> seeks = {{20, 100 * d + d / 2}, {60, 3 * d}, {90, 145 * d}, {200, 40 * d}};
    const DeviceRun run =
        Play(clip, DeviceOptions(kDeviceRate, AUDIO_S16SYS, 2, REELKIT_PLAYBACK_ALL_TRACKS, true), seeks, 2400);
    ASSERT_GT(run.shown.size(), 400u);
    EXPECT_EQ(run.shown[20].frame, 100);
    EXPECT_EQ(run.shown[60].frame, 3);
    EXPECT_EQ(run.shown[90].frame, 145);
    EXPECT_EQ(run.shown[95].frame, 0);  // the loop
    EXPECT_EQ(run.shown[200].frame, 40);
    EXPECT_EQ(run.skipped, 0);
    ExpectPicturesWithTheirSound(run, clip);
}

// A track whose chunks stop for a while: what comes after the gap plays at
// its own time, not as soon as the last chunk before the gap has played.
TEST_F(SyncTest, SoundAfterAGapInATrackPlaysAtItsOwnTime)
{
    ClipLayout layout;
    layout.frames = 120;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0, 40, 70};
    const Clip clip = MakeClip(layout);
    const DeviceRun run = Play(clip, DeviceOptions(kDeviceRate, AUDIO_S16SYS, 2));
    ASSERT_EQ(run.shown.size(), 120u);
    ExpectPicturesWithTheirSound(run, clip, 40, 70);
}

// Chunks a little longer or shorter than their frames: each picture still
// goes up with its own sound, and the sound never piles up ahead.
TEST_F(SyncTest, PicturesFollowTheirOwnSoundWhereChunksAreLongerOrShorterThanFrames)
{
    for (const double stretch : {1.01, 0.99}) {
        SCOPED_TRACE("sound " + std::to_string(stretch) + " times as long as the pictures");
        ClipLayout layout;
        layout.frames = 300;  // twenty seconds: 1 % is 200 ms
        layout.tracks[0] = ClipTrack{22050, 1, 16, 0, 0, 0, stretch};
        const Clip clip = MakeClip(layout);
        const DeviceRun run = Play(clip, DeviceOptions(kDeviceRate, AUDIO_S16SYS, 2));
        ASSERT_EQ(run.shown.size(), 300u);
        EXPECT_EQ(run.skipped, 0);
        ExpectPicturesWithTheirSound(run, clip);
    }
}

}  // namespace
