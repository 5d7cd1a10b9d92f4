// SPDX-License-Identifier: Zlib
#include "frames/decoding_state.h"

#include <new>

#include "decoder/out_of_memory.h"

namespace reelkit {

void BlockTables::Build(SmackerDecoder& decoder)
{
    std::vector<int32_t>* tables[4] = {&decoder.monoMapTree, &decoder.monoColorTree, &decoder.fullTree,
                                       &decoder.typeTree};
    const int32_t* recent[4] = {decoder.monoMapRecent, decoder.monoColorRecent, decoder.fullRecent, decoder.typeRecent};
    CodeTable* codes[4] = {&monoMap, &monoColor, &full, &type};
    for (int t = 0; t < 4; t++) {
        storage[t].resize((size_t(1) << CodeTable::kMaxBlockLookupBits) + kSubTableEntries);
        // A narrower table stays in the first-level cache, unless too many
        // codes would take a second lookup.
        codes[t]->Build(tables[t]->data(), tables[t]->size(), recent[t], CodeTable::kMaxBlockLookupBits,
                        storage[t].data(), CodeTable::kByCodeLengths, kSubTableEntries);
    }
}

bool BlockTables::BuiltFor(SmackerDecoder& decoder) const
{
    return monoMap.BuiltFor(decoder.monoMapTree, decoder.monoMapRecent) &&
           monoColor.BuiltFor(decoder.monoColorTree, decoder.monoColorRecent) &&
           full.BuiltFor(decoder.fullTree, decoder.fullRecent) && type.BuiltFor(decoder.typeTree, decoder.typeRecent);
}

DecodingState& StateOf(SmackerDecoder& decoder)
{
    if (!decoder.decodingState) {
        decoder.decodingState = std::make_unique<DecodingState>();
    }
    return *decoder.decodingState;
}

DecodingState* StateIfMemory(SmackerDecoder& decoder) noexcept
{
    try {
        return &StateOf(decoder);
    } catch (const std::bad_alloc&) {
        LogOutOfMemory();
        return nullptr;
    }
}

DecodingState* BlockTablesIfMemory(SmackerDecoder& decoder) noexcept
{
    DecodingState* state = StateIfMemory(decoder);
    try {
        if (state && !state->blocks.BuiltFor(decoder)) {
            // The trees were set some other way than by reading the header.
            state->blocks.Build(decoder);
        }
        return state;
    } catch (const std::bad_alloc&) {
        // A table left half built fails BuiltFor and is built next time.
        LogOutOfMemory();
        return nullptr;
    }
}

}  // namespace reelkit
