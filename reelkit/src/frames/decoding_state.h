// SPDX-License-Identifier: Zlib
#ifndef REELKIT_DECODING_STATE_H
#define REELKIT_DECODING_STATE_H

// What a decoder keeps between frames for table-driven decoding: the lookup
// tables of its four block trees, the buffer its regions are read into, and
// room for an audio chunk's trees. All of it is allocated when the trees are
// read at opening, the buffer at its fixed size; decoding allocates nothing.

#include <cstdint>
#include <vector>

#include <reelkit/smacker_decoder.h>

#include "trees/code_tables.h"
#include "trees/code_walk.h"
#include "stream/region_reader.h"

namespace reelkit {

struct BlockTables {
    // Room for each tree's second-level tables, beyond its widest lookup.
    static constexpr size_t kSubTableEntries = size_t(1) << 14;
    CodeTable monoMap, monoColor, full, type;
    std::vector<CodeTable::Entry> storage[4];

    void Build(SmackerDecoder& decoder);
    bool BuiltFor(SmackerDecoder& decoder) const;
    bool AnySlotOnNode() const
    {
        return monoMap.slotOnNode || monoColor.slotOnNode || full.slotOnNode || type.slotOnNode;
    }
};

struct AudioTrees {
    // A row holds the most words a byte tree takes, a failing one's too.
    int32_t words[4][kByteTreeMaxWords];
    CodeTable::Entry entries[4][1u << CodeTable::kAudioLookupBits];
    CodeTable tables[4];

    // Joint lookups: one entry answers two codes read one after the other
    // (a 16-bit sample's low and high byte, or two 8-bit samples) when both
    // end within its index's bits, up to kJointBits; the entry's bits 0-4
    // are the bits both take, bits 16-23 the first value and bits 24-31 the
    // second. Other entries are fall-backs (bit 5): kJointFirstOnly where the
    // first code ends within the index, its value and bits as above, and
    // the second is looked up on its own; kJointFallBack where both are.
    static constexpr unsigned kJointBits = 12;
    static constexpr CodeTable::Entry kJointFallBack = 0x20;
    static constexpr CodeTable::Entry kJointFirstOnly = kJointFallBack | 0x40;
    // Where the first code is longer than kJointBits: the node its first
    // kJointBits bits lead to in bits 8-31; the walk goes on from there.
    static constexpr CodeTable::Entry kJointWalk = kJointFallBack | 0x80;
    CodeTable::Entry joint[2][1u << kJointBits];
    // Per tree, the leaves whose codes end within kJointBits bits, by the
    // length of their code. A tree that failed has none: its codes are not
    // those of its words. (Not of the entries' type, so that filling the
    // entries does not make the compiler read the leaves again.)
    struct Leaf {
        uint16_t code;
        uint16_t value;
    };
    Leaf leaves[4][kJointBits + 1][kByteTreeMaxLeaves];
    uint32_t leafCounts[4][kJointBits + 1];
    // The codes and word indices of a tree's nodes kJointBits deep: the
    // first codes that end past the lookup begin with them.
    uint16_t longCodes[4][kByteTreeMaxWords];
    uint16_t longNodes[4][kByteTreeMaxWords];
    uint32_t longCodeCounts[4];
    bool complete[4];
    // The second codes' part of the entries, for each width a first code
    // leaves: row w at [2^w, 2^(w+1)), kJointFirstOnly where the second
    // code is longer than w bits.
    CodeTable::Entry rows[2u << kJointBits];
};

struct DecodingState {
    BlockTables blocks;
    RegionBuffer region;
    AudioTrees audio;
};

DecodingState& StateOf(SmackerDecoder& decoder);

// The same, or null (the failure logged) where there is no memory for it;
// with its block tables built for the decoder's trees. Decoding then walks
// the trees bit by bit, which needs no memory of its own.
DecodingState* StateIfMemory(SmackerDecoder& decoder) noexcept;
DecodingState* BlockTablesIfMemory(SmackerDecoder& decoder) noexcept;

}  // namespace reelkit

#endif
