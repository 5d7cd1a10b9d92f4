// SPDX-License-Identifier: Zlib
// Writes a seed corpus of small, valid videos made by the test encoder: both
// signatures, every block kind and sub-mode, palettes, audio in every format
// on several tracks, and a ring frame.
#include <cstdio>
#include <string>

#include "file_bytes.h"
#include "smk_encoder.h"

using namespace reelkit::encoder;

namespace {

// Fills the picture so that each 4x4 block follows one of four patterns, picked by position, seed
// and frame. Everything is computed from the arguments, so a rerun gives the same pixels.
Bytes Picture(uint32_t width, uint32_t height, uint32_t frame, uint32_t seed)
{
    Bytes p(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t block = (x / 4) * 7 + (y / 4) * 13 + seed;
            uint32_t v = 0;
            // frame / 2 changes a block's pattern on every second frame. Frames 0 and 1 therefore
            // agree exactly in solid and two-colour blocks, while the other two patterns add the
            // frame number and differ. With seed 1 the top left block has block = 1: two colours
            // (1 and 10) in frames 0 and 1, quads in frame 2.
            switch ((block + frame / 2) % 4) {
            case 0: v = block; break;                              // solid
            case 1: v = ((x ^ y) & 1) ? block : block + 9; break;  // two colours
            case 2: v = (x / 2) * 3 + (y / 2) * 5 + frame; break;  // quads
            default: v = x * 31 + y * 17 + frame * 3 + seed; break;
            }
            p[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v);
        }
    }
    return p;
}

// Returns samples * channels values, channels interleaved, one byte each or two at 16 bits: 24
// stereo 16-bit samples make 96 bytes.
Bytes Tone(size_t samples, unsigned channels, unsigned bits, uint32_t seed)
{
    Bytes pcm;
    for (size_t i = 0; i < samples * channels; i++) {
        const uint32_t v = static_cast<uint32_t>((i * (seed + 3) * 37) ^ (i >> 3));
        pcm.push_back(static_cast<uint8_t>(v));
        if (bits == 16) {
            pcm.push_back(static_cast<uint8_t>(v >> 5));
        }
    }
    return pcm;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fuzz_seeds DIR\n");
        return 2;
    }
    struct Seed {
        const char* name;
        uint32_t width, height, frames;
        bool version4, ring;
        int tracks;
        std::optional<unsigned> subMode;
    };
    // An entry's position sets its seed number, so inserting or reordering entries changes the
    // content of those that follow.
    const Seed seeds[] = {
        {"smk4_16x16", 16, 16, 4, true, false, 0, std::nullopt},
        {"smk2_10x6_ring", 10, 6, 3, false, true, 1, std::nullopt},
        {"smk4_mode1_audio", 24, 8, 3, true, false, 2, 1u},
        {"smk4_mode2_audio", 12, 12, 3, true, true, 4, 2u},
        {"smk2_32x8_tracks", 32, 8, 2, false, false, 7, std::nullopt},
        {"smk4_3x3", 3, 3, 2, true, false, 1, std::nullopt},
    };
    int failures = 0;
    uint32_t seedNumber = 1;
    for (const Seed& s : seeds) {
        VideoInput input;
        input.width = s.width;
        input.height = s.height;
        for (uint32_t f = 0; f < s.frames; f++) {
            input.frames.push_back(Picture(s.width, s.height, f, seedNumber));
            // The palette argument steps on the same frames as the block patterns: 1, 1, 2, 2 for
            // the first seed.
            input.palettes.push_back(MakeLevelPalette(seedNumber + f / 2));
        }
        for (int t = 0; t < s.tracks; t++) {
            AudioTrackInput track;
            // Bit 0 of t selects stereo and bit 1 selects 16 bits, so four tracks cover all four
            // combinations and tracks 4 to 6 repeat the first three.
            track.format.channels = 1 + (t & 1);
            track.format.bitsPerSample = (t & 2) ? 16 : 8;
            for (uint32_t f = 0; f < s.frames; f++) {
                // Frame 0 carries the longest chunk, then 15, 14 and 13 samples per channel. Frame
                // counts must stay below 16, since the unsigned 16 - f reaches zero there and
                // wraps beyond it.
                track.frames.push_back(Tone(f == 0 ? 24 : 16 - f, track.format.channels, track.format.bitsPerSample,
                                            seedNumber + static_cast<uint32_t>(t)));
            }
            input.tracks[static_cast<size_t>(t)] = track;
        }
        EncoderOptions options;
        options.signature = s.version4 ? kSignatureSmk4 : kSignatureSmk2;
        options.ringFrame = s.ring;
        options.preferFullSubMode = s.subMode;
        const EncodedVideo video = EncodeVideo(input, options);
        if (!reelkit::testkit::WriteFileBytes(std::string(argv[1]) + "/" + s.name + ".smk", video.file)) {
            // A failed write is only counted, so the remaining seeds are still written and the
            // exit code becomes 1.
            std::fprintf(stderr, "write_fuzz_seeds: cannot write %s\n", s.name);
            failures++;
        }
        seedNumber++;
    }
    return failures == 0 ? 0 : 1;
}
