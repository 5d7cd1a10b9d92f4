// SPDX-License-Identifier: Zlib
// The playback object: converting a 640x480 picture into each pixel format
// (pixels per second), and the whole playback loop (sound handed out to a
// 48000 Hz stereo device, pictures converted to ARGB8888) with its
// allocations per frame once running, counted in C++ and in SDL.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <SDL.h>
#include <reelkit/playback.h>

#include "allocation_count.h"
#include "bench_clips.h"

namespace {

using reelkit::bench::allocations;

void* SDLCALL CountedMalloc(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void* SDLCALL CountedCalloc(size_t count, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::calloc(count, size);
}
void* SDLCALL CountedRealloc(void* p, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(p, size);
}

const reelkit::bench::Clip& ClipWithAudio()
{
    static const reelkit::bench::Clip clip = reelkit::bench::MakeClip('c', 60);
    return clip;
}

ReelkitPlayback* Open(const reelkit::bench::Clip& clip, const ReelkitPlaybackOptions* options)
{
    return ReelkitPlayback_Open(SDL_RWFromConstMem(clip.file.data(), static_cast<int>(clip.file.size())), 1, options);
}

void Convert(benchmark::State& state, Uint32 format)
{
    const reelkit::bench::Clip& clip = ClipWithAudio();
    ReelkitPlayback* p = Open(clip, nullptr);
    ReelkitPlayback_Update(p, 0, nullptr);
    const int bytesPerPixel = SDL_BYTESPERPIXEL(format);
    const int pitch = static_cast<int>(clip.width) * bytesPerPixel;
    std::vector<uint8_t> pixels(size_t(pitch) * clip.height);
    for (auto _ : state) {
        ReelkitPlayback_GetPicture(p, pixels.data(), pitch, format);
        benchmark::ClobberMemory();
    }
    state.counters["pixels_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * clip.width * clip.height, benchmark::Counter::kIsRate);
    ReelkitPlayback_Close(p);
}

// A device that takes 1024 sample frames at a time: per buffer the sound is
// handed out, then the pictures that came due are converted.
void PlaybackLoop(benchmark::State& state)
{
    const reelkit::bench::Clip& clip = ClipWithAudio();
    ReelkitPlaybackOptions options;
    ReelkitPlayback_InitOptions(&options);
    options.audioRate = 48000;
    options.audioFormat = AUDIO_S16SYS;
    options.audioChannels = 2;
    options.loop = SDL_TRUE;
    ReelkitPlayback* p = Open(clip, &options);
    std::vector<uint8_t> sound(1024 * 4);
    std::vector<uint32_t> pixels(size_t(clip.width) * clip.height);
    uint64_t frames = 0;
    auto buffer = [&] {
        ReelkitPlayback_ReadAudio(p, sound.data(), static_cast<int>(sound.size()), nullptr);
        SDL_bool fresh = SDL_FALSE;
        ReelkitPlayback_Update(p, 0, &fresh);
        if (fresh) {
            ReelkitPlayback_GetPicture(p, pixels.data(), static_cast<int>(clip.width) * 4, SDL_PIXELFORMAT_ARGB8888);
            ++frames;
        }
    };
    // Once running: ten passes first, so that every buffer has grown to
    // the most it holds.
    while (frames < 10 * clip.frames) {
        buffer();
    }
    frames = 0;
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        buffer();
    }
    state.counters["allocs_per_frame"] =
        frames > 0 ? static_cast<double>(allocations.load() - before) / static_cast<double>(frames) : 0.0;
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    ReelkitPlayback_Close(p);
}

}  // namespace

BENCHMARK_CAPTURE(Convert, index8, SDL_PIXELFORMAT_INDEX8);
BENCHMARK_CAPTURE(Convert, rgb888, SDL_PIXELFORMAT_RGB888);
BENCHMARK_CAPTURE(Convert, argb8888, SDL_PIXELFORMAT_ARGB8888);
BENCHMARK_CAPTURE(Convert, abgr8888, SDL_PIXELFORMAT_ABGR8888);
BENCHMARK_CAPTURE(Convert, rgba8888, SDL_PIXELFORMAT_RGBA8888);
BENCHMARK_CAPTURE(Convert, rgb565, SDL_PIXELFORMAT_RGB565);
BENCHMARK(PlaybackLoop);

int main(int argc, char** argv)
{
    SDL_SetMemoryFunctions(CountedMalloc, CountedCalloc, CountedRealloc, std::free);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
