// SPDX-License-Identifier: Zlib
// The call patterns a game uses, as a table: read sizes from 64 sample
// frames to two seconds, a device's callback and SDL_QueueAudio's queue,
// latency given or not, one to seven tracks at several pairs of rates, seeks
// while decoding ahead, loops, large pictures with short frame times. The
// "device" is this loop: it reads, says what waits after the object, lets
// the object update, and plays a step of what is queued; time is the sound
// it has played, never the wall clock.
//
// Checked for each: the heard tracks mixed equal the tracks converted and
// mixed here sample for sample, so every track is where every other is (the
// runs without seeks or loops); every picture goes up within a step of its
// own sound being heard, or within a read of it being handed out when no
// latency is given; no picture is skipped, and the pictures come in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <reelkit/playback.h>

#include "playback_clips.h"

using namespace reelkit::testkit;

namespace {

struct SeekAt {
    size_t afterShown;
    int frame;
};

struct Case {
    const char* name;
    std::vector<ClipTrack> tracks;  // tracks 0, 1, ...
    int deviceRate = 48000;
    SDL_AudioFormat format = AUDIO_S16SYS;
    int channels = 2;
    int64_t read = 1024;  // sample frames a read asks for
    int64_t queue = 1;    // reads go on while less than this waits
    int64_t step = 256;   // sample frames played between two updates
    bool latency = true;  // the sound waiting is given to the object
    uint32_t width = 16;
    uint32_t height = 8;
    double fps = 15.0;
    size_t frames = 30;
    std::vector<SeekAt> seeks;
    bool loop = false;
    size_t showMost = 0;  // with a loop: stop after this many pictures
};

struct Shown {
    int frame;
    int64_t ear;   // sample frames of the output played when it went up
    bool stretch;  // the first after opening or a seek
};

struct Outcome {
    Bytes output;
    std::vector<Shown> shown;
    int64_t skipped = 0;
};

Outcome Play(const Case& c, const Clip& clip, Uint32 heard)
{
    Outcome run;
    ReelkitPlaybackOptions options = DeviceOptions(c.deviceRate, c.format, c.channels, heard, c.loop);
    options.audioSamples = static_cast<int>(c.read);
    const Bytes& file = clip.video.file;
    ReelkitPlayback* p =
        ReelkitPlayback_Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, &options);
    EXPECT_NE(p, nullptr) << ReelkitPlayback_GetError(nullptr);
    if (p == nullptr) {
        return run;
    }
    const int64_t frameBytes = c.channels * static_cast<int64_t>(SDL_AUDIO_BITSIZE(c.format) / 8);
    Bytes piece(static_cast<size_t>(c.read * frameBytes));
    int64_t queued = 0;
    int64_t played = 0;
    size_t nextSeek = 0;
    bool stretch = true;
    const size_t most = c.showMost > 0 ? c.showMost : 100000;
    for (int n = 0; n < 1000000 && !ReelkitPlayback_IsFinished(p) && run.shown.size() < most; ++n) {
        while (queued < c.queue) {
            EXPECT_EQ(ReelkitPlayback_ReadAudio(p, piece.data(), static_cast<int>(piece.size()), nullptr), 0);
            run.output.insert(run.output.end(), piece.begin(), piece.end());
            queued += c.read;
        }
        ReelkitPlayback_SetAudioLatency(p, c.latency ? static_cast<int>(queued * frameBytes) : 0);
        if (NewPicture(p, 0)) {
            run.shown.push_back({ReelkitPlayback_GetFrame(p), played, stretch});
            stretch = false;
            if (nextSeek < c.seeks.size() && run.shown.size() == c.seeks[nextSeek].afterShown) {
                EXPECT_EQ(ReelkitPlayback_SeekFrame(p, c.seeks[nextSeek].frame), 0);
                ++nextSeek;
                stretch = true;
            }
        }
        const int64_t step = std::min(queued, c.step);
        queued -= step;
        played += step;
    }
    run.skipped = ReelkitPlayback_GetSkippedFrames(p);
    ReelkitPlayback_Close(p);
    return run;
}

// Channel 0 of the output as 16-bit levels.
std::vector<int> Levels(const Bytes& output, const Case& c)
{
    const size_t frameBytes = size_t(c.channels) * (SDL_AUDIO_BITSIZE(c.format) / 8);
    std::vector<int> levels(output.size() / frameBytes);
    for (size_t j = 0; j < levels.size(); ++j) {
        if (c.format == AUDIO_F32SYS) {
            float f = 0;
            std::memcpy(&f, &output[j * frameBytes], 4);
            levels[j] = static_cast<int>(std::lround(f * 32768.0f));
        } else {
            int16_t s = 0;
            std::memcpy(&s, &output[j * frameBytes], 2);
            levels[j] = s;
        }
    }
    return levels;
}

// Where frame `frame`'s own sound begins in the output, searched from
// `from` on: the first stretch that holds its level, traced back to where
// the step into it crosses the midway level.
int64_t SoundStart(const std::vector<int>& levels, int frame, int64_t from)
{
    const int level = FrameLevel(0, static_cast<size_t>(frame));
    const int64_t n = static_cast<int64_t>(levels.size());
    for (int64_t j = std::max<int64_t>(from, 0); j + 16 < n; ++j) {
        bool holds = true;
        for (int64_t i = 0; i < 16 && holds; ++i) {
            holds = std::abs(levels[size_t(j + i)] - level) <= 3 * kRipple + 300;
        }
        if (!holds) {
            continue;
        }
        if (j - 64 < from) {
            return j;
        }
        const int mid = (levels[size_t(j - 64)] + level) / 2;
        while (j > from && (levels[size_t(j - 1)] - mid) * (level - mid) > 0) {
            --j;
        }
        return j;
    }
    return -1;
}

