// SPDX-License-Identifier: Zlib
#include "noise_clip.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace reelkit::testkit {

using namespace reelkit::encoder;

// One generator, seeded once, supplies every pixel and then every sound byte, so an extra draw
// anywhere shifts all the content after it. Palettes draw nothing from it, so `paletteChanges`
// leaves pictures and sound as they are.
Bytes NoiseClip::Encode() const
{
    VideoInput input;
    input.width = width;
    input.height = height;
    std::mt19937 rng(seed);
    for (uint32_t f = 0; f < frames; f++) {
        Bytes picture(size_t(width) * height);
        for (uint8_t& p : picture) {
            // `colors` must not be 0, because it is the divisor here.
            p = static_cast<uint8_t>(rng() % colors);
        }
        input.frames.push_back(picture);
        input.palettes.push_back(MakeLevelPalette(paletteChanges ? f : 0));
    }
    for (size_t t = 0; t < tracks.size(); t++) {
        // An unset track draws nothing, so which earlier tracks are set decides the bytes of later
        // ones.
        if (!tracks[t]) {
            continue;
        }
        AudioTrackInput track;
        track.format.channels = tracks[t]->channels;
        track.format.bitsPerSample = tracks[t]->bitsPerSample;
        for (uint32_t f = 0; f < frames; f++) {
            // Multiplying before dividing gives whole bytes: 100 samples of 16-bit stereo are 100
            // * 2 * 16 / 8 = 400.
            Bytes pcm(size_t(tracks[t]->samplesPerFrame) * track.format.channels * track.format.bitsPerSample / 8);
            for (uint8_t& b : pcm) {
                b = static_cast<uint8_t>(rng());
            }
            track.frames.push_back(pcm);
        }
        input.tracks[t] = track;
    }
    return EncodeVideo(input).file;
}

VideoInput AllColourPairsVideo(uint16_t rarePair)
{
    VideoInput input;
    input.width = 512;
    input.height = 256;
    std::mt19937 rng(2027);
    std::vector<uint16_t> pairs(0x10000);
    for (size_t f = 0; f < 2; ++f) {
        std::iota(pairs.begin(), pairs.end(), uint16_t{0});
        std::shuffle(pairs.begin(), pairs.end(), rng);
        // The search succeeds because the shuffled list still holds every value. For 0x1234 the
        // replacement is 0x1235, which differs only in the left pixel.
        if (f == 1) {
            *std::find(pairs.begin(), pairs.end(), rarePair) = static_cast<uint16_t>(rarePair ^ 1);
        }
        Bytes picture(size_t(input.width) * input.height);
        for (size_t i = 0; i < pairs.size(); ++i) {
            // The low byte is the left pixel. Rows hold 256 pairs, so no pair straddles two rows.
            picture[2 * i] = static_cast<uint8_t>(pairs[i] & 0xFF);
            picture[2 * i + 1] = static_cast<uint8_t>(pairs[i] >> 8);
        }
        input.frames.push_back(picture);
        input.palettes.push_back(MakeLevelPalette(0));
    }
    return input;
}

}  // namespace reelkit::testkit
