// SPDX-License-Identifier: Zlib
#include <algorithm>

#include <reelkit/smacker_decoder.h>

#include "stream/bit_take.h"
#include "trees/byte_tree.h"
#include "trees/code_walk.h"
#include "frames/decoding_state.h"
#include "stream/stream_region.h"

using SmackerCommon::BitReader;

namespace {

using reelkit::kNodeBit;
// Up-front room for a 16-bit tree; larger tables grow as vectors do.
constexpr size_t kBigTreeReserveCap = 2 * 65536 + 3;
constexpr uint32_t kMaxTreeSizeValue = 0x0FFFFFFE;

}  // namespace

// Damaged tables cannot take the walk outside the table (see WalkFrom), and
// recent slots outside the table are neither read (they read as 0) nor
// written.
int32_t SmackerDecoder::GetCode(BitReader& reader, std::vector<int32_t>& table, int32_t* recent)
{
    if (table.empty()) {
        return 0;
    }
    const int32_t value = reelkit::WalkFrom(reader, table.data(), table.size(), 0);
    if (recent) {
        reelkit::RecentWords(table.data(), table.size(), recent).Shift(value);
    }
    return value;
}

int SmackerDecoder::DecodeTree(BitReader& reader, HuffContext* context)
{
    reelkit::ReaderBits bits{reader};
    reelkit::VectorSink sink{context->nodes};
    size_t words = context->nodes.size();
    return reelkit::ReadByteTree(bits, sink, words, context->leafCount);
}

int SmackerDecoder::DecodeBigTree(BitReader& reader, HuffContext* context, DBCtx* ctx)
{
    std::vector<int32_t>& nodes = context->nodes;
    const size_t start = nodes.size();
    // A well-formed tree of leafLimit leaves nests at most leafLimit - 1
    // deep. Leaves need not be distinct (escape leaves are all 0), so that
    // is the only bound on its nesting.
    const uint64_t maxNesting = static_cast<uint64_t>(std::max(context->leafLimit - 1, 0));
    // Pre-order, without recursion. Open nodes, whose 0-branch is being
    // read, hold 0 until it ends (so a failed tree leaves them reading as
    // leaves of value 0). Their stack is kept as runs of nodes opened one
    // after another, which lie in consecutive words: a path of n 1 bits is
    // one entry, not n.
    struct Run {
        size_t first;
        size_t count;
    };
    std::vector<Run> open;
    uint64_t depth = 0;
    for (;;) {
        const uint64_t room = maxNesting - depth;
        const uint64_t ones = reelkit::TakeOnes(reader, room + 1);
        const uint64_t opened = std::min(ones, room);
        if (opened > 0) {
            open.push_back({nodes.size(), static_cast<size_t>(opened)});
            nodes.resize(nodes.size() + opened);
            depth += opened;
        }
        if (ones > room) {
            break;
        }
        reelkit::TakeBit(reader);  // the 0 bit of a leaf
        if (context->leafCount >= context->leafLimit) {
            break;
        }
        uint32_t low = ctx->lowByteTree.empty() ? 0 : static_cast<uint32_t>(GetCode(reader, ctx->lowByteTree, nullptr));
        uint32_t high =
            ctx->highByteTree.empty() ? 0 : static_cast<uint32_t>(GetCode(reader, ctx->highByteTree, nullptr));
        uint32_t value = low + 256 * high;
        for (int k = 0; k < 3; k++) {
            if (value == ctx->escapeCodes[k]) {
                ctx->recent[k] = static_cast<int32_t>(nodes.size());
                value = 0;
                break;
            }
        }
        nodes.push_back(static_cast<int32_t>(value));
        context->leafCount++;
        if (open.empty()) {
            return static_cast<int>(nodes.size() - start);
        }
        Run& run = open.back();
        const size_t node = run.first + --run.count;
        if (run.count == 0) {
            open.pop_back();
        }
        nodes[node] = static_cast<int32_t>(nodes.size() - node - 1) | kNodeBit;
        depth--;
    }
    SmackerCommon::LogError("Tree size exceeded!");
    return -1;
}

int SmackerDecoder::DecodeHeaderTree(BitReader& reader, std::vector<int32_t>& table, int32_t* recent, int32_t size)
{
    const uint32_t sizeValue = static_cast<uint32_t>(size);
    if (sizeValue > kMaxTreeSizeValue) {
        SmackerCommon::LogError("Size too large");
        return -1;
    }
    HuffContext low;
    HuffContext high;
    low.nodes.reserve(511);
    high.nodes.reserve(511);
    if (reader.GetBit()) {
        // A failed byte tree stays as far as it was read; its message is kept.
        DecodeTree(reader, &low);
        reader.SkipBits(1);
    }
    if (reader.GetBit()) {
        DecodeTree(reader, &high);
        reader.SkipBits(1);
    }
    DBCtx ctx;
    for (uint32_t& escape : ctx.escapeCodes) {
        uint32_t lowByte = reader.GetBits(8);
        uint32_t highByte = reader.GetBits(8);
        escape = lowByte | highByte << 8;
    }
    recent[0] = recent[1] = recent[2] = -1;
    ctx.lowByteTree = std::move(low.nodes);
    ctx.highByteTree = std::move(high.nodes);
    ctx.recent = recent;

    HuffContext big;
    big.leafLimit = static_cast<int32_t>(((sizeValue + 3) >> 2) + 3);
    big.nodes.reserve(std::min(static_cast<size_t>(2) * big.leafLimit - 1, kBigTreeReserveCap));
    // Likewise the 16-bit tree: decoding goes on with what was read.
    DecodeBigTree(reader, &big, &ctx);
    reader.SkipBits(1);

    // Escape values that no leaf carried still need a word to keep their
    // recent value in; it lies past every branch.
    for (int k = 0; k < 3; k++) {
        if (recent[k] == -1) {
            recent[k] = static_cast<int32_t>(big.nodes.size());
            big.nodes.push_back(0);
        }
    }
    table = std::move(big.nodes);
    return 1;
}

int SmackerDecoder::DecodeHeaderTrees()
{
    BitReader reader(stream, treeBlockSize);
    struct BlockTree {
        std::vector<int32_t>& table;
        int32_t* recent;
        uint32_t size;
    };
    const BlockTree trees[4] = {
        {monoMapTree, monoMapRecent, monoMapTreeSize},
        {monoColorTree, monoColorRecent, monoColorTreeSize},
        {fullTree, fullRecent, fullTreeSize},
        {typeTree, typeRecent, typeTreeSize},
    };
    for (const BlockTree& tree : trees) {
        if (reader.GetBit()) {
            // A refused size leaves the tree as it was and the next tree is
            // read from here: opening goes on either way.
            DecodeHeaderTree(reader, tree.table, tree.recent, static_cast<int32_t>(tree.size));
        } else {
            // An absent tree decodes every value as 0 without reading bits.
            tree.table.assign(2, 0);
            tree.recent[0] = tree.recent[1] = tree.recent[2] = 1;
        }
    }
    reelkit::FinishRegion(reader);
    reelkit::StateOf(*this).blocks.Build(*this);
    return 1;
}
