// SPDX-License-Identifier: Zlib
#ifndef REELKIT_BENCH_CLIPS_H
#define REELKIT_BENCH_CLIPS_H

// The clips the benchmarks decode, written by the project's encoder:
//   a  640x480 "SMK4", 120 frames, full blocks dominant (noisy, all three sub-modes)
//   b  640x480 mixed content as a game intro has it (mono, solid, skip, full)
//   c  clip a with 16-bit stereo 44100 Hz audio
//   d  640x480 "SMK4", 300 frames, two thirds full blocks whose full tree has
//      thousands of leaves and codes of 13 to 22 bits; decoded from a file
//   e  640x480 "SMK4", full blocks only, all three sub-modes, noise whose
//      full tree holds tens of thousands of pairs, two fifths of the codes
//      read longer than 12 bits
//   m  16-bit stereo 44100 Hz music-like sound (every low byte in the trees,
//      about 11 bits a sample) under a 64x48 blank picture

#include <cstdint>
#include <string>
#include <vector>

namespace reelkit::bench {

struct Clip {
    std::string name;
    std::vector<uint8_t> file;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;
    uint64_t audioSamples = 0;  // per channel, all packets
};

// Clip "a" to "e" or "m"; frames can be lowered for quick runs.
Clip MakeClip(char which, uint32_t frames);
inline uint32_t DefaultFrames(char which) { return which == 'd' ? 300 : which == 'e' ? 60 : 120; }

}  // namespace reelkit::bench

#endif
