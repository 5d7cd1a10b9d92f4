// SPDX-License-Identifier: Zlib
// Byte trees, 16-bit trees with escape values, the tree block, and GetCode's
// walk and recent-value shift, on well-formed and damaged input.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include <reelkit/smacker_decoder.h>

#include "bit_writer.h"
#include "endless_rwops.h"

using reelkit::encoder::BitWriter;
using SmackerCommon::BitReader;
using SmackerCommon::FileStream;

namespace {

constexpr int32_t Node(int32_t skip) { return skip | INT32_MIN; }

// A stream over the bits written so far, plus a decoder to call the tree
// readers on.
struct Bits {
    std::vector<uint8_t> bytes;
    FileStream stream;
    SmackerDecoder decoder;
    explicit Bits(const BitWriter& w) : bytes(w.Bytes())
    {
        bytes.resize(bytes.size() + 8, 0);  // room for the reader's look at trailing zeros
        stream.Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
    }
};

void PutByteLeaf(BitWriter& w, uint8_t value)
{
    w.PutBit(0);
    w.PutBits(value, 8);
}

}  // namespace

TEST(ByteTree, DocumentedShapesGiveTheirTables)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> shapeBits;  // 1 node, 0 leaf; leaf values follow in order
        std::vector<uint8_t> leaves;
        std::vector<int32_t> table;
    };
    const std::vector<Case> cases = {
        {"single leaf", {0}, {42}, {42}},
        {"node of two leaves", {1, 0, 0}, {5, 9}, {Node(1), 5, 9}},
        {"left-nested", {1, 1, 0, 0, 0}, {'a', 'b', 'c'}, {Node(3), Node(1), 'a', 'b', 'c'}},
        {"right-nested", {1, 0, 1, 0, 0}, {'a', 'b', 'c'}, {Node(1), 'a', Node(1), 'b', 'c'}},
    };
    for (const Case& c : cases) {
        BitWriter w;
        size_t leaf = 0;
        for (uint8_t bit : c.shapeBits) {
            if (bit) {
                w.PutBit(1);
            } else {
                PutByteLeaf(w, c.leaves[leaf++]);
            }
        }
        Bits b(w);
        BitReader reader(b.stream, static_cast<uint32_t>(b.bytes.size()));
        HuffContext ctx;
        EXPECT_EQ(b.decoder.DecodeTree(reader, &ctx), 0) << c.name;
        EXPECT_EQ(ctx.nodes, c.table) << c.name;
        EXPECT_EQ(ctx.leafCount, static_cast<int32_t>(c.leaves.size())) << c.name;
        EXPECT_EQ(reader.GetPosition(), w.BitCount()) << c.name;
    }
}

TEST(ByteTree, GetCodeFollowsTheBranchBits)
{
    std::vector<int32_t> table = {Node(3), Node(1), 'a', 'b', 'c'};
    BitWriter w;
    w.PutBitSequence({0, 0, 0, 1, 1});
    Bits b(w);
    BitReader reader(b.stream, 1);
    EXPECT_EQ(b.decoder.GetCode(reader, table, nullptr), 'a');
    EXPECT_EQ(b.decoder.GetCode(reader, table, nullptr), 'b');
    EXPECT_EQ(b.decoder.GetCode(reader, table, nullptr), 'c');
    EXPECT_EQ(reader.GetPosition(), 5u);

    std::vector<int32_t> single = {42};
    EXPECT_EQ(b.decoder.GetCode(reader, single, nullptr), 42);
    EXPECT_EQ(reader.GetPosition(), 5u);  // a single leaf reads no bit
}

TEST(ByteTree, TheTwoHundredFiftySeventhLeafFails)
{
    for (int leaves : {256, 257}) {
        // A right-leaning chain: node, leaf, node, leaf, ..., leaf.
        BitWriter w;
        for (int i = 0; i < leaves - 1; i++) {
            w.PutBit(1);
            PutByteLeaf(w, static_cast<uint8_t>(i));
        }
        PutByteLeaf(w, 0xEE);
        Bits b(w);
        BitReader reader(b.stream, static_cast<uint32_t>(b.bytes.size()));
        HuffContext ctx;
        SmackerCommon::LogError("");
        int result = b.decoder.DecodeTree(reader, &ctx);
        if (leaves == 256) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(ctx.nodes.size(), 511u);
            EXPECT_EQ(SmackerCommon::GetLastError(), "");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(ctx.leafCount, 256);
            EXPECT_EQ(SmackerCommon::GetLastError(), "Tree size exceeded!");
            // The failing leaf's value bits are not read.
            EXPECT_EQ(reader.GetPosition(), w.BitCount() - 8);
        }
    }
}

