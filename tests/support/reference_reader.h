// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTKIT_REFERENCE_READER_H
#define REELKIT_TESTKIT_REFERENCE_READER_H

// A deliberately plain reader of the bit streams, used only by the writer's
// own tests so that they check the written bits against the format rather
// than against the writer's code.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace reelkit::testkit::reference {

// Reads bits from a byte vector, lowest bit of each byte first, and rebuilds from them code trees
// flattened into word lists. Bits is the cursor that the readers advance together: ReadByteTree
// builds a tree of 8-bit leaves, and ReadBlockTree uses up to two of those to decode the leaves of
// a 16-bit tree. Table::Walk then turns bits into leaf values, and BlockTable adds three slots
// that change as values are decoded. Bits holds a reference, so the vector must outlive it.
class Bits {
public:
    explicit Bits(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    unsigned Bit()
    {
        if (pos_ >= bytes_.size() * 8) {
            throw std::out_of_range("reference::Bits: read past the end");
        }
        const unsigned bit = (bytes_[pos_ / 8] >> (pos_ % 8)) & 1u;
        ++pos_;
        return bit;
    }
    // The first bit read becomes bit 0 of the result: the bits 1, 0, 1 give 5. The count must not
    // exceed 32, the width of the value.
    uint32_t Take(unsigned count)
    {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            value |= static_cast<uint32_t>(Bit()) << i;
        }
        return value;
    }
    size_t Position() const { return pos_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
};

// A table in pre-order: node words carry the size of their 0-branch.
struct Table {
    struct Word {
        bool node;
        uint32_t value;  // leaf value, or the 0-branch's size for a node
    };
    std::vector<Word> words;

    uint32_t Walk(Bits& bits) const
    {
        size_t i = 0;
        while (words.at(i).node) {
            // The 1-branch lies behind the whole 0-branch: for a node at 0 whose 0-branch has 3
            // words, it starts at 0 + 3 + 1 = 4.
            i = bits.Bit() ? i + words[i].value + 1 : i + 1;
        }
        return words[i].value;
    }
};

inline size_t ReadByteTree(Bits& bits, Table& table)
{
    const size_t start = table.words.size();
    if (bits.Bit()) {
        table.words.push_back({true, 0});
        // The right side is evaluated first in C++17, so words is indexed only after the recursion
        // has stopped growing it.
        table.words[start].value = static_cast<uint32_t>(ReadByteTree(bits, table));
        ReadByteTree(bits, table);
    } else {
        table.words.push_back({false, bits.Take(8)});
    }
    return table.words.size() - start;
}

// A 16-bit tree with its recent slots, read from the tree flag on.
struct BlockTable {
    Table table;
    std::array<size_t, 3> slots = {0, 0, 0};
    size_t treeWords = 0;  // words of the tree proper, spare words excluded

    void StartFrame()
    {
        // Only the slot words are cleared; the rest of the tree stays valid from frame to frame.
        for (size_t slot : slots) {
            table.words[slot].value = 0;
        }
    }
    uint32_t Decode(Bits& bits)
    {
        const uint32_t value = table.Walk(bits);
        // A repeat of the newest value shifts nothing. Otherwise the slots move down by one: 7, 4,
        // 2 become 9, 7, 4 after a 9. As the slots are words of the table, a later walk that ends
        // in one returns its current value.
        if (value != table.words[slots[0]].value) {
            table.words[slots[2]].value = table.words[slots[1]].value;
            table.words[slots[1]].value = table.words[slots[0]].value;
            table.words[slots[0]].value = value;
        }
        return value;
    }
};

inline size_t ReadBigTree(Bits& bits, const Table* low, const Table* high, const std::array<uint32_t, 3>& escapes,
                          std::array<long, 3>& named, Table& table)
{
    const size_t start = table.words.size();
    if (bits.Bit()) {
        table.words.push_back({true, 0});
        table.words[start].value = static_cast<uint32_t>(ReadBigTree(bits, low, high, escapes, named, table));
        ReadBigTree(bits, low, high, escapes, named, table);
    } else {
        // A missing byte tree contributes 0 and takes no bits.
        uint32_t value = low ? low->Walk(bits) : 0;
        value |= (high ? high->Walk(bits) : 0) << 8;
        for (size_t k = 0; k < 3; ++k) {
            // A leaf that matches an escape is a slot, not a literal value: its index is noted and
            // its word starts at 0.
            if (value == escapes[k]) {
                named[k] = static_cast<long>(table.words.size());
                value = 0;
                break;
            }
        }
        table.words.push_back({false, value});
    }
    return table.words.size() - start;
}

inline BlockTable ReadBlockTree(Bits& bits)
{
    BlockTable result;
    if (!bits.Bit()) {
        // An absent tree is one leaf of value 0, reached without reading a bit. All three slots
        // share the spare word behind it, which also stays 0.
        result.table.words = {{false, 0}, {false, 0}};
        result.slots = {1, 1, 1};
        result.treeWords = 1;
        return result;
    }
    Table low;
    Table high;
    const bool hasLow = bits.Bit();
    if (hasLow) {
        ReadByteTree(bits, low);
        bits.Bit();
    }
    const bool hasHigh = bits.Bit();
    if (hasHigh) {
        ReadByteTree(bits, high);
        bits.Bit();
    }
    std::array<uint32_t, 3> escapes;
    for (auto& escape : escapes) {
        escape = bits.Take(16);
    }
    std::array<long, 3> named = {-1, -1, -1};
    result.treeWords =
        ReadBigTree(bits, hasLow ? &low : nullptr, hasHigh ? &high : nullptr, escapes, named, result.table);
    bits.Bit();
    for (size_t k = 0; k < 3; ++k) {
        // An escape that no leaf carried gets a spare word behind the tree, so that Decode still
        // has three places to shift through. No walk ends there.
        if (named[k] < 0) {
            named[k] = static_cast<long>(result.table.words.size());
            result.table.words.push_back({false, 0});
        }
        result.slots[k] = static_cast<size_t>(named[k]);
    }
    return result;
}

}  // namespace reelkit::testkit::reference

#endif
