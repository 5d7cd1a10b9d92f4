// SPDX-License-Identifier: Zlib
// examples/cutscene.c, built as C99, plays a clip to its end on SDL's dummy
// video driver and its disk audio driver, at the pace of the sound: every
// frame is accounted for and the device got exactly the clip's sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "posix_names.h"

#include "playback_clips.h"

using namespace reelkit::testkit;

namespace {

std::string RunExample(const std::string& clipPath, const std::string& soundPath, int& status)
{
    const std::string command = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + soundPath +
                                "' " REELKIT_CUTSCENE_RUNNER "'" REELKIT_CUTSCENE_EXAMPLE "' '" + clipPath + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    status = pipe != nullptr ? pclose(pipe) : -1;
    return output;
}

TEST(PlaybackExampleTest, CutscenePlaysTheClipWithItsSound)
{
    ClipLayout layout;
    layout.width = 32;
    layout.height = 16;
    layout.frames = 30;  // two seconds
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    layout.tracks[1] = ClipTrack{11025, 2, 8, 9};
    const Clip clip = MakeClip(layout);
    const std::string name = ::testing::TempDir() + "reelkit-cutscene-" + std::to_string(getpid());
    const std::string clipPath = name + ".smk";
    const std::string soundPath = name + ".raw";
    {
        std::ofstream out(clipPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(clip.video.file.data()),
                  static_cast<std::streamsize>(clip.video.file.size()));
    }
    int status = 0;
    const std::string output = RunExample(clipPath, soundPath, status);
    EXPECT_EQ(status, 0) << output;

    // Every frame shown or, on a busy machine, skipped as late; the end
    // reached by the sound's clock.
    int shown = -1;
    int frames = -1;
    int late = -1;
    double position = 0;
    double duration = 0;
    ASSERT_EQ(
        std::sscanf(output.c_str(), "cutscene: ended after %d of %d frames shown (%d late ones skipped), at %lf of %lf",
                    &shown, &frames, &late, &position, &duration),
        5)
        << output;
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(shown + late, 30);
    EXPECT_GE(shown, 15);
    EXPECT_DOUBLE_EQ(position, duration);

    // The device asked for 48000 Hz 16-bit stereo, which the disk driver
    // has: it wrote silence until unpaused, then both tracks mixed.
    std::ifstream in(soundPath, std::ios::binary);
    Bytes sound((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes expected;
    MixInto(expected, Converted(clip, 0, AUDIO_S16SYS, 2, 48000), AUDIO_S16SYS);
    MixInto(expected, Converted(clip, 1, AUDIO_S16SYS, 2, 48000), AUDIO_S16SYS);
    size_t start = 0;
    while (start + 4 <= sound.size() && sound[start] == 0 && sound[start + 1] == 0 && sound[start + 2] == 0 &&
           sound[start + 3] == 0) {
        start += 4;
    }
    ASSERT_GE(sound.size() - start, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sound.begin() + static_cast<std::ptrdiff_t>(start)));
    std::remove(clipPath.c_str());
    std::remove(soundPath.c_str());
}

}  // namespace
