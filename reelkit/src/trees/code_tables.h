// SPDX-License-Identifier: Zlib
#ifndef REELKIT_CODE_TABLES_H
#define REELKIT_CODE_TABLES_H

// Table-driven decoding: one lookup on the next bits of a MemoryBits
// resolves most codes at once; longer codes walk on from where the lookup
// stopped. The values, the bits taken and the recent-value updates are
// exactly those of GetCode's bit-at-a-time walk.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/memory_bits.h"

namespace reelkit {

class CodeTable {
public:
    // An entry: bits 0-5 the bits the lookup takes, bits 6-7 the kind,
    // bits 8-31 the payload. Bit 5 is always 0: MemoryBits::ConsumeEntry
    // shifts by the entry itself, without a mask on the chain from one
    // code's lookup to the next's.
    using Entry = uint32_t;
    enum Kind : uint32_t {
        kValue = 0,    // payload: the value (a walk leaving the table gives 0)
        kSlot = 0x40,  // payload: the recent slot whose word the leaf is
        kNode = 0x80,  // payload: the node the walk goes on from
        // payload: a second-level table for the bits after the lookup's, its
        // first entry's index in bits 4-23 and its width in bits 0-3
        kSubTable = 0xC0,
    };
    // The kind's bits: set in the entries that need more than their payload.
    static constexpr uint32_t kSpecial = 0xC0;
    // The widest second-level table: longer codes walk on from its nodes.
    static constexpr unsigned kMaxSubTableBits = 8;
    static constexpr unsigned kMaxBlockLookupBits = 14;
    static constexpr unsigned kAudioLookupBits = 9;
    static constexpr size_t kMaxIndexedWords = size_t(1) << 24;
    static constexpr int64_t kOutside = -1;

    // `recent` names the tree's three recent slots, or is null. `entries`
    // must hold 1 << maxLookupBits entries and outlive the table; the lookup
    // is as wide as the tree's longest code, up to maxLookupBits, or
    // exactly maxLookupBits wide (kExactWidth), or as wide as the tree's
    // code lengths make worth it (kByCodeLengths, at least
    // kNarrowestLookupBits and no wider than the longest code).
    //
    // With `subTableEntries`, `entries` holds that many more entries: room
    // for second-level tables that resolve codes longer than the lookup
    // with a second lookup instead of a walk, for as many of the nodes at
    // the lookup's end as fit.
    enum Width { kFitTree, kExactWidth, kByCodeLengths };
    static constexpr unsigned kNarrowestLookupBits = 12;
    void Build(const int32_t* words, size_t size, const int32_t* recent, unsigned maxLookupBits, Entry* entries,
               Width width = kFitTree, size_t subTableEntries = 0);
    // For a tree whose entries were filled while it was read.
    void Adopt(const int32_t* words, size_t size, unsigned lookupBits, Entry* entries);

    // Whether the table was built from these words and slots. The words are
    // public and a caller may edit them in place, so they are compared too:
    // with a copy kept at Build (one memcmp, about a hundredth of a frame),
    // or for trees of more than kCopiedWords words, which only a damaged
    // file of megabytes has, with a checksum. Asked after the recent words
    // were reset; they are 0 at Build too.
    bool BuiltFor(const std::vector<int32_t>& table, const int32_t* recent) const;
    static constexpr size_t kCopiedWords = size_t(1) << 20;

    // The leaf a code ends on, walking on from word `index` bit by bit; in
    // the zero zone the answer comes at once. kOutside: the walk left the
    // table (the value is 0).
    int64_t Walk(MemoryBits& bits, size_t index) const;
    // The code whose lookup gave `e`, a second-level table or a node: its
    // value (leaf words are never negative), or ~k where it is recent slot
    // k's. The value comes whole, not in an entry's payload, which could not
    // name every word of a tree of more than kMaxIndexedWords words.
    int32_t Longer(MemoryBits& bits, Entry e) const;

    const Entry* entries = nullptr;
    uint32_t mask = 0;
    const int32_t* words = nullptr;
    size_t size = 0;
    // Slots naming no word of the table are -1.
    int32_t slots[3] = {-1, -1, -1};
    // A recent slot names a node word: shifting values through it would
    // change the tree while it is walked, which only the reference walk
    // follows word for word.
    bool slotOnNode = false;

private:
    unsigned Depth(size_t index, unsigned depth, unsigned cap) const;
    unsigned WidthWorthIt(unsigned widest) const;
    void CountNodes(size_t index, unsigned depth, unsigned widest, uint32_t* nodes) const;
    // A table of `width` bits whose first entry is writable_[base].
    struct Level {
        size_t base;
        unsigned width;
    };
    void Fill(size_t index, unsigned depth, uint32_t code, Level level);
    void FillRange(uint32_t code, unsigned depth, Entry entry, Level level);
    Entry NodeEntry(size_t index, unsigned depth, Level level);
    Entry LeafEntry(size_t index, unsigned depth) const;
    void FindZeroPath();

    Entry* writable_ = nullptr;
    unsigned lookupBits_ = 0;
    // Second-level tables: the next free entry and the end of their room.
    size_t subTableNext_ = 0;
    size_t subTableEnd_ = 0;
    std::vector<int32_t> copy_;
    uint64_t checksum_ = 0;
    // The first word that is not a node on the all-zero path from the root
    // (size when that path leaves the table).
    size_t zeroPathEnd_ = 0;
};

inline CodeTable::Entry MakeEntry(uint32_t payload, unsigned bits, CodeTable::Kind kind)
{
    return payload << 8 | kind | bits;
}

}  // namespace reelkit

#endif
