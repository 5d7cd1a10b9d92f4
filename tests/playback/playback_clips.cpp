// SPDX-License-Identifier: Zlib
#include "playback_clips.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace reelkit::testkit {

using namespace reelkit::encoder;

// Builds test clips whose pictures and sound both carry their frame number, and works out here
// what a player should return for them. MakeClip keeps the PCM chunks it hands to the encoder;
// Converted runs those chunks through an SDL stream, and MixInto sums the converted tracks into
// the expected output. FrameLevel ties the two sides together: the clip's sound is made from it,
// and a test calls it again to find a frame in the output. The remaining functions set up or call
// the playback object.
int FrameLevel(int seed, size_t frame)
{
    // 13 is prime to 40: forty frames pass before a level comes back.
    return static_cast<int>((frame * 13 + static_cast<size_t>(seed) * 7) % 40) * 1500 - 29250;
}

Clip MakeClip(const ClipLayout& layout)
{
    Clip clip;
    const std::optional<int32_t> code = FrameRateCodeForRate(layout.fps);
    if (!code) {
        throw std::invalid_argument("MakeClip: no code for the rate");
    }
    // Taken from the code, not from layout.fps, so the sound below is cut by the frame time that
    // goes with the encoded rate.
    clip.frameMicroseconds = FrameDurationMicroseconds(*code);
    clip.tracks = layout.tracks;

    VideoInput input;
    input.width = layout.width;
    input.height = layout.height;
    const Palette palette = MakeLevelPalette(7);
    for (size_t f = 0; f < layout.frames; ++f) {
        // Each picture is its frame number, in a stripe that moves.
        Bytes picture(size_t(layout.width) * layout.height);
        for (size_t i = 0; i < picture.size(); ++i) {
            // Row f % height is filled with f, cut to a byte, so the number repeats after 256
            // frames. The other pixels stay within 0 to 6 and shift by one each frame.
            picture[i] = static_cast<uint8_t>((i / layout.width == f % layout.height) ? f : (i + f) % 7);
        }
        // Frame 0's first block is what a fresh decoder's picture holds, so
        // the encoder leaves it undrawn: only a decoder back in its first
        // state shows frame 0 right.
        if (f == 0) {
            for (size_t y = 0; y < 4 && y < layout.height; ++y) {
                for (size_t x = 0; x < 4 && x < layout.width; ++x) {
                    picture[y * layout.width + x] = 0;
                }
            }
        }
        input.frames.push_back(picture);
        // The palette changes halfway, for 30 frames at frame 15, so a test can also notice a
        // picture shown with the wrong palette.
        input.palettes.push_back(f < layout.frames / 2 ? palette : MakeLevelPalette(11));
    }
    for (size_t t = 0; t < 7; ++t) {
        if (!layout.tracks[t]) {
            continue;
        }
        const ClipTrack& track = *layout.tracks[t];
        const AudioFormat format{track.channels, track.bits};
        // Sample frames of sound per frame of picture.
        const double perFrame = track.stretch * static_cast<double>(clip.frameMicroseconds) * track.rate / 1e6;
        // With 40000 microseconds a frame, 22050 Hz and stretch 1, perFrame is 882; perFrame need
        // not be whole, so only the total is rounded.
        const uint64_t total = static_cast<uint64_t>(std::llround(static_cast<double>(layout.frames) * perFrame));
        Bytes pcm;
        // Seeded from the track alone, so the same layout gives the same samples on every run.
        uint32_t noise = 12345u + static_cast<uint32_t>(track.seed);
        for (uint64_t s = 0; s < total; ++s) {
            const size_t frame = static_cast<size_t>(static_cast<double>(s) / perFrame);
            for (unsigned c = 0; c < track.channels; ++c) {
                noise = noise * 1103515245u + 12345u;
                const int ripple = static_cast<int>((noise >> 16) % (2 * kRipple + 1)) - kRipple;
                // Each channel takes the next seed's level, so swapped or merged channels can be
                // heard. The extremes, 29250 plus a ripple of 200, still fit 16 bits.
                const int value = FrameLevel(track.seed + static_cast<int>(c), frame) + ripple;
                if (track.bits == 16) {
                    pcm.push_back(static_cast<uint8_t>(value & 0xFF));
                    pcm.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
                } else {
                    // The division brings the level to 8 bits around the unsigned midpoint: -29250
                    // becomes 128 - 114 = 14.
                    pcm.push_back(static_cast<uint8_t>(128 + value / 256));
                }
            }
        }
        AudioSplit split;
        if (track.stretch == 1.0) {
            split = SplitAudioByTime(pcm, format, track.rate, clip.frameMicroseconds, layout.frames, true);
        } else {
            // Frame f carries samples from ceil(f * perFrame): frame 0's chunk
            // is the largest, as the buffer sized from it must be.
            const size_t bytesPerSample = track.channels * (track.bits / 8);
            auto boundary = [&](size_t f) {
                // The limit matters for the last frame: where the total was rounded down, ceil
                // would point one sample past the end of pcm.
                return std::min<uint64_t>(total, static_cast<uint64_t>(std::ceil(static_cast<double>(f) * perFrame)));
            };
            for (size_t f = 0; f < layout.frames; ++f) {
                split.frames.emplace_back(pcm.begin() + static_cast<std::ptrdiff_t>(boundary(f) * bytesPerSample),
                                          pcm.begin() + static_cast<std::ptrdiff_t>(boundary(f + 1) * bytesPerSample));
            }
        }
        for (size_t f = track.gapFrom; f < track.gapTo && f < split.frames.size(); ++f) {
            // The chunk is emptied but keeps its place, so later chunks stay with their frames.
            // Converted then joins the sound on both sides of the gap without silence between.
            split.frames[f].clear();
        }
        AudioTrackInput audio;
        audio.sampleRate = track.rate;
        audio.format = format;
        audio.frames = split.frames;
        clip.chunks[t] = split.frames;
        input.tracks[t] = audio;
    }
    EncoderOptions options;
    options.frameRateCode = *code;
    options.ringFrame = layout.ringFrame;
    clip.video = EncodeVideo(input, options);
    return clip;
}

