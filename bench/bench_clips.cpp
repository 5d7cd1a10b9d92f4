// SPDX-License-Identifier: Zlib
#include "bench_clips.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "smk_encoder.h"

namespace reelkit::bench {

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr uint32_t kSampleRate = 44100;
constexpr int32_t kFrameRateCode = 66;  // 15 frames per second
constexpr uint32_t kFramesPerSecond = 15;

using reelkit::encoder::Bytes;

// Noise, every block changing every frame. A third of the blocks are pairs
// of equal rows (sub-mode 2), a third are 2x2 squares (sub-mode 1), the
// rest free (sub-mode 0); `colour()` draws each pixel.
template <class Colour>
Bytes NoisyBlocks(uint32_t frame, Colour&& colour)
{
    Bytes p(kWidth * kHeight);
    for (uint32_t by = 0; by < kHeight / 4; by++) {
        for (uint32_t bx = 0; bx < kWidth / 4; bx++) {
            const uint32_t kind = (bx + by * 7 + frame) % 3;
            uint8_t px[4][4];
            for (auto& row : px) {
                for (auto& v : row) {
                    v = colour();
                }
            }
            for (uint32_t r = 0; r < 4; r++) {
                for (uint32_t c = 0; c < 4; c++) {
                    uint8_t v = px[r][c];
                    if (kind == 1) v = px[r / 2 * 2][c / 2 * 2];
                    if (kind == 2) v = px[r / 2 * 2][c];
                    p[(by * 4 + r) * kWidth + bx * 4 + c] = v;
                }
            }
        }
    }
    return p;
}

// Noise over 48 colours.
Bytes NoisyPicture(uint32_t frame)
{
    std::mt19937 rng(frame + 1);
    return NoisyBlocks(frame, [&] { return static_cast<uint8_t>(16 + rng() % 48); });
}

// A still background with a moving panel of noise, flat bars, and
// two-coloured lettering: most blocks are skip, solid or mono.
Bytes MixedPicture(uint32_t frame)
{
    Bytes p(kWidth * kHeight);
    std::mt19937 rng(frame * 31 + 7);
    for (uint32_t y = 0; y < kHeight; y++) {
        for (uint32_t x = 0; x < kWidth; x++) {
            uint8_t v = static_cast<uint8_t>(((x / 64) + (y / 48)) % 2 ? 40 : 41);  // still background
            const uint32_t panelX = (frame * 8) % (kWidth - 160);
            if (y >= 96 && y < 224 && x >= panelX && x < panelX + 160) {
                v = static_cast<uint8_t>(100 + rng() % 32);  // moving noisy panel
            } else if (y >= 320 && y < 352) {
                v = static_cast<uint8_t>(60 + (frame + x / 32) % 8);  // changing flat bars
            } else if (y >= 380 && y < 420) {
                const bool ink = ((x * 7 + y * 3 + frame) % 11) < 4;
                v = ink ? 200 : 201;  // lettering in two colours
            }
            p[y * kWidth + x] = v;
        }
    }
    return p;
}

// Full blocks whose pixel pairs follow a long-tailed distribution over 4,096
// pairs, so that the full tree has thousands of leaves with codes up to about
// 22 bits; a third of the blocks are skipped, solid or two-coloured.
Bytes LongCodePicture(uint32_t frame, const Bytes& previous)
{
    Bytes p(kWidth * kHeight);
    std::mt19937 rng(frame * 977 + 3);
    std::exponential_distribution<double> tail(1.0 / 150);
    auto pair = [&]() {
        const uint32_t k = std::min<uint32_t>(4095, static_cast<uint32_t>(tail(rng)));
        return (k * 40503u) & 0xFFFF;  // a different pair for every k
    };
    for (uint32_t by = 0; by < kHeight / 4; by++) {
        for (uint32_t bx = 0; bx < kWidth / 4; bx++) {
            const uint32_t kind = (bx * 5 + by * 3 + frame * 7) % 9;
            const uint8_t a = static_cast<uint8_t>(rng());
            const uint8_t b = static_cast<uint8_t>(a + 1 + rng() % 200);
            for (uint32_t r = 0; r < 4; r++) {
                const uint32_t left = pair();
                const uint32_t right = pair();
                const uint8_t row[4] = {uint8_t(left), uint8_t(left >> 8), uint8_t(right), uint8_t(right >> 8)};
                for (uint32_t c = 0; c < 4; c++) {
                    const size_t at = (by * 4 + r) * kWidth + bx * 4 + c;
                    uint8_t v = row[c];
                    if (kind == 6 && !previous.empty()) v = previous[at];
                    if (kind == 7) v = a;
                    if (kind == 8) v = ((r * 4 + c) * 7 + bx) % 3 ? a : b;
                    p[at] = v;
                }
            }
        }
    }
    return p;
}

// Noise in full blocks of all three sub-modes and nothing else (no block
// repeats, none has only one or two colours): pixels take one of 64 common
// colours nine times in ten, else one of 100 rare ones, so the full tree
// holds about 27,000 pairs; of the codes read, three fifths are 12 bits
// long or shorter, a fifth 13 bits (common pairs too), the rest 15 to 20.
Bytes LongCodeNoisePicture(uint32_t frame)
{
    std::mt19937 rng(frame * 7919 + 11);
    return NoisyBlocks(frame, [&] {
        const uint32_t r = rng();
        return static_cast<uint8_t>(r % 10 != 0 ? 16 + (r >> 8) % 64 : 80 + (r >> 8) % 100);
    });
}

// Music as far as the sample trees see it: a chord of notes with overtones
// that change every half second, and a little noise, so that the deltas of
// both channels spread over a few thousand values (every low byte occurs)
// and cost about 11 bits a sample.
Bytes Music(uint32_t frame, uint32_t samples, std::mt19937& rng)
{
    static constexpr double kNotes[8] = {220.0, 246.9, 261.6, 293.7, 329.6, 349.2, 392.0, 440.0};
    std::normal_distribution<double> hiss(0.0, 120.0);
    Bytes pcm;
    pcm.reserve(samples * 4);
    for (uint32_t i = 0; i < samples; i++) {
        const uint32_t n = frame * samples + i;
        const double t = double(n) / kSampleRate;
        const uint32_t bar = n / (kSampleRate / 2);
        double channel[2] = {0, 0};
        for (uint32_t v = 0; v < 3; v++) {
            const double f = kNotes[(bar * 3 + v * 2) % 8] * (v + 1);
            const double tone =
                std::sin(2 * M_PI * f * t) + 0.5 * std::sin(4 * M_PI * f * t) + 0.25 * std::sin(6 * M_PI * f * t);
            channel[0] += 3000 * tone * (v == 2 ? 0.5 : 1.0);
            channel[1] += 3000 * tone * (v == 0 ? 0.5 : 1.0);
        }
        for (double c : channel) {
            const int16_t s = static_cast<int16_t>(std::clamp(c + hiss(rng), -32000.0, 32000.0));
            pcm.push_back(static_cast<uint8_t>(s));
            pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    }
    return pcm;
}

Bytes Tone(uint32_t frame, uint32_t samples)
{
    Bytes pcm;
    pcm.reserve(samples * 4);
    for (uint32_t i = 0; i < samples; i++) {
        const double t = double(frame * samples + i) / kSampleRate;
        const int16_t left =
            static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t) + 2000 * std::sin(2 * M_PI * 97 * t));
        const int16_t right = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * t));
        for (int16_t s : {left, right}) {
            pcm.push_back(static_cast<uint8_t>(s));
            pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    }
    return pcm;
}

}  // namespace

