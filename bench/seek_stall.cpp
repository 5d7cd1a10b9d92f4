// SPDX-License-Identifier: Zlib
// How long the audio thread waits while the main thread seeks: clip c
// (640x480 noisy pictures, 44100 Hz stereo) plays on a 48000 Hz stereo
// "device" whose thread asks for 1024 sample frames every 21 ms, while the
// main thread updates every 2 ms and, every 150 ms from 4 s on (past frame
// 60), seeks two frames ahead of the picture on screen, 20 times. Prints the longest ReadAudio call
// and the median, in milliseconds of wall time (a figure of this machine,
// for comparison within one run: bench/seek_stall.sh builds it against an
// earlier revision too). Builds against the playback interface before and
// after 1.0.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <SDL.h>
#include <reelkit/playback.h>

#include "bench_clips.h"

namespace {

using Clock = std::chrono::steady_clock;

#ifdef REELKIT_VERSION_MAJOR
ReelkitPlayback* Open(const reelkit::bench::Clip& clip)
{
    ReelkitPlaybackOptions options;
    ReelkitPlayback_InitOptions(&options);
    options.audioRate = 48000;
    options.audioFormat = AUDIO_S16SYS;
    options.audioChannels = 2;
    options.audioSamples = 1024;
    options.loop = SDL_TRUE;
    return ReelkitPlayback_Open(SDL_RWFromConstMem(clip.file.data(), static_cast<int>(clip.file.size())), 1, &options);
}
void Read(ReelkitPlayback* p, std::vector<uint8_t>& sound)
{
    ReelkitPlayback_ReadAudio(p, sound.data(), static_cast<int>(sound.size()), nullptr);
}
void Update(ReelkitPlayback* p) { ReelkitPlayback_Update(p, 0, nullptr); }
#else
ReelkitPlayback* Open(const reelkit::bench::Clip& clip)
{
    ReelkitPlaybackOptions options{};
    options.audioRate = 48000;
    options.audioFormat = AUDIO_S16SYS;
    options.audioChannels = 2;
    options.loop = 1;
    return ReelkitPlayback_Open(SDL_RWFromConstMem(clip.file.data(), static_cast<int>(clip.file.size())), &options);
}
void Read(ReelkitPlayback* p, std::vector<uint8_t>& sound)
{
    ReelkitPlayback_ReadAudio(p, sound.data(), static_cast<int>(sound.size()));
}
void Update(ReelkitPlayback* p) { ReelkitPlayback_Update(p, 0); }
#endif

}  // namespace

int main()
{
    const reelkit::bench::Clip clip = reelkit::bench::MakeClip('c', 120);
    ReelkitPlayback* p = Open(clip);
    if (p == nullptr) {
        std::fprintf(stderr, "seek_stall: %s\n", SDL_GetError());
        return 1;
    }
    const int64_t frameTime = ReelkitPlayback_GetFrameDuration(p);
    std::atomic<bool> stop{false};
    std::vector<double> calls;
    std::thread device([&] {
        std::vector<uint8_t> sound(1024 * 4);
        auto next = Clock::now();
        while (!stop.load()) {
            const auto start = Clock::now();
            Read(p, sound);
            calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            next += std::chrono::microseconds(1024 * 1000000 / 48000);
            std::this_thread::sleep_until(next);
        }
    });
    auto nextSeek = Clock::now() + std::chrono::milliseconds(4000);
    for (int seeks = 0; seeks < 20;) {
        Update(p);
        if (Clock::now() >= nextSeek) {
            const int frame = std::max(0, ReelkitPlayback_GetFrame(p));
            ReelkitPlayback_Seek(p, (frame + 2) % static_cast<int>(clip.frames) * frameTime);
            ++seeks;
            nextSeek += std::chrono::milliseconds(150);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.store(true);
    device.join();
    ReelkitPlayback_Close(p);
    std::sort(calls.begin(), calls.end());
    std::printf(
        "seek_stall: %zu ReadAudio calls of 1024 sample frames, 20 seeks two frames ahead on %ux%u at %.2f fps: "
        "longest %.3f ms, median %.3f ms\n",
        calls.size(), clip.width, clip.height, 1e6 / static_cast<double>(frameTime), calls.back(),
        calls[calls.size() / 2]);
    return 0;
}