ReelkitPlaybackOptions DeviceOptions(int rate, SDL_AudioFormat format, int channels, unsigned tracks, bool loop)
{
    ReelkitPlaybackOptions options;
    // Must come before the assignments, which replace some of the defaults it fills in.
    ReelkitPlayback_InitOptions(&options);
    options.audioRate = rate;
    options.audioFormat = format;
    options.audioChannels = channels;
    options.tracks = tracks;
    options.loop = loop ? SDL_TRUE : SDL_FALSE;
    return options;
}

// Both rates must be nonzero. For 22050 to 48000 the gcd is 150 and the period 147; the 1024
// frames aimed for round up to 7 periods, 1029 frames, which become exactly 2240 output frames. A
// period above 4096, as for 11025 to 48001, gives a unit of one frame.
uint32_t ConversionUnit(uint32_t inputRate, uint32_t outputRate)
{
    const uint32_t period = inputRate / std::gcd(inputRate, outputRate);
    if (period > 4096) {
        return 1;
    }
    const uint32_t frames = std::clamp<uint32_t>(inputRate / 10, 1, 1024);
    return period * ((frames + period - 1) / period);
}

// The track must be present in the clip. Input is regrouped from chunks into units, because the
// result is compared byte for byte and the size of a put can affect the resampler's rounding.
Bytes Converted(const Clip& clip, size_t track, SDL_AudioFormat format, int channels, int rate)
{
    const ClipTrack& source = *clip.tracks[track];
    SDL_AudioStream* stream =
        SDL_NewAudioStream(source.bits == 16 ? AUDIO_S16LSB : AUDIO_U8, static_cast<Uint8>(source.channels),
                           static_cast<int>(source.rate), format, static_cast<Uint8>(channels), rate);
    const size_t unit =
        size_t(ConversionUnit(source.rate, static_cast<uint32_t>(rate))) * source.channels * (source.bits / 8);
    Bytes held;
    for (const Bytes& chunk : clip.chunks[track]) {
        held.insert(held.end(), chunk.begin(), chunk.end());
        const size_t whole = held.size() - held.size() % unit;
        for (size_t at = 0; at < whole; at += unit) {
            SDL_AudioStreamPut(stream, held.data() + at, static_cast<int>(unit));
        }
        // The remainder, less than a unit, waits for the next chunk; putting it now would break
        // the unit size.
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    // SDL's flush keeps what its resampler holds back to look ahead with:
    // silence behind the sound pushes it out, and is cut off again.
    const size_t inputFrameBytes = size_t(source.channels) * (source.bits / 8);
    size_t inputFrames = 0;
    for (const Bytes& chunk : clip.chunks[track]) {
        inputFrames += chunk.size() / inputFrameBytes;
    }
    // Silence is 0 for signed samples but 0x80 for unsigned 8-bit ones. From 22050 to 48000 this
    // adds 512 * 2 = 1024 frames.
    held.resize(held.size() + 512 * (source.rate / static_cast<uint32_t>(rate) + 2) * inputFrameBytes,
                source.bits == 16 ? 0 : 0x80);
    const size_t whole = held.size() - held.size() % unit;
    for (size_t at = 0; at < whole; at += unit) {
        SDL_AudioStreamPut(stream, held.data() + at, static_cast<int>(unit));
    }
    SDL_AudioStreamPut(stream, held.data() + whole, static_cast<int>(held.size() - whole));
    SDL_AudioStreamFlush(stream);
    Bytes out(static_cast<size_t>(SDL_AudioStreamAvailable(stream)));
    out.resize(static_cast<size_t>(SDL_AudioStreamGet(stream, out.data(), static_cast<int>(out.size()))));
    SDL_FreeAudioStream(stream);
    const size_t outputFrameBytes = size_t(channels) * (SDL_AUDIO_BITSIZE(format) / 8);
    // Cuts off the converted padding: 882 frames at 22050 leave 1920 at 48000.
    out.resize(std::min(out.size(), inputFrames * size_t(rate) / source.rate * outputFrameBytes));
    return out;
}

bool NewPicture(ReelkitPlayback* p, int64_t now)
{
    SDL_bool fresh = SDL_FALSE;
    // A failed update also answers false, so a caller can't tell it from no picture being due.
    return ReelkitPlayback_Update(p, now, &fresh) == 0 && fresh == SDL_TRUE;
}

int ReadSound(ReelkitPlayback* p, void* buffer, int bytes)
{
    int sound = 0;
    ReelkitPlayback_ReadAudio(p, buffer, bytes, &sound);
    return sound;
}

void MixInto(Bytes& sum, const Bytes& add, SDL_AudioFormat format)
{
    if (sum.size() < add.size()) {
        // Zero bytes are silence in both formats, so tracks of different lengths can be added; a
        // longer sum keeps its tail.
        sum.resize(add.size(), 0);
    }
    if (format == AUDIO_F32SYS) {
        for (size_t i = 0; i + 4 <= add.size(); i += 4) {
            float a = 0;
            float b = 0;
            std::memcpy(&a, &sum[i], 4);
            std::memcpy(&b, &add[i], 4);
            const float s = std::clamp(a + b, -1.0f, 1.0f);
            std::memcpy(&sum[i], &s, 4);
        }
        return;
    }
    for (size_t i = 0; i + 2 <= add.size(); i += 2) {
        int16_t a = 0;
        int16_t b = 0;
        std::memcpy(&a, &sum[i], 2);
        std::memcpy(&b, &add[i], 2);
        // Added as int, so 30000 + 10000 reaches the clamp as 40000 and becomes 32767. Since each
        // call clamps, the order in which tracks are added can change the result.
        const int16_t s = static_cast<int16_t>(std::clamp(int(a) + int(b), -32768, 32767));
        std::memcpy(&sum[i], &s, 2);
    }
}

}  // namespace reelkit::testkit
