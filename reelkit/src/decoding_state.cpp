// SPDX-License-Identifier: Zlib
#include "decoding_state.h"

namespace reelkit {

// The four arrays run in parallel with storage, so their order must agree: index 2 is the full
// tree in each.
void BlockTables::Build(SmackerDecoder& decoder)
{
    std::vector<int32_t>* tables[4] = {&decoder.monoMapTree, &decoder.monoColorTree, &decoder.fullTree,
                                       &decoder.typeTree};
    const int32_t* recent[4] = {decoder.monoMapRecent, decoder.monoColorRecent, decoder.fullRecent, decoder.typeRecent};
    CodeTable* codes[4] = {&monoMap, &monoColor, &full, &type};
    for (int t = 0; t < 4; t++) {
        // Sized before data() is taken, because a resize that reallocates would invalidate the
        // entry pointer handed to the table.
        storage[t].resize(size_t(1) << CodeTable::kMaxBlockLookupBits);
        codes[t]->Build(tables[t]->data(), tables[t]->size(), recent[t], CodeTable::kMaxBlockLookupBits,
                        storage[t].data());
    }
}

// One tree that fails its test makes the whole answer false, and Build has no way to redo just
// that one.
bool BlockTables::BuiltFor(SmackerDecoder& decoder) const
{
    return monoMap.BuiltFor(decoder.monoMapTree, decoder.monoMapRecent) &&
           monoColor.BuiltFor(decoder.monoColorTree, decoder.monoColorRecent) &&
           full.BuiltFor(decoder.fullTree, decoder.fullRecent) && type.BuiltFor(decoder.typeTree, decoder.typeRecent);
}

// The first call creates the state and later calls return the same object, until decodingState is
// reset. A failed allocation throws and leaves the pointer null.
DecodingState& StateOf(SmackerDecoder& decoder)
{
    if (!decoder.decodingState) {
        decoder.decodingState = std::make_unique<DecodingState>();
    }
    return *decoder.decodingState;
}

}  // namespace reelkit
