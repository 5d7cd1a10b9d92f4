// SPDX-License-Identifier: Zlib
// Two videos on two threads, each playback object with an audio thread of
// its own beside it: what the library shares between decoders (the registry,
// the last error) and what a playback object shares with its audio thread.
// Built once more with ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <reelkit/playback.h>
#include <reelkit/smacker.h>

#include "playback_clips.h"

using namespace reelkit::testkit;

namespace {

struct Outcome {
    std::string lastError;
    int picturesRight = 0;
    int picturesWrong = 0;
    int shown = 0;
    bool seeked = false;
    bool finished = false;
};

// Through the handle API: a failing open whose message must be this
// thread's own, then every frame of the clip against the expected pictures.
void DecodeThroughHandles(const Clip& clip, const Bytes& broken, std::atomic<int>& failed, Outcome& out)
{
    SmackerHandle bad = Smacker_Open(SDL_RWFromConstMem(broken.data(), static_cast<int>(broken.size())));
    EXPECT_FALSE(bad.isOpen);
    // Both threads have failed before either reads its message.
    failed.fetch_add(1);
    while (failed.load() < 2) {
        std::this_thread::yield();
    }
    // Opens and closes again and again, so that the registry grows and is
    // looked up on both threads at once.
    const Bytes& file = clip.video.file;
    for (int round = 0; round < 8; ++round) {
        SmackerHandle h = Smacker_Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())));
        EXPECT_TRUE(h.isOpen);
        uint32_t w = 0;
        uint32_t height = 0;
        Smacker_GetFrameSize(h, w, height);
        Bytes picture(size_t(w) * height);
        uint32_t frame = 0;
        while ((frame = Smacker_GetNextFrame(h)) < Smacker_GetNumFrames(h)) {
            Smacker_GetFrame(h, picture.data());
            (picture == clip.video.expectedFrames[frame] ? out.picturesRight : out.picturesWrong)++;
        }
        Smacker_Close(h);
    }
    out.lastError = Smacker_GetLastError();
}

// A playback object whose sound is taken by another thread as fast as it
// comes, while this one follows it with pictures and seeks back once.
void Play(const Clip& clip, Outcome& out)
{
    const ReelkitPlaybackOptions options = DeviceOptions(48000, AUDIO_S16SYS, 2);
    const Bytes& file = clip.video.file;
    ReelkitPlayback* p =
        ReelkitPlayback_Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, &options);
    ASSERT_NE(p, nullptr) << ReelkitPlayback_GetError(nullptr);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<uint8_t> buffer(4096);
        while (!stop.load()) {
            ReelkitPlayback_ReadAudio(p, buffer.data(), static_cast<int>(buffer.size()), nullptr);
        }
    });
    const int frames = ReelkitPlayback_GetFrameCount(p);
    Bytes picture(size_t(ReelkitPlayback_GetWidth(p)) * ReelkitPlayback_GetHeight(p));
    std::vector<uint32_t> rgb(picture.size());
    while (!ReelkitPlayback_IsFinished(p)) {
        if (NewPicture(p, 0)) {
            ++out.shown;
            const int frame = ReelkitPlayback_GetFrame(p);
            ReelkitPlayback_GetPicture(p, rgb.data(), ReelkitPlayback_GetWidth(p) * 4, SDL_PIXELFORMAT_ARGB8888);
            ReelkitPlayback_GetPicture(p, picture.data(), ReelkitPlayback_GetWidth(p), SDL_PIXELFORMAT_INDEX8);
            (picture == clip.video.expectedFrames[size_t(frame)] ? out.picturesRight : out.picturesWrong)++;
            if (!out.seeked && frame >= frames / 2) {
                out.seeked = true;
                ReelkitPlayback_Seek(p, ReelkitPlayback_GetFrameDuration(p) * 2);
            }
        }
        ReelkitPlayback_GetPosition(p);
        std::this_thread::yield();
    }
    out.finished = true;
    stop.store(true);
    audio.join();
    ReelkitPlayback_Close(p);
}

TEST(PlaybackThreadsTest, TwoVideosPlayOnTwoThreadsEachWithItsAudioThread)
{
    ClipLayout layout;
    layout.frames = 40;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    const Clip first = MakeClip(layout);
    layout.frames = 30;
    layout.width = 24;
    layout.tracks[1] = ClipTrack{44100, 2, 8, 3};
    const Clip second = MakeClip(layout);
    const Bytes wrongSignature = {'S', 'M', 'K', '9', 0, 0, 0, 0};
    Bytes noFrames(first.video.file.begin(), first.video.file.begin() + 104);
    noFrames[12] = noFrames[13] = noFrames[14] = noFrames[15] = 0;

    std::atomic<int> failed{0};
    Outcome outcomes[2];
    std::thread a([&] {
        DecodeThroughHandles(first, wrongSignature, failed, outcomes[0]);
        Play(first, outcomes[0]);
    });
    std::thread b([&] {
        DecodeThroughHandles(second, noFrames, failed, outcomes[1]);
        Play(second, outcomes[1]);
    });
    a.join();
    b.join();

    EXPECT_EQ(outcomes[0].lastError, "Unknown Smacker signature");
    EXPECT_EQ(outcomes[1].lastError, "Smacker video has no frames");
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.finished);
        EXPECT_TRUE(o.seeked);
        EXPECT_GT(o.shown, 1);
        EXPECT_EQ(o.picturesWrong, 0);
    }
    EXPECT_EQ(outcomes[0].picturesRight, 8 * 40 + outcomes[0].shown);
    EXPECT_EQ(outcomes[1].picturesRight, 8 * 30 + outcomes[1].shown);
}

}  // namespace
