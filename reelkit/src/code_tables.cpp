#include "code_tables.h"

namespace reelkit {

namespace {

constexpr CodeTable::Entry MakeEntry(size_t position, unsigned bits, CodeTable::Kind kind)
{
    return static_cast<CodeTable::Entry>(position << 8 | kind << 5 | bits);
}

}  // namespace

void CodeTable::Build(int32_t* words, size_t size, unsigned lookupBits, Entry* entries)
{
    words_ = words;
    size_ = size;
    entries_ = entries;
    lookupBits_ = lookupBits;
    mask_ = (1u << lookupBits) - 1;
    zeroPathLeaf_ = 0;
    while (zeroPathLeaf_ < size && IsNodeWord(words[zeroPathLeaf_])) {
        zeroPathLeaf_++;
    }
    if (size == 0 || size > kMaxIndexedWords) {
        // An empty table answers 0 without reading; a table with more words
        // than an entry can name is walked from its root every time.
        const Entry none = size == 0 ? MakeEntry(0, 0, kOutside) : MakeEntry(0, 0, kNode);
        for (uint32_t i = 0; i <= mask_; i++) {
            entries_[i] = none;
        }
        return;
    }
    Fill(0, 0, 0);
}

// Every lookup value whose low `depth` bits are `code` gets the entry.
void CodeTable::FillRange(uint32_t code, unsigned depth, Entry entry)
{
    for (uint32_t high = 0; high < (1u << (lookupBits_ - depth)); high++) {
        entries_[code | high << depth] = entry;
    }
}

// Word `index` is where the bits `code` (first bit in bit 0) lead after
// `depth` of them. Recursion goes no deeper than the lookup width.
void CodeTable::Fill(size_t index, unsigned depth, uint32_t code)
{
    const int32_t word = words_[index];
    if (!IsNodeWord(word)) {
        FillRange(code, depth, MakeEntry(index, depth, kLeaf));
        return;
    }
    if (depth == lookupBits_) {
        entries_[code] = MakeEntry(index, depth, kNode);
        return;
    }
    const size_t children[2] = {index + 1, index + static_cast<size_t>(word & INT32_MAX) + 1};
    for (uint32_t bit = 0; bit < 2; bit++) {
        const uint32_t childCode = code | bit << depth;
        if (children[bit] >= size_) {
            FillRange(childCode, depth + 1, MakeEntry(0, depth + 1, kOutside));
        } else {
            Fill(children[bit], depth + 1, childCode);
        }
    }
}

int32_t CodeTable::WalkFromOutOfLine(SmackerCommon::BitReader& reader, size_t index) const
{
    return WalkFrom(reader, words_, size_, index);
}

// The refill brought too few bits (a region's last bytes come one at a
// time) or none at all: finish the code bit by bit as GetCode would.
int32_t CodeTable::FinishNearRegionEnd(SmackerCommon::BitReader& reader, uint32_t old, uint32_t oldBits) const
{
    if (oldBits == 0 && reader.bitsLeft == 0) {
        // Past the region from the first bit on: only 0 bits follow.
        reader.bitPosition += static_cast<uint32_t>(zeroPathLeaf_);
        return zeroPathLeaf_ < size_ ? words_[zeroPathLeaf_] : 0;
    }
    size_t index = 0;
    for (uint32_t i = 0; i < oldBits; i++) {
        const int32_t word = words_[index];
        index += ((old >> i) & 1) ? static_cast<size_t>(word & INT32_MAX) + 1 : 1;
    }
    return WalkFrom(reader, words_, size_, index);
}

void BlockCodeTables::Build(SmackerDecoder& decoder)
{
    std::vector<int32_t>* tables[4] = {&decoder.monoMapTree, &decoder.monoColorTree, &decoder.fullTree,
                                       &decoder.typeTree};
    CodeTable* codes[4] = {&monoMap, &monoColor, &full, &type};
    for (int t = 0; t < 4; t++) {
        storage[t].resize(size_t(1) << kLookupBits);
        codes[t]->Build(tables[t]->data(), tables[t]->size(), kLookupBits, storage[t].data());
    }
}

bool BlockCodeTables::Describe(SmackerDecoder& decoder) const
{
    return monoMap.Describes(decoder.monoMapTree) && monoColor.Describes(decoder.monoColorTree) &&
           full.Describes(decoder.fullTree) && type.Describes(decoder.typeTree);
}

}  // namespace reelkit
