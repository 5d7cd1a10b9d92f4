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

#include "code_tables.h"
#include "code_walk.h"
#include "region_reader.h"

namespace reelkit {

struct BlockTables {
    // Room for each tree's second-level tables, beyond its widest lookup.
    static constexpr size_t kSubTableEntries = size_t(1) << 14;
    // The full tree's first lookup: 16 KiB of entries.
    static constexpr unsigned kFullLookupBits = 12;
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