std::vector<Case> Cases()
{
    const ClipTrack t22{22050, 1, 16, 0};
    std::vector<Case> cases;
    {
        Case c;
        c.name = "callback of 256, 22050 on 48000";
        c.tracks = {t22};
        c.read = 256;
        c.step = 128;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "reads of 64 sample frames (256 bytes), two tracks";
        c.tracks = {t22, ClipTrack{44100, 2, 16, 3}};
        c.read = 64;
        c.step = 64;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "callback of 1024 without latency, 22050 and 11025 on 44100";
        c.tracks = {t22, ClipTrack{11025, 2, 8, 5}};
        c.deviceRate = 44100;
        c.read = 1024;
        c.step = 256;
        c.latency = false;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "callback of 4096, three tracks on 48000 floats";
        c.tracks = {ClipTrack{44100, 1, 16, 0}, t22, ClipTrack{48000, 2, 16, 9}};
        c.format = AUDIO_F32SYS;
        c.read = 4096;
        c.step = 512;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "callback of 8192, seven tracks";
        c.tracks = {ClipTrack{22050, 1, 16, 0}, ClipTrack{11025, 1, 8, 1}, ClipTrack{44100, 2, 16, 2},
                    ClipTrack{48000, 1, 16, 3}, ClipTrack{22050, 2, 8, 4}, ClipTrack{32000, 1, 16, 5},
                    ClipTrack{16000, 2, 16, 6}};
        c.read = 8192;
        c.step = 1024;
        c.frames = 20;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "queue of a second, read a second at a time, 22050 and 48000 at 30 fps";
        c.tracks = {t22, ClipTrack{48000, 2, 16, 7}};
        c.fps = 30.0;
        c.frames = 60;
        c.read = 48000;
        c.queue = 48000;
        c.step = 1024;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "queue of two seconds, read two seconds at a time, 44100 on 48000";
        c.tracks = {ClipTrack{44100, 1, 16, 0}};
        c.frames = 45;
        c.read = 96000;
        c.queue = 96000;
        c.step = 2048;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "seeks while decoding ahead: two ahead, far ahead, back";
        c.tracks = {t22};
        c.frames = 60;
        c.read = 1024;
        c.step = 256;
        c.seeks = {{5, 6}, {10, 40}, {16, 3}};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "a loop through a queue";
        c.tracks = {t22};
        c.frames = 20;
        c.read = 2048;
        c.queue = 4096;
        c.step = 512;
        c.loop = true;
        c.showMost = 50;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "large pictures at 60 frames a second";
        c.tracks = {t22};
        c.width = 640;
        c.height = 480;
        c.fps = 60.0;
        c.frames = 60;
        c.read = 1024;
        c.step = 256;
        cases.push_back(c);
    }
    return cases;
}

TEST(PlaybackMatrixTest, EveryCallPatternKeepsPicturesTracksAndSoundTogether)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ClipLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        layout.fps = c.fps;
        layout.frames = c.frames;
        for (size_t t = 0; t < c.tracks.size(); ++t) {
            layout.tracks[t] = c.tracks[t];
        }
        const Clip clip = MakeClip(layout);

        if (c.seeks.empty() && !c.loop) {
            Bytes expected;
            for (size_t t = 0; t < c.tracks.size(); ++t) {
                MixInto(expected, Converted(clip, t, c.format, c.channels, c.deviceRate), c.format);
            }
            const Outcome all = Play(c, clip, REELKIT_PLAYBACK_ALL_TRACKS);
            ASSERT_GE(all.output.size(), expected.size());
            const auto mismatch = std::mismatch(expected.begin(), expected.end(), all.output.begin());
            EXPECT_TRUE(mismatch.first == expected.end())
                << "the mix differs at byte " << (mismatch.first - expected.begin()) << " of " << expected.size();
        }

        const Outcome run = Play(c, clip, 1u << 0);
        EXPECT_EQ(run.skipped, 0);
        const std::vector<int> levels = Levels(run.output, c);
        const int64_t frameFrames = clip.frameMicroseconds * c.deviceRate / 1000000;
        const int64_t early = c.latency ? 5 : c.read + 5;
        int64_t from = 0;
        for (size_t k = 0; k < run.shown.size(); ++k) {
            const Shown& s = run.shown[k];
            if (k > 0 && !s.stretch) {
                const int previous = run.shown[k - 1].frame;
                ASSERT_EQ(s.frame, (previous + 1) % static_cast<int>(c.frames)) << "after frame " << previous;
            }
            if (s.stretch) {
                // After a seek its sound follows the sound already queued.
                from = std::max<int64_t>(0, s.ear - c.step);
            }
            const int64_t start = SoundStart(levels, s.frame, from);
            ASSERT_GE(start, 0) << "no sound of frame " << s.frame << " after sample " << from;
            EXPECT_GE(s.ear, start - early) << "frame " << s.frame << " went up before its sound";
            EXPECT_LE(s.ear, start + c.step + 5) << "frame " << s.frame << " went up after its sound";
            from = start + frameFrames / 2;
        }
        if (!c.loop) {
            size_t expectedShown = c.frames;
            int last = 0;
            for (const SeekAt& seek : c.seeks) {
                expectedShown += static_cast<size_t>(c.frames) - static_cast<size_t>(seek.frame);
                expectedShown -=
                    static_cast<size_t>(c.frames) - static_cast<size_t>(run.shown[seek.afterShown - 1].frame + 1);
                last = seek.frame;
            }
            (void)last;
            EXPECT_EQ(run.shown.size(), expectedShown);
        } else {
            EXPECT_EQ(run.shown.size(), c.showMost);
        }
    }
}

}  // namespace
