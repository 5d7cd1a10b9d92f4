// SPDX-License-Identifier: Zlib
#include "playback_clips.h"

#include <cmath>
#include <stdexcept>

namespace reelkit::testkit {

using namespace reelkit::encoder;

int FrameLevel(int seed, size_t frame)
{
    // 13 is prime to 40: forty frames pass before a level comes back.
    return static_cast<int>((frame * 13 + static_cast<size_t>(seed) * 7) % 40) * 1500 - 29250;
}

Clip MakeClip(const ClipSpec& spec)
{
    Clip clip;
    const std::optional<int32_t> code = FrameRateCodeForRate(spec.fps);
    if (!code) {
        throw std::invalid_argument("MakeClip: no code for the rate");
    }
    clip.frameMicroseconds = FrameDurationMicroseconds(*code);

    VideoInput input;
    input.width = spec.width;
    input.height = spec.height;
    const Palette palette = MakeLevelPalette(7);
    for (size_t f = 0; f < spec.frames; ++f) {
        // Each picture is its frame number, in a stripe that moves.
        Bytes picture(size_t(spec.width) * spec.height);
        for (size_t i = 0; i < picture.size(); ++i) {
            picture[i] = static_cast<uint8_t>((i / spec.width == f % spec.height) ? f : (i + f) % 7);
        }
        input.frames.push_back(picture);
        input.palettes.push_back(f < spec.frames / 2 ? palette : MakeLevelPalette(11));
    }
    for (size_t t = 0; t < 7; ++t) {
        if (!spec.tracks[t]) {
            continue;
        }
        const ClipTrack& track = *spec.tracks[t];
        const AudioFormat format{track.channels, track.bits};
        const uint64_t total = static_cast<uint64_t>(std::llround(
            static_cast<double>(spec.frames) * static_cast<double>(clip.frameMicroseconds) * track.rate / 1e6));
        Bytes pcm;
        uint32_t noise = 12345u + static_cast<uint32_t>(track.seed);
        for (uint64_t s = 0; s < total; ++s) {
            const size_t frame = static_cast<size_t>(static_cast<double>(s) * 1e6 /
                                                     (static_cast<double>(clip.frameMicroseconds) * track.rate));
            for (unsigned c = 0; c < track.channels; ++c) {
                noise = noise * 1103515245u + 12345u;
                const int ripple = static_cast<int>((noise >> 16) % (2 * kRipple + 1)) - kRipple;
                const int value = FrameLevel(track.seed + static_cast<int>(c), frame) + ripple;
                if (track.bits == 16) {
                    pcm.push_back(static_cast<uint8_t>(value & 0xFF));
                    pcm.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
                } else {
                    pcm.push_back(static_cast<uint8_t>(128 + value / 256));
                }
            }
        }
        AudioSplit split = SplitAudioByTime(pcm, format, track.rate, clip.frameMicroseconds, spec.frames, true);
        AudioTrackInput audio;
        audio.sampleRate = track.rate;
        audio.format = format;
        audio.frames = split.frames;
        clip.chunks[t] = split.frames;
        input.tracks[t] = audio;
    }
    EncoderOptions options;
    options.frameRateCode = *code;
    options.ringFrame = spec.ringFrame;
    clip.video = EncodeVideo(input, options);
    return clip;
}

}  // namespace reelkit::testkit