TEST(ByteTree, EndlessNodesStopAtTheDeepestWellFormedNesting)
{
    SDL_RWops* ops = reelkit::testkit::OpenEndlessRWops(0xFF, 1u << 28);
    FileStream stream;
    stream.Open(ops);
    BitReader reader(stream, 1u << 28);
    SmackerDecoder decoder;
    HuffContext ctx;
    EXPECT_EQ(decoder.DecodeTree(reader, &ctx), -1);
    EXPECT_EQ(SmackerCommon::GetLastError(), "Tree size exceeded!");
    EXPECT_EQ(ctx.nodes.size(), 255u);
    // Unfinished nodes hold 0 and read as leaves of value 0.
    EXPECT_EQ(decoder.GetCode(reader, ctx.nodes, nullptr), 0);
}

namespace {

struct BigTreeInput {
    std::vector<uint8_t> lowLeaves;  // a balanced-enough chain tree of these bytes, or none
    std::vector<uint8_t> highLeaves;
    uint16_t escapes[3];
    int32_t sizeValue;
};

// Writes low flag, low tree, closing bit, high flag, high tree, closing bit,
// escapes: everything DecodeHeaderTree reads before the 16-bit tree.
void PutByteTreeChain(BitWriter& w, const std::vector<uint8_t>& leaves)
{
    for (size_t i = 0; i + 1 < leaves.size(); i++) {
        w.PutBit(1);
        PutByteLeaf(w, leaves[i]);
    }
    PutByteLeaf(w, leaves.back());
}

// Bits that make a chain tree decode to leaf i of n.
void PutChainCode(BitWriter& w, size_t i, size_t n)
{
    for (size_t k = 0; k < i; k++) {
        w.PutBit(1);
    }
    if (i + 1 < n) {
        w.PutBit(0);
    }
}

void PutTreePrologue(BitWriter& w, const BigTreeInput& in)
{
    for (const auto* leaves : {&in.lowLeaves, &in.highLeaves}) {
        if (leaves->empty()) {
            w.PutBit(0);
        } else {
            w.PutBit(1);
            PutByteTreeChain(w, *leaves);
            w.PutBit(1);  // closing bit, never looked at
        }
    }
    for (uint16_t e : in.escapes) {
        w.PutBits(e, 16);
    }
}

size_t IndexOf(const std::vector<uint8_t>& leaves, uint8_t value)
{
    for (size_t i = 0; i < leaves.size(); i++) {
        if (leaves[i] == value) {
            return i;
        }
    }
    ADD_FAILURE() << "byte " << int(value) << " not in tree";
    return 0;
}

// A right-leaning chain of 16-bit leaves.
void PutBigChain(BitWriter& w, const BigTreeInput& in, const std::vector<uint16_t>& values)
{
    for (size_t i = 0; i < values.size(); i++) {
        if (i + 1 < values.size()) {
            w.PutBit(1);
        }
        w.PutBit(0);
        if (!in.lowLeaves.empty()) {
            PutChainCode(w, IndexOf(in.lowLeaves, values[i] & 0xFF), in.lowLeaves.size());
        }
        if (!in.highLeaves.empty()) {
            PutChainCode(w, IndexOf(in.highLeaves, values[i] >> 8), in.highLeaves.size());
        }
    }
}

struct BigTreeResult {
    int result;
    std::vector<int32_t> table;
    int32_t recent[3];
    std::string error;
    uint32_t bitsRead;
};

BigTreeResult ReadHeaderTree(const BigTreeInput& in, const std::vector<uint16_t>& values)
{
    BitWriter w;
    PutTreePrologue(w, in);
    PutBigChain(w, in, values);
    w.PutBit(1);  // closing bit
    Bits b(w);
    BitReader reader(b.stream, static_cast<uint32_t>(b.bytes.size()));
    BigTreeResult r{};
    r.table = {123};
    r.recent[0] = r.recent[1] = r.recent[2] = 77;
    SmackerCommon::LogError("");
    r.result = b.decoder.DecodeHeaderTree(reader, r.table, r.recent, in.sizeValue);
    r.error = SmackerCommon::GetLastError();
    r.bitsRead = reader.GetPosition();
    return r;
}

}  // namespace

