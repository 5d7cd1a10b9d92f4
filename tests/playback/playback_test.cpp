// SPDX-License-Identifier: Zlib
// The playback object: what it tells of a file, pictures in every pixel
// format, the caller's clock, seeking, looping and the mixed sound.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <reelkit/playback.h>

#include "playback_clips.h"

using namespace reelkit::testkit;

namespace {

struct Closer {
    void operator()(ReelkitPlayback* p) const { ReelkitPlayback_Close(p); }
};
using Playback = std::unique_ptr<ReelkitPlayback, Closer>;

// The stream reads the clip's bytes in place; the clip outlives it.
Playback Open(const Clip& clip, const ReelkitPlaybackOptions* options = nullptr)
{
    const Bytes& file = clip.video.file;
    return Playback(ReelkitPlayback_Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), options));
}

Bytes Picture(ReelkitPlayback* p)
{
    const int w = ReelkitPlayback_GetWidth(p);
    const int h = ReelkitPlayback_GetHeight(p);
    Bytes rows(size_t(w) * h);
    EXPECT_EQ(ReelkitPlayback_GetPicture(p, rows.data(), w, SDL_PIXELFORMAT_INDEX8), 0);
    return rows;
}

TEST(PlaybackTest, TellsWhatTheFileHolds)
{
    ClipSpec spec;
    spec.frames = 12;
    spec.ringFrame = true;
    spec.tracks[0] = ClipTrack{22050, 1, 16, 0};
    spec.tracks[2] = ClipTrack{11025, 2, 8, 1};
    const Clip clip = MakeClip(spec);
    ReelkitPlaybackOptions options{};
    options.audioRate = 48000;
    options.audioFormat = AUDIO_S16SYS;
    options.audioChannels = 2;
    options.tracks = 1u << 2;
    Playback p = Open(clip, &options);
    ASSERT_TRUE(p) << ReelkitPlayback_GetError(nullptr);
    EXPECT_EQ(ReelkitPlayback_GetWidth(p.get()), 16);
    EXPECT_EQ(ReelkitPlayback_GetHeight(p.get()), 8);
    EXPECT_EQ(ReelkitPlayback_GetFrameCount(p.get()), 12);
    EXPECT_EQ(ReelkitPlayback_HasRingFrame(p.get()), 1);
    EXPECT_EQ(ReelkitPlayback_GetFrameDuration(p.get()), 66660);
    EXPECT_EQ(ReelkitPlayback_GetDuration(p.get()), 12 * 66660);
    EXPECT_EQ(ReelkitPlayback_GetFirstMissingFrame(p.get()), -1);
    EXPECT_EQ(ReelkitPlayback_HasSound(p.get()), 1);
    ReelkitPlaybackTrack track;
    ASSERT_EQ(ReelkitPlayback_GetTrack(p.get(), 0, &track), 1);
    EXPECT_EQ(track.sampleRate, 22050);
    EXPECT_EQ(track.channels, 1);
    EXPECT_EQ(track.bits, 16);
    EXPECT_EQ(track.carriesSound, 1);
    EXPECT_EQ(track.heard, 0);
    ASSERT_EQ(ReelkitPlayback_GetTrack(p.get(), 2, &track), 1);
    EXPECT_EQ(track.sampleRate, 11025);
    EXPECT_EQ(track.channels, 2);
    EXPECT_EQ(track.bits, 8);
    EXPECT_EQ(track.heard, 1);
    ASSERT_EQ(ReelkitPlayback_GetTrack(p.get(), 1, &track), 1);
    EXPECT_EQ(track.sampleRate, 0);
    EXPECT_EQ(track.carriesSound, 0);
    EXPECT_EQ(ReelkitPlayback_GetTrack(p.get(), 7, &track), 0);
}

TEST(PlaybackTest, ShowsEveryFrameOnTheCallersClock)
{
    ClipSpec spec;
    spec.frames = 20;
    const Clip clip = MakeClip(spec);
    Playback p = Open(clip);
    ASSERT_TRUE(p) << ReelkitPlayback_GetError(nullptr);
    EXPECT_EQ(ReelkitPlayback_HasSound(p.get()), 0);
    const int64_t d = clip.frameMicroseconds;
    const int64_t start = 1000000;  // the caller's time need not start at 0
    int expected = 0;
    for (int64_t t = 0; !ReelkitPlayback_IsFinished(p.get()); t += d / 3) {
        ASSERT_LT(t, 30 * d) << "never finished";
        if (ReelkitPlayback_Update(p.get(), start + t) == 1) {
            ASSERT_EQ(ReelkitPlayback_GetFrame(p.get()), expected);
            EXPECT_EQ(t / d, expected);
            EXPECT_EQ(Picture(p.get()), clip.video.expectedFrames[size_t(expected)]);
            unsigned char palette[768];
            ReelkitPlayback_GetPalette(p.get(), palette);
            EXPECT_EQ(0, std::memcmp(palette, clip.video.expectedPalettes[size_t(expected)].data(), 768));
            ++expected;
        }
    }
    EXPECT_EQ(expected, 20);
    EXPECT_EQ(ReelkitPlayback_GetSkippedFrames(p.get()), 0);
    EXPECT_EQ(ReelkitPlayback_GetPosition(p.get()), ReelkitPlayback_GetDuration(p.get()));
}

}  // namespace
