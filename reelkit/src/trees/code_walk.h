// SPDX-License-Identifier: Zlib
#ifndef REELKIT_CODE_WALK_H
#define REELKIT_CODE_WALK_H

// GetCode's bit-at-a-time walk of a decoding table, and the recent-value
// shift and reset that both decoding paths apply to the table words.

#include <cstddef>
#include <cstdint>

#include <reelkit/smacker_common.h>

#include "stream/bit_take.h"

namespace reelkit {

inline bool IsNodeWord(int32_t word) { return word < 0; }
// Bit 31 marks a node word; its low 31 bits count the words of its 0-branch.
constexpr int32_t kNodeBit = INT32_MIN;

// A byte tree has at most 256 leaves, so it nests at most 255 nodes deep.
// One that fails with "Tree size exceeded!" may hold 256 leaves, the 256
// nodes whose 0-branches they ended, and 255 nodes still open: 767 words,
// the most any byte tree's words take.
constexpr int32_t kByteTreeMaxLeaves = 256;
constexpr size_t kByteTreeMaxNesting = kByteTreeMaxLeaves - 1;
constexpr size_t kByteTreeMaxWords = 2 * kByteTreeMaxLeaves + kByteTreeMaxNesting;
static_assert(kByteTreeMaxWords == 767, "a failing byte tree: 256 leaves, 256 closed and 255 open nodes");

// Past its region a reader hands out nothing but 0 bits.
inline bool Exhausted(const SmackerCommon::BitReader& reader)
{
    return reader.bitsLeft == 0 && reader.bytesRead >= reader.sizeInBytes;
}

// Walks from word `index` to a leaf, one bit per node. A walk that would
// leave the table ends on the value 0.
inline int32_t WalkFrom(SmackerCommon::BitReader& reader, const int32_t* words, size_t size, size_t index)
{
    for (;;) {
        const int32_t word = words[index];
        if (!IsNodeWord(word)) {
            return word;
        }
        if (Exhausted(reader)) {
            // Only 0 bits are left: 0-branches follow each other word by word.
            size_t leaf = index;
            while (leaf < size && IsNodeWord(words[leaf])) {
                leaf++;
            }
            reader.bitPosition += static_cast<uint32_t>(leaf - index);
            return leaf < size ? words[leaf] : 0;
        }
        index += TakeBit(reader) ? static_cast<size_t>(word & INT32_MAX) + 1 : 1;
        if (index >= size) {
            return 0;
        }
    }
}

// The three recent words of a tree; a slot outside the table names none.
struct RecentWords {
    int32_t* slot[3] = {nullptr, nullptr, nullptr};

    bool allInTable = false;

    RecentWords(int32_t* words, size_t size, const int32_t* recent)
    {
        for (int k = 0; k < 3; k++) {
            if (recent[k] >= 0 && static_cast<size_t>(recent[k]) < size) {
                slot[k] = words + recent[k];
            }
        }
        allInTable = slot[0] && slot[1] && slot[2];
    }

    // Every frame starts with the three recent values at 0.
    void Reset()
    {
        for (int k = 2; k >= 0; k--) {
            if (slot[k]) *slot[k] = 0;
        }
    }

    void Shift(int32_t value)
    {
        if (allInTable) {
            if (value != *slot[0]) {
                *slot[2] = *slot[1];
                *slot[1] = *slot[0];
                *slot[0] = value;
            }
            return;
        }
        if (value != (slot[0] ? *slot[0] : 0)) {
            // One word at a time, in this order: slots may name the same word.
            if (slot[2]) *slot[2] = slot[1] ? *slot[1] : 0;
            if (slot[1]) *slot[1] = slot[0] ? *slot[0] : 0;
            if (slot[0]) *slot[0] = value;
        }
    }
};

}  // namespace reelkit

#endif