TEST(BigTree, LeafValuesComeFromTheByteTreesAndEscapesBecomeRecentSlots)
{
    BigTreeInput in{{0x01, 0x02, 0x03}, {0x00, 0x10}, {0x1002, 0xFFFF, 0xFFFF}, 100};
    auto r = ReadHeaderTree(in, {0x0001, 0x1002, 0x0003, 0x1002, 0x1001});
    EXPECT_EQ(r.result, 1);
    // Chain of 5 leaves: node, leaf, node, leaf, node, leaf, node, leaf, leaf.
    std::vector<int32_t> expected = {Node(1), 0x0001, Node(1), 0, Node(1), 0x0003, Node(1), 0, 0x1001, 0, 0};
    EXPECT_EQ(r.table, expected);
    // Slot 0 names the last leaf with escape value 0; escape values 1 and 2
    // are equal and no leaf has them: slot 1 and 2 get spare words.
    EXPECT_EQ(r.recent[0], 7);
    EXPECT_EQ(r.recent[1], 9);
    EXPECT_EQ(r.recent[2], 10);
}

TEST(BigTree, EscapeValueOnlyOfSlotOneLeavesSparesForTheOthers)
{
    BigTreeInput in{{1, 2, 3, 4, 5}, {}, {0x00AA, 0x0003, 0x00BB}, 100};
    auto r = ReadHeaderTree(in, {1, 2, 3});
    EXPECT_EQ(r.table.size(), 5u + 2u);
    EXPECT_EQ(r.recent[0], 5);
    EXPECT_EQ(r.recent[1], 4);
    EXPECT_EQ(r.recent[2], 6);

    auto none = ReadHeaderTree(in, {1, 2, 4});
    EXPECT_EQ(none.table.size(), 8u);
    EXPECT_EQ(none.recent[0], 5);
    EXPECT_EQ(none.recent[1], 6);
    EXPECT_EQ(none.recent[2], 7);
}

TEST(BigTree, EqualEscapeValuesGiveEveryLeafToTheFirstSlot)
{
    BigTreeInput in{{7, 8}, {}, {7, 7, 9}, 100};
    auto r = ReadHeaderTree(in, {7, 8, 7});
    EXPECT_EQ(r.recent[0], 4);  // the last leaf of value 7
    EXPECT_EQ(r.recent[1], 5);
    EXPECT_EQ(r.recent[2], 6);
}

TEST(BigTree, AbsentByteTreesMakeZeroBytes)
{
    BigTreeInput highOnly{{}, {1, 2}, {0xFFFF, 0xFFFF, 0xFFFF}, 100};
    auto r = ReadHeaderTree(highOnly, {0x0100, 0x0200});
    EXPECT_EQ(r.table[1], 0x0100);
    EXPECT_EQ(r.table[2], 0x0200);

    // Neither byte tree: every leaf is 0 and costs its single bit; with
    // escape value 0 at 0 every leaf is an escape leaf.
    BigTreeInput neither{{}, {}, {0, 5, 6}, 100};
    auto n = ReadHeaderTree(neither, {0, 0, 0});
    EXPECT_EQ(n.recent[0], 4);
    EXPECT_EQ(n.bitsRead, 1u + 1u + 48u + 5u + 1u);
}

TEST(BigTree, LeafLimitFollowsTheSizeValue)
{
    struct Case {
        int32_t sizeValue;
        int32_t leafLimit;
    };
    for (Case c : {Case{0, 3}, Case{1, 4}, Case{4, 4}, Case{5, 5}}) {
        BigTreeInput in{{1, 2, 3, 4, 5, 6}, {}, {0xFFFF, 0xFFFF, 0xFFFF}, c.sizeValue};
        std::vector<uint16_t> values = {1, 2, 3, 4, 5, 6};
        values.resize(static_cast<size_t>(c.leafLimit));
        auto fits = ReadHeaderTree(in, values);
        EXPECT_EQ(fits.error, "") << c.sizeValue;
        values.push_back(6);
        auto over = ReadHeaderTree(in, values);
        EXPECT_EQ(over.error, "Tree size exceeded!") << c.sizeValue;
        EXPECT_EQ(over.result, 1) << "the tree is installed as far as it was read";
    }
}

