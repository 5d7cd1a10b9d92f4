// SPDX-License-Identifier: Zlib
// Decoding speed through the public API, from memory (clip d from a file): time per frame,
// decoded pixels and audio samples per second, and allocations per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "allocation_count.h"
#include "bench_clips.h"
#include "smk_encoder.h"
#include "smk_writer.h"

namespace {

using reelkit::bench::allocations;

// Encodes a clip on its first request and keeps it for the rest of the process. The benchmark
// library may call a benchmark function several times while it settles on an iteration count, and
// this keeps those calls from encoding again. The letter must be 'a' to 'd', since it indexes the
// array directly: 'c' gives slot 2. The returned reference stays valid because the array is
// static.
const reelkit::bench::Clip& ClipFor(char which)
{
    static reelkit::bench::Clip clips[4];
    reelkit::bench::Clip& clip = clips[which - 'a'];
    // An empty file marks a slot that has not been filled yet.
    if (clip.file.empty()) {
        clip = reelkit::bench::MakeClip(which, reelkit::bench::DefaultFrames(which));
    }
    return clip;
}

// Clip d is read from a file, as a game reads its videos: through stdio and
// the kernel rather than from memory.
std::string FileFor(const reelkit::bench::Clip& clip)
{
    // The name depends on the clip alone, so a later call overwrites the same file instead of
    // adding another.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("reelkit-bench-" + clip.name + ".smk")).string();
    // The stream is flushed and closed when it goes out of scope, which happens before the caller
    // can open the returned path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(clip.file.data()), static_cast<std::streamsize>(clip.file.size()));
    return path;
}

// Each iteration opens the clip, plays it to the end and closes it, so the time includes opening
// and closing. Encoding the clip, writing its file and sizing the buffers happen before the loop
// and are not timed.
void DecodeClip(benchmark::State& state, char which, bool reference)
{
    const reelkit::bench::Clip& clip = ClipFor(which);
    const bool fromFile = which == 'd';
    const std::string path = fromFile ? FileFor(clip) : std::string();
    std::vector<uint8_t> frame(clip.width * clip.height);
    // Smacker_GetAudioData is given no size, so the buffer must hold the largest packet. Clip c
    // needs 44100 / 15 = 2940 samples for each of two channels, 5880 values, far below these
    // 1,048,576.
    std::vector<int16_t> audio(1 << 20);
    uint8_t palette[768];
    uint64_t frames = 0;
    uint64_t allocationsWhileDecoding = 0;
    for (auto _ : state) {
        SmackerHandle h =
            Smacker_Open(fromFile ? SDL_RWFromFile(path.c_str(), "rb")
                                  : SDL_RWFromConstMem(clip.file.data(), static_cast<int>(clip.file.size())));
        // The slot is known only once the clip is open, and the switch has to be set before the
        // first frame is fetched so that the whole pass uses one decoding path.
        classInstances[h.slot]->useReferenceDecoding = reference;
        // The counter only ever grows, so the difference of two readings gives the allocations
        // between them. Reading it after Smacker_Open and again before Smacker_Close leaves out
        // what those two calls allocate.
        const uint64_t before = allocations.load();
        // The condition does work: each test advances the decoder by one frame. Calling
        // Smacker_GetNextFrame again inside the body would skip frames.
        while (Smacker_GetNextFrame(h) < Smacker_GetNumFrames(h)) {
            if (Smacker_DidPaletteChange(h)) {
                Smacker_GetPalette(h, palette);
            }
            Smacker_GetFrame(h, frame.data());
            Smacker_GetAudioData(h, 0, audio.data());
            frames++;
        }
        allocationsWhileDecoding += allocations.load() - before;
        Smacker_Close(h);
    }
    const double perFrame = 1.0 / static_cast<double>(frames);
    // The rate is frames per second and the inversion makes it seconds per frame, printed with an
    // SI prefix. For example, 120 frames in 0.06 s are 2000 per second, which inverts to 0.0005 s,
    // shown as 500u.
    state.counters["frame_us"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
    state.counters["pixels_per_s"] =
        benchmark::Counter(static_cast<double>(frames) * clip.width * clip.height, benchmark::Counter::kIsRate);
    // frames / clip.frames is the number of full passes. audioSamples counts one channel, hence
    // the factor 2 for stereo: clip c has 120 * 2940 = 352,800 per channel, so 705,600 per pass.
    if (clip.audioSamples > 0) {
        state.counters["samples_per_s"] = benchmark::Counter(
            static_cast<double>(frames) / clip.frames * clip.audioSamples * 2, benchmark::Counter::kIsRate);
    }
    state.counters["allocs_per_frame"] = static_cast<double>(allocationsWhileDecoding) * perFrame;
}

// A tone in the given layout, 120 frames of `perFrame` samples (2940: 44100
// Hz at 15 frames per second) under a small blank picture.
reelkit::encoder::Bytes ToneClip(unsigned channels, unsigned bitsPerSample, uint32_t kPerFrame)
{
    constexpr uint32_t kFrames = 120;
    reelkit::encoder::VideoInput input;
    input.width = 64;
    input.height = 48;
    reelkit::encoder::AudioTrackInput track;
    track.sampleRate = kPerFrame * 15;
    track.format.channels = channels;
    track.format.bitsPerSample = bitsPerSample;
    for (uint32_t f = 0; f < kFrames; f++) {
        // Constructs a picture of 64 * 48 = 3072 zero bytes in place.
        input.frames.emplace_back(input.width * input.height);
        input.palettes.push_back(reelkit::encoder::MakeLevelPalette(0));
        reelkit::encoder::Bytes pcm;
        for (uint32_t i = 0; i < kPerFrame; i++) {
            // Time runs on from frame to frame, so the waves continue across chunk borders without
            // a jump.
            const double t = double(f * kPerFrame + i) / track.sampleRate;
            for (unsigned c = 0; c < channels; c++) {
                // The second channel is at 660 Hz instead of 440, so the channels differ. The sum
                // stays within -1.2 to 1.2, which the scaling below relies on: 8-bit values stay
                // within 8 to 248, and 16-bit ones within 10,800 of zero.
                const double v = std::sin(2 * M_PI * (440 + 220 * c) * t) + 0.2 * std::sin(2 * M_PI * 97 * t);
                if (bitsPerSample == 8) {
                    pcm.push_back(static_cast<uint8_t>(128 + 100 * v));
                } else {
                    const auto s = static_cast<uint16_t>(static_cast<int16_t>(9000 * v));
                    pcm.push_back(static_cast<uint8_t>(s));
                    pcm.push_back(static_cast<uint8_t>(s >> 8));
                }
            }
        }
        track.frames.push_back(pcm);
    }
    input.tracks[0] = track;
    reelkit::encoder::EncoderOptions options;
    options.frameRateCode = 66;
    return reelkit::encoder::EncodeVideo(input, options).file;
}

// The audio chunks alone, decoded as reading the packets decodes them, the
// palettes and pictures skipped: clip c's, or a tone in another layout.
void DecodeAudioOnly(benchmark::State& state, char which, unsigned channels, unsigned bitsPerSample, bool reference)
{
    // Tones are cached by short or normal chunks, channel count (1 or 2, so index 0 stays unused)
    // and sample size (8 / 16 = 0, 16 / 16 = 1).
    static std::vector<uint8_t> tones[2][3][2];
    const std::vector<uint8_t>* file = &ClipFor('c').file;
    if (which != 'c') {
        // 's': short chunks, 441 samples (6615 Hz at 15 frames per second).
        std::vector<uint8_t>& tone = tones[which == 's'][channels][bitsPerSample / 16];
        if (tone.empty()) {
            tone = ToneClip(channels, bitsPerSample, which == 's' ? 441 : 2940);
        }
        file = &tone;
    }
    uint64_t samples = 0;
    for (auto _ : state) {
        SmackerHandle h = Smacker_Open(SDL_RWFromConstMem(file->data(), static_cast<int>(file->size())));
        SmackerDecoder& d = *classInstances[h.slot];
        d.useReferenceDecoding = reference;
        uint32_t position = d.firstFramePos;
        for (uint32_t f = 0; f < d.frameCount; f++) {
            // Seeking to the start of every packet makes the position independent of how much the
            // previous frame's decoding read.
            d.stream.Seek(static_cast<int32_t>(position), SmackerCommon::FileStream::kSeekStart);
            // The palette chunk comes first, and its first byte gives its length in units of four
            // bytes, counted from the chunk's start. A byte of 10 therefore puts the audio 40
            // bytes into the packet.
            if (d.frameFlags[f] & reelkit::format::kFrameFlagPalette) {
                const uint32_t length = 4u * d.stream.ReadByte();
                d.stream.Seek(static_cast<int32_t>(position + length), SmackerCommon::FileStream::kSeekStart);
            }
            for (unsigned k = 0; k < 7; k++) {
                if (d.frameFlags[f] & reelkit::format::FrameFlagAudio(k)) {
                    // The stored chunk size includes its own four bytes, which have just been
                    // read, so they are taken off.
                    d.DecodeAudio(d.stream.ReadUint32LE() - 4, d.audioTracks[k]);
                    // Dividing bytes by the sample size counts the samples of all channels
                    // together: 11,760 bytes of 16-bit stereo are 5880 samples.
                    samples += d.audioTracks[k].bytesInBuffer / (d.audioTracks[k].bitsPerSample / 8);
                }
            }
            // The size entry also carries bits that are not part of the size; the mask removes
            // them before the position moves on.
            position += d.frameSizes[f] & reelkit::format::kPacketSizeMask;
        }
        Smacker_Close(h);
    }
    state.counters["samples_per_s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}

// Opening reads the frame index; a long video must still open quickly.
void OpenLongVideo(benchmark::State& state)
{
    // The file holds 100,000 default packets and is assembled outside the timed loop, so only
    // opening and closing are measured.
    reelkit::encoder::Header header;
    header.width = 320;
    header.height = 200;
    std::vector<reelkit::encoder::FramePacket> packets(100000);
    const reelkit::encoder::Bytes file = reelkit::encoder::AssembleFile(header, {}, packets).Serialize();
    for (auto _ : state) {
        SmackerHandle h = Smacker_Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())));
        benchmark::DoNotOptimize(h);
        Smacker_Close(h);
    }
}

}  // namespace

