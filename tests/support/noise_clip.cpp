// SPDX-License-Identifier: Zlib
#include "noise_clip.h"

#include <random>

namespace reelkit::testkit {

using namespace reelkit::encoder;

// Encodes a clip of random pixels and random sound, repeatable from its seed. One generator feeds
// everything in a fixed order, all pictures first and then track after track, so adding sound
// leaves the pictures unchanged.
Bytes NoiseClip::Encode() const
{
    VideoInput input;
    input.width = width;
    input.height = height;
    std::mt19937 rng(seed);
    for (uint32_t f = 0; f < frames; f++) {
        Bytes picture(size_t(width) * height);
        for (uint8_t& p : picture) {
            p = static_cast<uint8_t>(rng() % colors);
        }
        input.frames.push_back(picture);
        input.palettes.push_back(MakeLevelPalette(paletteChanges ? f : 0));
    }
    for (size_t t = 0; t < tracks.size(); t++) {
        // Skipped slots draw no random bytes, and the other tracks keep their numbers.
        if (!tracks[t]) {
            continue;
        }
        AudioTrackInput track;
        track.format.channels = tracks[t]->channels;
        track.format.bitsPerSample = tracks[t]->bitsPerSample;
        for (uint32_t f = 0; f < frames; f++) {
            // Samples count per channel: 100 of them in 16-bit stereo take 100 * 2 * 16 / 8 = 400
            // bytes.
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

}  // namespace reelkit::testkit