// Leaves need not differ (with both byte trees absent every leaf is 0), so
// a path of 1 bits may nest as deep as the leaf limit allows, far past the
// 65535 distinct 16-bit values; one node deeper fails.
TEST(BigTree, NestsAsDeepAsTheLeafLimitAllows)
{
    constexpr int32_t kDepth = 70000;
    for (int32_t leafLimit : {kDepth + 1, kDepth}) {
        BitWriter w;
        PutTreePrologue(w, BigTreeInput{{}, {}, {0xFFFF, 0xFFFF, 0xFFFF}, 0});
        const size_t prologue = w.BitCount();
        for (int32_t i = 0; i < kDepth; i++) {
            w.PutBit(1);
        }
        for (int32_t i = 0; i <= kDepth; i++) {
            w.PutBit(0);
        }
        w.PutBit(1);  // closing bit
        Bits b(w);
        BitReader reader(b.stream, static_cast<uint32_t>(b.bytes.size()));
        std::vector<int32_t> table;
        int32_t recent[3];
        SmackerCommon::LogError("");
        EXPECT_EQ(b.decoder.DecodeHeaderTree(reader, table, recent, 4 * (leafLimit - 3)), 1);
        if (leafLimit > kDepth) {
            EXPECT_EQ(SmackerCommon::GetLastError(), "");
            EXPECT_EQ(reader.GetPosition(), w.BitCount());
            ASSERT_EQ(table.size(), 2u * kDepth + 1 + 3);
            EXPECT_EQ(table[0], Node(2 * kDepth - 1));
            EXPECT_EQ(table[kDepth - 1], Node(1));
            EXPECT_EQ(recent[0], 2 * kDepth + 1);
        } else {
            EXPECT_EQ(SmackerCommon::GetLastError(), "Tree size exceeded!");
            // The 70000th 1 bit fails; the closing bit is the next one.
            EXPECT_EQ(reader.GetPosition(), prologue + kDepth + 1);
            // The nodes left open read as leaves of value 0.
            EXPECT_EQ(table, std::vector<int32_t>(kDepth - 1 + 3, 0));
        }
    }
}

TEST(BigTree, SizeValuesAboveTheLimitAreRefusedBeforeReading)
{
    for (int32_t size : {0x0FFFFFFF, -1, INT32_MIN}) {
        BigTreeInput in{{1, 2}, {}, {0xFFFF, 0xFFFF, 0xFFFF}, size};
        auto r = ReadHeaderTree(in, {1, 2});
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.error, "Size too large");
        EXPECT_EQ(r.bitsRead, 0u);
        EXPECT_EQ(r.table, std::vector<int32_t>{123});
        EXPECT_EQ(r.recent[0], 77);
    }
    BigTreeInput largest{{1, 2}, {}, {0xFFFF, 0xFFFF, 0xFFFF}, 0x0FFFFFFE};
    EXPECT_EQ(ReadHeaderTree(largest, {1, 2}).result, 1);
}

TEST(GetCode, RecentValuesShiftAsDecoded)
{
    // Leaves: ordinary 4, escape of slot 1 (word 3), escape of slot 2
    // (word 5), escape of slot 0 (word 6). Recent slots name words 6, 3, 5.
    std::vector<int32_t> base = {Node(1), 4, Node(1), 0, Node(1), 0, 0};
    int32_t recent[3] = {6, 3, 5};
    struct Case {
        std::vector<uint8_t> bits;
        int32_t value;
        int32_t after[3];
    };
    const Case cases[] = {
        {{0}, 4, {4, 7, 8}},        // ordinary leaf x != a: (x, a, b)
        {{1, 0}, 8, {8, 7, 8}},     // escape of slot 1: (b, a, b)
        {{1, 1, 0}, 9, {9, 7, 8}},  // escape of slot 2: (c, a, b)
        {{1, 1, 1}, 7, {7, 8, 9}},  // escape of slot 0: unchanged
    };
    for (const Case& c : cases) {
        std::vector<int32_t> table = base;
        table[6] = 7;
        table[3] = 8;
        table[5] = 9;
        BitWriter w;
        w.PutBitSequence(c.bits);
        Bits b(w);
        BitReader reader(b.stream, 1);
        EXPECT_EQ(b.decoder.GetCode(reader, table, recent), c.value);
        EXPECT_EQ(table[6], c.after[0]);
        EXPECT_EQ(table[3], c.after[1]);
        EXPECT_EQ(table[5], c.after[2]);
    }
}

