#include "code_tables.h"

namespace reelkit {

void CodeTable::Build(int32_t* words, size_t size, unsigned lookupBits, LookupEntry* entries)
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
    zeroPathBits_ = static_cast<uint32_t>(zeroPathLeaf_);
    if (size > 0) {
        Fill(0, 0, 0);
    }
}

// Every lookup value whose low `depth` bits are `code` gets the entry.
void CodeTable::FillRange(uint32_t code, unsigned depth, LookupEntry entry)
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
        FillRange(code, depth, {static_cast<uint32_t>(index), static_cast<uint8_t>(depth), LookupEntry::kLeaf});
        return;
    }
    if (depth == lookupBits_) {
        entries_[code] = {static_cast<uint32_t>(index), static_cast<uint8_t>(depth), LookupEntry::kNode};
        return;
    }
    const size_t children[2] = {index + 1, index + static_cast<size_t>(word & INT32_MAX) + 1};
    for (uint32_t bit = 0; bit < 2; bit++) {
        const uint32_t childCode = code | bit << depth;
        if (children[bit] >= size_) {
            FillRange(childCode, depth + 1, {0, static_cast<uint8_t>(depth + 1), LookupEntry::kOutside});
        } else {
            Fill(children[bit], depth + 1, childCode);
        }
    }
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
