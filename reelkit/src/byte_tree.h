// SPDX-License-Identifier: Zlib
#ifndef REELKIT_BYTE_TREE_H
#define REELKIT_BYTE_TREE_H

// The one reader of byte trees. The bit-at-a-time path and the table-driven
// path differ only in where the words go (a sink), so both take the same
// bits, build the same words and fail at the same place with the same
// message.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <reelkit/smacker_common.h>

#include "code_walk.h"

namespace reelkit {

// A BitReader seen as the reader's bit source; MemoryBits is one already.
struct ReaderBits {
    SmackerCommon::BitReader& reader;
    uint32_t Bit() { return reader.GetBit(); }
    uint32_t Bits(unsigned count) { return reader.GetBits(count); }
};

// A sink receives, in pre-order, each word with the code that leads to it
// (the bits from the root, the first in bit 0; `depth` of them, bits past
// the 32nd not kept):
//   size_t Size()                                   words so far
//   void Node(uint32_t code, unsigned depth)        appends a node word 0
//   void Leaf(uint32_t value, uint32_t code, unsigned depth)
//   int32_t& At(size_t index)                       a word already appended
// A sink that starts empty never receives more than kByteTreeMaxWords words.
//
// Pre-order without recursion: `open` holds the nodes whose 0-branch is
// being read; a finished 0-branch closes its node and its 1-branch follows.
template <class Bits, class Sink>
int ReadByteTree(Bits& bits, Sink& sink, int32_t& leafCount)
{
    struct Open {
        size_t index;
        uint32_t code;
        unsigned depth;
    };
    Open open[kByteTreeMaxNesting];
    size_t nesting = 0;
    uint32_t code = 0;
    unsigned depth = 0;
    for (;;) {
        if (bits.Bit()) {
            if (nesting == kByteTreeMaxNesting) {
                break;
            }
            open[nesting++] = {sink.Size(), code, depth};
            sink.Node(code, depth);
            depth++;
            continue;
        }
        if (leafCount >= kByteTreeMaxLeaves) {
            break;
        }
        sink.Leaf(bits.Bits(8), code, depth);
        leafCount++;
        if (nesting == 0) {
            return 0;
        }
        const Open node = open[--nesting];
        sink.At(node.index) = static_cast<int32_t>(sink.Size() - node.index - 1) | kNodeBit;
        depth = node.depth + 1;
        code = node.depth < 32 ? node.code | 1u << node.depth : node.code;
    }
    SmackerCommon::LogError("Tree size exceeded!");
    return -1;
}

// The reference path's sink: the public decoding table.
struct VectorSink {
    std::vector<int32_t>& words;
    size_t Size() const { return words.size(); }
    void Node(uint32_t, unsigned) { words.push_back(0); }
    void Leaf(uint32_t value, uint32_t, unsigned) { words.push_back(static_cast<int32_t>(value)); }
    int32_t& At(size_t index) { return words[index]; }
};

}  // namespace reelkit

#endif