TEST(GetCode, SlotsNamingOneWordLeaveItHoldingTheValue)
{
    std::vector<int32_t> table = {Node(1), 5, 0};
    int32_t recent[3] = {2, 2, 2};
    BitWriter w;
    w.PutBit(0);
    Bits b(w);
    BitReader reader(b.stream, 1);
    EXPECT_EQ(b.decoder.GetCode(reader, table, recent), 5);
    EXPECT_EQ(table[2], 5);
}

TEST(GetCode, DamagedTablesNeverLeadOutside)
{
    BitWriter w;
    w.PutBits(0xFFFFFFFF, 32);
    Bits b(w);
    BitReader reader(b.stream, 4);
    std::vector<int32_t> empty;
    EXPECT_EQ(b.decoder.GetCode(reader, empty, nullptr), 0);
    std::vector<int32_t> skipsPastEnd = {Node(40), 1, 2};
    EXPECT_EQ(b.decoder.GetCode(reader, skipsPastEnd, nullptr), 0);
    std::vector<int32_t> endsOnNode = {Node(1), 1, Node(INT32_MAX)};
    int32_t wild[3] = {-5, 3, 1000};
    EXPECT_EQ(b.decoder.GetCode(reader, endsOnNode, wild), 0);
    EXPECT_EQ(endsOnNode.size(), 3u);
}

TEST(HeaderTrees, AbsentTreesAndAnEmptyBlock)
{
    SmackerDecoder decoder;
    std::vector<uint8_t> bytes = {0xAA, 0xBB};
    decoder.stream.Open(SDL_RWFromConstMem(bytes.data(), 2));
    decoder.treeBlockSize = 0;
    EXPECT_EQ(decoder.DecodeHeaderTrees(), 1);
    EXPECT_EQ(decoder.stream.GetPosition(), 0);
    for (auto* tree : {&decoder.monoMapTree, &decoder.monoColorTree, &decoder.fullTree, &decoder.typeTree}) {
        EXPECT_EQ(*tree, (std::vector<int32_t>{0, 0}));
    }
    for (int32_t* slots : {decoder.monoMapRecent, decoder.monoColorRecent, decoder.fullRecent, decoder.typeRecent}) {
        EXPECT_EQ(slots[0], 1);
        EXPECT_EQ(slots[1], 1);
        EXPECT_EQ(slots[2], 1);
    }
    BitReader reader(decoder.stream, 2);
    EXPECT_EQ(decoder.GetCode(reader, decoder.typeTree, decoder.typeRecent), 0);
    EXPECT_EQ(reader.GetPosition(), 0u);
    EXPECT_EQ(decoder.typeTree[1], 0);
}

TEST(HeaderTrees, AllOnesBlockIsReadQuicklyAndEndsAtTheBlockEnd)
{
    constexpr uint32_t kBlock = 1u << 28;
    for (uint32_t sizeValue : {0x0FFFFFFEu, 400u}) {
        SmackerDecoder decoder;
        decoder.stream.Open(reelkit::testkit::OpenEndlessRWops(0xFF, kBlock + 100));
        decoder.treeBlockSize = kBlock;
        decoder.monoMapTreeSize = decoder.monoColorTreeSize = decoder.fullTreeSize = decoder.typeTreeSize = sizeValue;
        EXPECT_EQ(decoder.DecodeHeaderTrees(), 1);
        EXPECT_EQ(decoder.stream.GetPosition(), static_cast<int64_t>(kBlock));
        EXPECT_EQ(SmackerCommon::GetLastError(), "Tree size exceeded!");
        // Whatever was built decodes without leaving its table.
        BitReader reader(decoder.stream, 64);
        for (int i = 0; i < 4; i++) {
            decoder.GetCode(reader, decoder.fullTree, decoder.fullRecent);
            decoder.GetCode(reader, decoder.typeTree, decoder.typeRecent);
        }
    }
}

TEST(HeaderTrees, ShortBlockReadsAsZerosAndStopsAtTheEndOfTheStream)
{
    // Tree flag 1, low flag 1, then the stream ends: zeros complete the
    // trees and every later tree flag reads 0.
    std::vector<uint8_t> bytes = {0x03};
    SmackerDecoder decoder;
    decoder.stream.Open(SDL_RWFromConstMem(bytes.data(), 1));
    decoder.treeBlockSize = 1000;
    decoder.monoMapTreeSize = 64;
    decoder.DecodeHeaderTrees();
    EXPECT_EQ(decoder.stream.GetPosition(), 1);
    EXPECT_EQ(decoder.typeTree, (std::vector<int32_t>{0, 0}));
    EXPECT_FALSE(decoder.monoMapTree.empty());
}
