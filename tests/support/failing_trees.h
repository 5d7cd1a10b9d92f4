// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTKIT_FAILING_TREES_H
#define REELKIT_TESTKIT_FAILING_TREES_H

// Byte trees that fail with "Tree size exceeded!" after each number of words
// a failing tree can hold, and audio chunks and files built around them: the
// shapes where a reader with a fixed row for its words would write past it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "smk_writer.h"

namespace reelkit::testkit {

using reelkit::encoder::BitWriter;
using reelkit::encoder::Bytes;

struct FailingByteTree {
    enum class Cause {
        // `count` times (node, leaf), then 256 node bits: the 256th node is
        // one too deep. 255 + 2 * count words, count 0 to 256.
        kNesting,
        // 256 times (node, leaf), then `count` node bits and a leaf bit: the
        // 257th leaf. 512 + count words, count 0 to 255.
        kLeafCount,
    };
    Cause cause;
    uint32_t count;

    size_t Words() const;
    // The tree's code; leaf i has the value firstLeaf + i (mod 256). The
    // reader stops at the last bit written.
    void Write(BitWriter& bits, uint8_t firstLeaf) const;
};

// Every way a byte tree can fail, by each cause after each word count it
// allows: 255 to 767 words by nesting (odd counts), 512 to 767 by leaf count.
std::vector<FailingByteTree> EveryFailingByteTree();

// The region of a 16-bit stereo audio chunk (what follows its length word):
// trees 0 to 2 single leaves 0x11, 0x00 and 0x22, tree 3 the failing tree
// (first leaf 1), first samples 0x1234 (channel 1) and 0x5678 (channel 0),
// then zero bits. Decoded, channel 0 is 0x5678 + 0x11 k and channel 1
// 0x1234 + 0x122 k.
Bytes ChunkEndingInFailingTree(const FailingByteTree& tree, uint32_t unpackedLength);

// A 16x16 "SMK4" video without block trees whose seven 16-bit stereo tracks
// carry the given chunk regions, seven to a packet in track order (frame
// 0's unpacked lengths size the buffers).
Bytes VideoOfAudioChunks(const std::vector<Bytes>& regions);

}  // namespace reelkit::testkit

#endif
