#ifndef REELKIT_CODE_TABLES_H
#define REELKIT_CODE_TABLES_H

// Table-driven decoding: a lookup on the next few bits of the reader's cache
// resolves most codes in one step. An entry names a table position rather
// than a value, because the words that hold recent values change while a
// frame is decoded. Codes longer than the lookup, codes that straddle a
// refill, and bits past the region fall back to the bit-at-a-time walk, so
// the reader fetches exactly what GetCode would fetch.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <reelkit/smacker_decoder.h>

#include "code_walk.h"

namespace reelkit {

struct LookupEntry {
    enum Kind : uint8_t { kLeaf, kNode, kOutside };
    uint32_t position = 0;  // leaf word, or the node to walk on from
    uint8_t bits = 0;       // bits the lookup consumes
    Kind kind = kOutside;   // kOutside: the walk left the table, value 0
};

class CodeTable {
public:
    // `entries` must hold 1 << lookupBits entries and outlive the table.
    void Build(int32_t* words, size_t size, unsigned lookupBits, LookupEntry* entries);

    bool Describes(const std::vector<int32_t>& table) const
    {
        return words_ == table.data() && size_ == table.size();
    }

    int32_t* Words() const { return words_; }
    size_t Size() const { return size_; }

    // The value GetCode would answer, consuming the same bits.
    int32_t Decode(SmackerCommon::BitReader& reader) const
    {
        if (size_ == 0) {
            return 0;
        }
        const LookupEntry& e = entries_[reader.cache & mask_];
        if (e.bits <= reader.bitsLeft) {
            reader.cache >>= e.bits;
            reader.bitsLeft -= e.bits;
            reader.bitPosition += e.bits;
            if (e.kind == LookupEntry::kLeaf) {
                return words_[e.position];
            }
            if (e.kind == LookupEntry::kOutside) {
                return 0;
            }
            return WalkFrom(reader, words_, size_, e.position);
        }
        if (Exhausted(reader)) {
            reader.bitPosition += zeroPathBits_;
            return zeroPathLeaf_ < size_ ? words_[zeroPathLeaf_] : 0;
        }
        return WalkFrom(reader, words_, size_, 0);
    }

private:
    void Fill(size_t index, unsigned depth, uint32_t code);
    void FillRange(uint32_t code, unsigned depth, LookupEntry entry);

    int32_t* words_ = nullptr;
    size_t size_ = 0;
    LookupEntry* entries_ = nullptr;
    unsigned lookupBits_ = 0;
    uint32_t mask_ = 0;
    // Where nothing but 0 bits leads from the root, and how many it takes.
    size_t zeroPathLeaf_ = 0;
    uint32_t zeroPathBits_ = 0;
};

// Lookup tables of the four block trees, built with the trees.
struct BlockCodeTables {
    static constexpr unsigned kLookupBits = 10;

    CodeTable monoMap, monoColor, full, type;
    std::vector<LookupEntry> storage[4];

    void Build(SmackerDecoder& decoder);
    bool Describe(SmackerDecoder& decoder) const;
};

}  // namespace reelkit

#endif
