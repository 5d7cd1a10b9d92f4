// SPDX-License-Identifier: Zlib
#include "test_pattern.h"

#include <cmath>
#include <cstdlib>

namespace reelkit::tools {

namespace {

// Computes a four-second clip from formulas, so that it needs no input files. MakeTestPattern
// calls PictureForFrame and PaletteForFrame for each frame number and splits the output of Tone
// over the same frames. The pictures hold palette indices only; the colour cycling comes from
// PaletteForFrame assigning new colours to the band entries, so both must agree on the entry
// constants below.
constexpr uint32_t kWidth = 192;
constexpr uint32_t kHeight = 144;
constexpr uint32_t kFramesPerSecond = 12;
constexpr uint32_t kFrames = 48;
constexpr uint32_t kSampleRate = 22050;

// Palette layout: 0 black, 16..47 the band colours, 200.. the shapes.
constexpr uint8_t kBandBase = 16;
constexpr uint8_t kBandCount = 32;
constexpr uint8_t kBall = 200;
constexpr uint8_t kSquare = 201;
constexpr uint8_t kBar = 202;
constexpr uint8_t kFrameBorder = 203;

// Components are levels from 0 to 63, which PaletteLevel turns into the stored bytes. Entry 16
// occupies bytes 48 to 50.
void SetColor(reelkit::encoder::Palette& palette, size_t entry, unsigned r6, unsigned g6, unsigned b6)
{
    palette[3 * entry] = reelkit::encoder::PaletteLevel(r6);
    palette[3 * entry + 1] = reelkit::encoder::PaletteLevel(g6);
    palette[3 * entry + 2] = reelkit::encoder::PaletteLevel(b6);
}

// The band colours rotate by one step every third frame, so the palette
// changes on some frames and stays on others.
reelkit::encoder::Palette PaletteForFrame(uint32_t frame)
{
    reelkit::encoder::Palette palette{};
    // Integer division: frames 0 to 2 have shift 0, frames 3 to 5 shift 1, and the last frame, 47,
    // shift 15.
    const uint32_t shift = frame / 3;
    for (unsigned i = 0; i < kBandCount; ++i) {
        const double phase = 2.0 * M_PI * ((i + shift) % kBandCount) / kBandCount;
        const auto wave = [&](double offset) {
            // Runs from 2 to 30, so the blue component below, 28 plus half of it, stays between 29
            // and 43 and within the 63 levels.
            return static_cast<unsigned>(std::lround(16 + 14 * std::sin(phase + offset)));
        };
        SetColor(palette, kBandBase + i, wave(0.0), wave(2.1), 28 + wave(4.2) / 2);
    }
    SetColor(palette, kBall, 63, 63, 60);
    SetColor(palette, kSquare, 60, 12, 8);
    SetColor(palette, kBar, 63, 52, 0);
    SetColor(palette, kFrameBorder, 8, 8, 12);
    return palette;
}

reelkit::encoder::Bytes PictureForFrame(uint32_t frame)
{
    reelkit::encoder::Bytes picture(kWidth * kHeight);
    // Runs from 0 to 47/48 and never reaches 1.
    const double t = static_cast<double>(frame) / kFrames;
    // Ball: bounces across the picture.
    const int ballX = static_cast<int>(24 + (kWidth - 48) * std::fabs(std::sin(M_PI * t * 1.5)));
    // The centre moves between 32 and 116, so the ball with its radius of 14 stays inside the
    // picture.
    const int ballY = static_cast<int>(kHeight - 28 - (kHeight - 60) * std::fabs(std::sin(M_PI * t * 3.0)));
    // Square: slides left to right along the bottom.
    const int squareX = static_cast<int>(4 + (kWidth - 36) * t);
    // Bar: sweeps down.
    const int barY = static_cast<int>((kHeight - 8) * t);
    // Later tests overwrite earlier ones, so the ball lies over the square, the square over the
    // bar, and the bar over border and bands.
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Diagonal bands: the sum grows every 6 pixels across and every 9 down, reaches 46 at
            // most, and wraps to stay in entries 16 to 47.
            uint8_t index = static_cast<uint8_t>(kBandBase + ((x / 6 + y / 9) % kBandCount));
            if (x < 2 || y < 2 || x >= kWidth - 2 || y >= kHeight - 2) {
                index = kFrameBorder;
            }
            if (static_cast<int>(y) >= barY && static_cast<int>(y) < barY + 6 && x >= 8 && x < kWidth / 2) {
                index = kBar;
            }
            if (static_cast<int>(x) >= squareX && static_cast<int>(x) < squareX + 28 && y >= kHeight - 36 &&
                y < kHeight - 8) {
                index = kSquare;
            }
            // Converted to int first, because left of or above the ball the difference is
            // negative.
            const int dx = static_cast<int>(x) - ballX;
            const int dy = static_cast<int>(y) - ballY;
            if (dx * dx + dy * dy <= 14 * 14) {
                index = kBall;
            }
            picture[y * kWidth + x] = index;
        }
    }
    return picture;
}

// 16-bit mono, little-endian: 440 Hz, then a step higher every second.
reelkit::encoder::Bytes Tone()
{
    // 22050 * 48 / 12 = 88200 samples, four seconds, one for each pitch.
    const uint32_t samples = kSampleRate * kFrames / kFramesPerSecond;
    const double pitches[] = {440.0, 554.37, 659.25, 880.0};
    reelkit::encoder::Bytes pcm;
    pcm.reserve(samples * 2);
    double phase = 0.0;
    for (uint32_t i = 0; i < samples; ++i) {
        const double pitch = pitches[(i / kSampleRate) % 4];
        // The phase is accumulated instead of computed from i, so the wave runs on without a jump
        // when the pitch changes.
        phase += 2.0 * M_PI * pitch / kSampleRate;
        // Short fades at each step keep the joins from clicking.
        const uint32_t inSecond = i % kSampleRate;
        // Rises over the first 400 samples of each second and falls over the last: 0 at sample 0,
        // 0.5 at 200, 1 from 400 on.
        const double fade = std::min(1.0, std::min(inSecond, kSampleRate - inSecond) / 400.0);
        const auto sample = static_cast<int16_t>(std::lround(6000.0 * fade * std::sin(phase)));
        pcm.push_back(static_cast<uint8_t>(sample & 0xFF));
        pcm.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
    }
    return pcm;
}

}  // namespace

TestPattern MakeTestPattern()
{
    TestPattern pattern;
    pattern.frameRateCode = *reelkit::encoder::FrameRateCodeForRate(kFramesPerSecond);
    reelkit::encoder::VideoInput& video = pattern.video;
    video.width = kWidth;
    video.height = kHeight;
    for (uint32_t f = 0; f < kFrames; ++f) {
        // Pictures and palettes are added in pairs, so that one index serves both lists.
        video.frames.push_back(PictureForFrame(f));
        video.palettes.push_back(PaletteForFrame(f));
    }
    reelkit::encoder::AudioTrackInput track;
    track.sampleRate = kSampleRate;
    track.format = {1, 16};
    track.frames = reelkit::encoder::SplitAudioByTime(
                       Tone(), track.format, kSampleRate,
                       reelkit::encoder::FrameDurationMicroseconds(pattern.frameRateCode), kFrames, true)
                       .frames;
    video.tracks[0] = track;
    return pattern;
}

}  // namespace reelkit::tools