BENCHMARK_CAPTURE(DecodeClip, a_full_blocks, 'a', false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeClip, b_mixed, 'b', false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeClip, c_full_blocks_with_audio, 'c', false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeClip, d_long_codes_from_file, 'd', false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeClip, a_full_blocks_reference, 'a', true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeClip, c_with_audio_reference, 'c', true)->Unit(benchmark::kMillisecond);
// A single fixed iteration, still 300 frames, instead of letting the library choose the count.
BENCHMARK_CAPTURE(DecodeClip, d_from_file_reference, 'd', true)->Unit(benchmark::kMillisecond)->Iterations(1);
// For 'c' the channel and bit arguments do not select anything, as the clip fixes its own layout;
// with other letters they shape the tone.
BENCHMARK_CAPTURE(DecodeAudioOnly, c_16bit_stereo, 'c', 2, 16, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeAudioOnly, tone_16bit_mono, 't', 1, 16, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeAudioOnly, tone_8bit_stereo, 't', 2, 8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeAudioOnly, tone_8bit_mono, 't', 1, 8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeAudioOnly, short_16bit_mono, 's', 1, 16, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeAudioOnly, short_8bit_mono, 's', 1, 8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeAudioOnly, c_16bit_stereo_reference, 'c', 2, 16, true)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenLongVideo)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
