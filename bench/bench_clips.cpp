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

// Noise over 48 colours, every block changing every frame. A third of the
// blocks are pairs of equal rows (sub-mode 2), a third are 2x2 squares
// (sub-mode 1), the rest free (sub-mode 0).
Bytes NoisyPicture(uint32_t frame)
{
    Bytes p(kWidth * kHeight);
    std::mt19937 rng(frame + 1);
    for (uint32_t by = 0; by < kHeight / 4; by++) {
        for (uint32_t bx = 0; bx < kWidth / 4; bx++) {
            const uint32_t kind = (bx + by * 7 + frame) % 3;
            uint8_t px[4][4];
            for (auto& row : px) {
                for (auto& v : row) {
                    v = static_cast<uint8_t>(16 + rng() % 48);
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
    for (uint32_t f = 0; f < frames; f++) {
        if (which == 'd') {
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
    clip.file = reelkit::encoder::EncodeVideo(input, options).file;
    clip.width = kWidth;
    clip.height = kHeight;
    clip.frames = frames;
    return clip;
}

}  // namespace reelkit::bench
