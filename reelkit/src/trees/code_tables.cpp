// SPDX-License-Identifier: Zlib
#include "trees/code_tables.h"

#include <algorithm>
#include <cstring>

#include "trees/code_walk.h"

namespace reelkit {

namespace {

constexpr uint32_t kMaxPayload = (1u << 24) - 1;

// A recent slot as the table sees it: -1 when it names no word of the table.
int32_t SlotIn(const int32_t* recent, int k, size_t size)
{
    return recent && recent[k] >= 0 && static_cast<size_t>(recent[k]) < size ? recent[k] : -1;
}

// Each word mixed with its position, so that changed, moved and swapped
// words all change the sum.
uint64_t Checksum(const int32_t* words, size_t size)
{
    uint32_t low = 0;
    uint32_t high = 0;
    for (size_t i = 0; i < size; i++) {
        uint32_t x = (static_cast<uint32_t>(words[i]) ^ static_cast<uint32_t>(i) * 0x9E3779B9u) * 0x85EBCA6Bu;
        x ^= x >> 13;
        low += x;
        high += x * 0xC2B2AE35u ^ static_cast<uint32_t>(i);
    }
    return uint64_t(high) << 32 | low;
}

}  // namespace

void CodeTable::Build(const int32_t* tableWords, size_t tableSize, const int32_t* recent, unsigned maxLookupBits,
                      Entry* storage, Width width, size_t subTableEntries)
{
    words = tableWords;
    size = tableSize;
    entries = writable_ = storage;
    if (size <= kCopiedWords) {
        copy_.assign(words, words + size);
    } else {
        copy_.clear();
        checksum_ = Checksum(words, size);
    }
    slotOnNode = false;
    for (int k = 0; k < 3; k++) {
        slots[k] = SlotIn(recent, k, size);
        slotOnNode = slotOnNode || (slots[k] >= 0 && IsNodeWord(words[slots[k]]));
    }
    FindZeroPath();
    if (size == 0 || size > kMaxIndexedWords) {
        // An empty table answers 0 without reading; a table with more words
        // than an entry can name walks every code from its root.
        lookupBits_ = width == kExactWidth ? maxLookupBits : 0;
        mask = (1u << lookupBits_) - 1;
        std::fill_n(writable_, size_t(1) << lookupBits_, size == 0 ? MakeEntry(0, 0, kValue) : MakeEntry(0, 0, kNode));
        return;
    }
    lookupBits_ = width == kExactWidth ? maxLookupBits : Depth(0, 0, maxLookupBits);
    if (width == kByCodeLengths && lookupBits_ > kNarrowestLookupBits) {
        lookupBits_ = WidthWorthIt(lookupBits_);
    }
    mask = (1u << lookupBits_) - 1;
    subTableNext_ = size_t(1) << lookupBits_;
    subTableEnd_ = (size_t(1) << maxLookupBits) + subTableEntries;
    Fill(0, 0, 0, Level{0, lookupBits_});
}

void CodeTable::Adopt(const int32_t* tableWords, size_t tableSize, unsigned lookupBits, Entry* storage)
{
    words = tableWords;
    size = tableSize;
    entries = writable_ = storage;
    slots[0] = slots[1] = slots[2] = -1;
    slotOnNode = false;
    lookupBits_ = lookupBits;
    mask = (1u << lookupBits) - 1;
    FindZeroPath();
}

void CodeTable::FindZeroPath()
{
    zeroPathEnd_ = 0;
    while (zeroPathEnd_ < size && IsNodeWord(words[zeroPathEnd_])) {
        zeroPathEnd_++;
    }
}

bool CodeTable::BuiltFor(const std::vector<int32_t>& table, const int32_t* recent) const
{
    if (words != table.data() || size != table.size()) {
        return false;
    }
    for (int k = 0; k < 3; k++) {
        if (slots[k] != SlotIn(recent, k, size)) {
            return false;
        }
    }
    if (size <= kCopiedWords) {
        return size == 0 || std::memcmp(copy_.data(), words, size * sizeof(int32_t)) == 0;
    }
    return Checksum(words, size) == checksum_;
}

// The longest code below word `index`, counted no further than `cap`.
unsigned CodeTable::Depth(size_t index, unsigned depth, unsigned cap) const
{
    if (depth == cap || index >= size || !IsNodeWord(words[index])) {
        return depth;
    }
    const size_t one = index + static_cast<size_t>(words[index] & INT32_MAX) + 1;
    return std::max(Depth(index + 1, depth + 1, cap), Depth(one, depth + 1, cap));
}

// The nodes `depth` bits deep, for the depths from kNarrowestLookupBits to
// `widest`: in a tree built from counts, the codes through a node n bits
// deep are about 2^-n of all codes read.
void CodeTable::CountNodes(size_t index, unsigned depth, unsigned widest, uint32_t* nodes) const
{
    if (index >= size || !IsNodeWord(words[index])) {
        return;
    }
    if (depth >= kNarrowestLookupBits) {
        nodes[depth - kNarrowestLookupBits]++;
        if (depth == widest) {
            return;
        }
    }
    CountNodes(index + 1, depth + 1, widest, nodes);
    CountNodes(index + static_cast<size_t>(words[index] & INT32_MAX) + 1, depth + 1, widest, nodes);
}

// Each bit past kNarrowestLookupBits doubles the table, which soon no longer
// stays in the first-level cache: it pays only where it takes a good share
// of all codes off the second lookup (a 32 KiB table 5 % of them, a 64 KiB
// one 35 %: a tree whose codes are nearly all longer, as a mono-colour tree
// of noise has them, is faster with the 16 KiB table and second lookups).
unsigned CodeTable::WidthWorthIt(unsigned widest) const
{
    static constexpr double kWorth[] = {0.0, 0.05, 0.35};
    uint32_t nodes[kMaxBlockLookupBits - kNarrowestLookupBits + 1] = {};
    CountNodes(0, 0, widest, nodes);
    // The share of codes longer than kNarrowestLookupBits + k.
    auto past = [&](unsigned k) { return nodes[k] / double(uint64_t(1) << (kNarrowestLookupBits + k)); };
    unsigned best = 0;
    double bestGain = 0;
    for (unsigned k = 1; kNarrowestLookupBits + k <= widest && k < sizeof kWorth / sizeof kWorth[0]; k++) {
        const double gain = past(0) - past(k) - kWorth[k];
        if (gain > bestGain) {
            best = k;
            bestGain = gain;
        }
    }
    return kNarrowestLookupBits + best;
}

CodeTable::Entry CodeTable::LeafEntry(size_t index, unsigned depth) const
{
    for (uint32_t k = 0; k < 3; k++) {
        if (slots[k] >= 0 && static_cast<size_t>(slots[k]) == index) {
            return MakeEntry(k, depth, kSlot);
        }
    }
    const uint32_t value = static_cast<uint32_t>(words[index]);
    if (value > kMaxPayload) {
        // Too large for an entry: a walk from the leaf itself answers it.
        return MakeEntry(static_cast<uint32_t>(index), depth, kNode);
    }
    return MakeEntry(value, depth, kValue);
}

// Every lookup value whose low `depth` bits are `code` gets the entry.
void CodeTable::FillRange(uint32_t code, unsigned depth, Entry entry, Level level)
{
    for (uint32_t high = 0; high < (1u << (level.width - depth)); high++) {
        writable_[level.base + (code | high << depth)] = entry;
    }
}

// A node at the end of a lookup: a second-level table below it where there
// is room for one (and the first level has none), else the walk from it.
CodeTable::Entry CodeTable::NodeEntry(size_t index, unsigned depth, Level level)
{
    if (level.base == 0) {
        const unsigned width = Depth(index, 0, kMaxSubTableBits);
        const size_t entries = size_t(1) << width;
        if (subTableEnd_ - subTableNext_ >= entries) {
            const Level sub{subTableNext_, width};
            subTableNext_ += entries;
            Fill(index, 0, 0, sub);
            return MakeEntry(static_cast<uint32_t>(sub.base << 4 | width), depth, kSubTable);
        }
    }
    return MakeEntry(static_cast<uint32_t>(index), depth, kNode);
}

// Word `index` is where the bits `code` (first bit in bit 0) lead after
// `depth` of them. Recursion goes no deeper than the lookup width.
void CodeTable::Fill(size_t index, unsigned depth, uint32_t code, Level level)
{
    if (index >= size) {
        FillRange(code, depth, MakeEntry(0, depth, kValue), level);
        return;
    }
    if (!IsNodeWord(words[index])) {
        FillRange(code, depth, LeafEntry(index, depth), level);
        return;
    }
    if (depth == level.width) {
        writable_[level.base + code] = NodeEntry(index, depth, level);
        return;
    }
    Fill(index + 1, depth + 1, code, level);
    Fill(index + static_cast<size_t>(words[index] & INT32_MAX) + 1, depth + 1, code | 1u << depth, level);
}

int32_t CodeTable::Longer(MemoryBits& bits, Entry e) const
{
    if ((e & kSpecial) == kSubTable) {
        bits.Fill();
        const uint32_t sub = e >> 8;
        e = entries[(sub >> 4) + (bits.Peek() & ((1u << (sub & 15)) - 1))];
        bits.ConsumeEntry(e);
        if (!(e & kSpecial)) {
            return static_cast<int32_t>(e >> 8);
        }
        if ((e & kSpecial) == kSlot) {
            return ~static_cast<int32_t>(e >> 8);
        }
    }
    const int64_t leaf = Walk(bits, e >> 8);
    if (leaf < 0) {
        return 0;
    }
    // Slot 0 first: where slots share a word, its value is the one kept.
    for (int32_t k = 0; k < 3; k++) {
        if (slots[k] == leaf) {
            return ~k;
        }
    }
    return words[leaf];
}

int64_t CodeTable::Walk(MemoryBits& bits, size_t index) const
{
    for (;;) {
        if (index >= size) {
            return kOutside;
        }
        const int32_t word = words[index];
        if (!IsNodeWord(word)) {
            return static_cast<int64_t>(index);
        }
        if (bits.InZeroZone()) {
            // Only 0 bits follow: 0-branches lead word by word to the next
            // leaf. A code that began in the zero zone is on the root's
            // all-zero path, whose end is known.
            size_t leaf = std::max(index, zeroPathEnd_);
            while (leaf < size && IsNodeWord(words[leaf])) {
                leaf++;
            }
            bits.SkipZeros(leaf - index);
            return leaf < size ? static_cast<int64_t>(leaf) : kOutside;
        }
        index += bits.Bit() ? static_cast<size_t>(word & INT32_MAX) + 1 : 1;
    }
}

}  // namespace reelkit