Clip MakeClip(char which, uint32_t frames)
{
    reelkit::encoder::VideoInput input;
    input.width = kWidth;
    input.height = kHeight;
    Clip clip;
    clip.name = std::string(1, which);
    if (which == 'm') {
        // The sound under a small blank picture, so that it is nearly all
        // the decoding does.
        input.width = 64;
        input.height = 48;
        reelkit::encoder::AudioTrackInput track;
        track.sampleRate = kSampleRate;
        track.format.channels = 2;
        track.format.bitsPerSample = 16;
        const uint32_t perFrame = kSampleRate / kFramesPerSecond;
        std::mt19937 rng(5);
        for (uint32_t f = 0; f < frames; f++) {
            input.frames.emplace_back(input.width * input.height, uint8_t(0));
            input.palettes.push_back(reelkit::encoder::MakeLevelPalette(0));
            track.frames.push_back(Music(f, perFrame, rng));
            clip.audioSamples += perFrame;
        }
        input.tracks[0] = track;
    }
    for (uint32_t f = 0; which != 'm' && f < frames; f++) {
        if (which == 'e') {
            input.frames.push_back(LongCodeNoisePicture(f));
        } else if (which == 'd') {
            input.frames.push_back(LongCodePicture(f, f > 0 ? input.frames.back() : Bytes()));
        } else {
            input.frames.push_back(which == 'b' ? MixedPicture(f) : NoisyPicture(f));
        }
        input.palettes.push_back(reelkit::encoder::MakeLevelPalette(f / 30));
    }
    if (which == 'c') {
        reelkit::encoder::AudioTrackInput track;
        track.sampleRate = kSampleRate;
        track.format.channels = 2;
        track.format.bitsPerSample = 16;
        const uint32_t perFrame = kSampleRate / kFramesPerSecond;
        for (uint32_t f = 0; f < frames; f++) {
            track.frames.push_back(Tone(f, perFrame));
            clip.audioSamples += perFrame;
        }
        input.tracks[0] = track;
    }
    reelkit::encoder::EncoderOptions options;
    options.signature = reelkit::encoder::kSignatureSmk4;
    options.frameRateCode = kFrameRateCode;
    if (which == 'e') {
        options.allowSkip = options.allowSolid = options.allowMono = false;
    }
    clip.file = reelkit::encoder::EncodeVideo(input, options).file;
    clip.width = input.width;
    clip.height = input.height;
    clip.frames = frames;
    return clip;
}

}  // namespace reelkit::bench
