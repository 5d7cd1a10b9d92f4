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

#include "stream/force_inline.h"
#include "trees/code_walk.h"

namespace reelkit {

// A BitReader seen as the reader's bit source; MemoryBits is one already.
// ByteAfterBit: the 8 bits of a leaf's value, read right after its 0 bit.
struct ReaderBits {
    SmackerCommon::BitReader& reader;
    uint32_t Bit() { return reader.GetBit(); }
    uint32_t Bits(unsigned count) { return reader.GetBits(count); }
    uint32_t ByteAfterBit() { return reader.GetBits(8); }
};

// A sink receives, in pre-order, each word with its index and the code that
// leads to it (the bits from the root, the first in bit 0; `depth` of them,
// those past the sink's kCodeBits left out):
//   void Node(size_t index, uint32_t code, unsigned depth)   a node word 0
//   void Leaf(size_t index, uint32_t value, uint32_t code, unsigned depth)
//   void Close(size_t index, int32_t word)    a node's word once its 0-branch ends
// Indices count on from `wordCount`, the words the sink held before, which
// afterwards holds the words it holds now, as `leafCount` the leaves. From an
// empty sink they stay below kByteTreeMaxWords (code_walk.h), what fixed
// rows of words are sized by.
//
// Pre-order without recursion: `open` holds the nodes whose 0-branch is
// being read; a finished 0-branch closes its node and its 1-branch follows.
// Inlined, so that the count, the leaves and the sink live in registers.
template <class Bits, class Sink>
REELKIT_FORCE_INLINE int ReadByteTree(Bits& bits, Sink& sink, size_t& wordCount, int32_t& leafCount)
{
    struct Open {
        size_t index;
        uint32_t code;
        unsigned depth;
    };
    Open open[kByteTreeMaxNesting];
    size_t nesting = 0;
    size_t size = wordCount;
    int32_t leaves = leafCount;
    uint32_t code = 0;
    unsigned depth = 0;
    for (;;) {
        if (bits.Bit()) {
            if (nesting == kByteTreeMaxNesting) {
                break;
            }
            open[nesting++] = {size, code, depth};
            sink.Node(size++, code, depth);
            depth++;
            continue;
        }
        if (leaves >= kByteTreeMaxLeaves) {
            break;
        }
        sink.Leaf(size++, bits.ByteAfterBit(), code, depth);
        leaves++;
        if (nesting == 0) {
            wordCount = size;
            leafCount = leaves;
            return 0;
        }
        const Open node = open[--nesting];
        sink.Close(node.index, static_cast<int32_t>(size - node.index - 1) | kNodeBit);
        depth = node.depth + 1;
        code = node.depth < Sink::kCodeBits ? node.code | 1u << node.depth : node.code;
    }
    wordCount = size;
    leafCount = leaves;
    SmackerCommon::LogError("Tree size exceeded!");
    return -1;
}

// The reference path's sink: the public decoding table.
struct VectorSink {
    static constexpr unsigned kCodeBits = 0;
    std::vector<int32_t>& words;
    void Node(size_t, uint32_t, unsigned) { words.push_back(0); }
    void Leaf(size_t, uint32_t value, uint32_t, unsigned) { words.push_back(static_cast<int32_t>(value)); }
    void Close(size_t index, int32_t word) { words[index] = word; }
};

}  // namespace reelkit

#endif
