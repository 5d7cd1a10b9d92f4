// SPDX-License-Identifier: Zlib
#include "huffman_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "reference_reader.h"

namespace reelkit::testkit {

using namespace reelkit::encoder;
namespace {

// Checks byte, code and block trees by comparing the bits they write with lists spelled out by
// hand, and by decoding them with a separate reader. ReadAll unpacks a writer into one 0 or 1 per
// element, so expected streams can be joined from short pieces. In the block tree tests the order
// of calls matters: StartFrame clears the recent values and encoding can reorder them, so one
// value may get different codes at different times.
std::vector<uint8_t> Bits(std::initializer_list<int> bits) { return std::vector<uint8_t>(bits.begin(), bits.end()); }

// Stops at the bit count rather than the end of the bytes, so the padding of the last byte never
// shows up in a comparison.
std::vector<uint8_t> ReadAll(const BitWriter& writer)
{
    std::vector<uint8_t> out;
    reference::Bits bits(writer.Bytes());
    for (size_t i = 0; i < writer.BitCount(); ++i) {
        out.push_back(static_cast<uint8_t>(bits.Bit()));
    }
    return out;
}

// Lowest bit first, the order in which the writer stores a byte: 0x11 gives 1, 0, 0, 0, 1, 0, 0,
// 0.
std::vector<uint8_t> ByteBits(uint8_t value)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) {
        out.push_back((value >> i) & 1);
    }
    return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(ByteTreeTest, NestedNodeTreeIsWrittenInPreorderAndCodesFollowTheBranches)
{
    // Decoding table [node 3, node 1, a, b, c].
    const uint8_t a = 0x11, b = 0xA2, c = 0x3C;
    const ByteTree tree =
        ByteTree::FromShape(CodeTree::Node(CodeTree::Node(CodeTree::Leaf(a), CodeTree::Leaf(b)), CodeTree::Leaf(c)));
    BitWriter code;
    tree.Write(code);
    // Preorder: 1 for the root, 1 for its left node, then each leaf as a 0 and its byte.
    EXPECT_EQ(ReadAll(code), Concat({Bits({1, 1, 0}), ByteBits(a), Bits({0}), ByteBits(b), Bits({0}), ByteBits(c)}));

    reference::Table table;
    reference::Bits reader(code.Bytes());
    reference::ReadByteTree(reader, table);
    ASSERT_EQ(table.words.size(), 5u);
    EXPECT_TRUE(table.words[0].node);
    // A node's word holds the size of its left branch, so its right branch starts at its own index
    // + 1 + that size: 0 + 1 + 3 = 4 is c, and 1 + 1 + 1 = 3 is b.
    EXPECT_EQ(table.words[0].value, 3u);
    EXPECT_EQ(table.words[1].value, 1u);

    const std::pair<uint8_t, std::vector<uint8_t>> expected[] = {{a, Bits({0, 0})}, {b, Bits({0, 1})}, {c, Bits({1})}};
    for (const auto& [value, bits] : expected) {
        BitWriter out;
        tree.Encode(out, value);
        EXPECT_EQ(ReadAll(out), bits) << int(value);
    }
}

TEST(ByteTreeTest, SingleSymbolGivesALeafThatCostsNoBits)
{
    const ByteTree tree = ByteTree::FromCounts({{42, 17}});
    BitWriter code;
    tree.Write(code);
    EXPECT_EQ(ReadAll(code), Concat({Bits({0}), ByteBits(42)}));
    BitWriter out;
    tree.Encode(out, 42);
    EXPECT_EQ(out.BitCount(), 0u);
    // A value without a leaf must throw: since the tree's codes have no bits, writing nothing
    // would read back as 42.
    EXPECT_THROW(tree.Encode(out, 41), std::invalid_argument);
}

TEST(CodeTreeTest, HuffmanCodesArePrefixFreeCompleteAndFavourFrequentSymbols)
{
    const SymbolCounts cases[] = {
        {{1, 1}, {2, 1}},
        {{7, 100}, {8, 1}, {9, 1}, {10, 1}},
        {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 8}, {6, 13}, {7, 21}, {8, 0}},
    };
    for (const auto& counts : cases) {
        const CodeTree tree = CodeTree::FromCounts(counts);
        size_t used = 0;
        double kraft = 0;
        for (const auto& [symbol, count] : counts) {
            auto leaf = tree.FindLeaf(symbol);
            if (count == 0) {
                // A symbol listed with count 0 must not take up a leaf.
                EXPECT_FALSE(leaf) << symbol;
                continue;
            }
            ASSERT_TRUE(leaf) << symbol;
            ++used;
            // Adds the share of the code space each code takes. The counts 100, 1, 1, 1 give
            // lengths 1, 2, 3, 3, so 1/2 + 1/4 + 1/8 + 1/8 = 1; a smaller sum would mean unused
            // codes.
            kraft += std::ldexp(1.0, -static_cast<int>(tree.LeafCode(*leaf).size()));
            for (const auto& [other, otherCount] : counts) {
                // Equal counts are not compared, since their lengths may differ: of the three
                // symbols with count 1, one gets 2 bits and two get 3.
                if (otherCount > count) {
                    EXPECT_LE(tree.LeafCode(*tree.FindLeaf(other)).size(), tree.LeafCode(*leaf).size());
                }
            }
        }
        EXPECT_EQ(tree.LeafCount(), used);
        EXPECT_DOUBLE_EQ(kraft, 1.0);
    }
}

TEST(BlockTreeTest, ExplicitTreeIsWrittenFieldByField)
{
    // Low-byte tree of two leaves, no high-byte tree, escape 0 = 6.
    const ByteTree low = ByteTree::FromShape(CodeTree::Node(CodeTree::Leaf(5), CodeTree::Leaf(6)));
    BlockTree tree(low, std::nullopt, {6, 0x1234, 0xABCD}, CodeTree::Node(CodeTree::Leaf(5), CodeTree::Leaf(6)));
    // The absent high tree contributes only its 0 bit to the expected stream, so just the first
    // and last of these appear there.
    tree.closingBits = {1, 0, 1};
    BitWriter out;
    tree.Write(out);
    EXPECT_EQ(ReadAll(out), Concat({Bits({1, 1, 1, 0}), ByteBits(5), Bits({0}), ByteBits(6), Bits({1}),  // low tree
                                    Bits({0}),                                                           // no high tree
                                    ByteBits(6), ByteBits(0), ByteBits(0x34), ByteBits(0x12), ByteBits(0xCD),
                                    ByteBits(0xAB),                       // escapes, low byte first
                                    Bits({1, 0, 0, 0, 1}), Bits({1})}));  // leaves 5 and 6 by low code
    EXPECT_EQ(tree.MinimumSizeWord(), 0u);
}

TEST(BlockTreeTest, EscapeLeavesFollowTheRecentValueRule)
{
    // Leaves: 4, 7, 8, 9 and the three escape leaves (values 100, 101, 102).
    CodeTree shape = CodeTree::Leaf(4);
    for (uint32_t value : {7u, 8u, 9u, 100u, 101u, 102u}) {
        // Each step pushes the earlier leaves one level down: 102 ends with a 1-bit code, 8 with 5
        // bits, and 4 and 7 with 6. Counted from the left, the escape leaves are numbers 4, 5 and
        // 6.
        shape = CodeTree::Node(shape, CodeTree::Leaf(value));
    }
    SymbolCounts lowCounts;
    for (uint32_t value : {4u, 7u, 8u, 9u, 100u, 101u, 102u}) {
        lowCounts[value] = 1;
    }
    BlockTree tree(ByteTree::FromCounts(lowCounts), std::nullopt, {100, 101, 102}, shape);
    // Seven leaves need the size word 13, because the reader's limit is ((13 + 3) >> 2) + 3 = 7,
    // while 12 would allow only 6.
    EXPECT_EQ(tree.MinimumSizeWord(), 4u * 7 - 15);

    const auto escapeCode = [&](size_t k) { return shape.LeafCode(4 + k); };
    const auto encoded = [&](uint16_t value) {
        BitWriter out;
        tree.Encode(out, value);
        return ReadAll(out);
    };
    tree.StartFrame();
    EXPECT_EQ(tree.RecentValues(), (std::array<uint32_t, 3>{0, 0, 0}));
    // At frame start every escape leaf stands for 0, which no ordinary leaf has.
    EXPECT_TRUE(tree.CanEncode(0));
    // Each new value enters at the front and pushes the oldest out: {9, 0, 0}, {8, 9, 0}, {7, 8,
    // 9}.
    encoded(9);
    encoded(8);
    encoded(7);
    EXPECT_EQ(tree.RecentValues(), (std::array<uint32_t, 3>{7, 8, 9}));
    EXPECT_EQ(encoded(4), shape.LeafCode(0));
    EXPECT_EQ(tree.RecentValues(), (std::array<uint32_t, 3>{4, 7, 8}));
    // 8 is recent value 2 now: its escape leaf (1 bit) beats its own leaf (5 bits).
    EXPECT_EQ(encoded(8), escapeCode(2));
    EXPECT_EQ(tree.RecentValues(), (std::array<uint32_t, 3>{8, 4, 7}));
    EXPECT_EQ(encoded(8), escapeCode(0));  // equal to slot 0: nothing shifts
    EXPECT_EQ(tree.RecentValues(), (std::array<uint32_t, 3>{8, 4, 7}));
    tree.StartFrame();
    EXPECT_EQ(tree.RecentValues(), (std::array<uint32_t, 3>{0, 0, 0}));
    EXPECT_FALSE(tree.CanEncode(100));  // an escape value itself is not a leaf value
}

TEST(BlockTreeTest, AbsentTreeDecodesOnlyZeroWithoutBits)
{
    BlockTree tree = BlockTree::Absent();
    BitWriter out;
    tree.Write(out);
    EXPECT_EQ(ReadAll(out), Bits({0}));
    tree.StartFrame();
    BitWriter values;
    tree.Encode(values, 0);
    EXPECT_EQ(values.BitCount(), 0u);
    EXPECT_FALSE(tree.CanEncode(1));
}

// Reads the tree the writer begins with through the independent reader, then
// decodes every frame's values after it; answers the table read.
reference::BlockTable ExpectReadBack(const BitWriter& out, const std::vector<std::vector<uint16_t>>& frames)
{
    reference::Bits bits(out.Bytes());
    reference::BlockTable table = reference::ReadBlockTree(bits);
    // A built tree's escapes are distinct or name no leaf, so its slots are distinct.
    EXPECT_NE(table.slots[0], table.slots[1]);
    EXPECT_NE(table.slots[1], table.slots[2]);
    EXPECT_NE(table.slots[0], table.slots[2]);
    for (const auto& frame : frames) {
        table.StartFrame();
        for (uint16_t value : frame) {
            const uint32_t decoded = table.Decode(bits);
            if (decoded != value) {
                ADD_FAILURE() << "decoded " << decoded << " for " << value;
                return table;
            }
        }
    }
    EXPECT_EQ((bits.Position() + 7) / 8, out.Bytes().size());
    return table;
}

// Trees built from content must let an independent reader decode every value
// back, frame after frame, with the recent values restarting each frame.
TEST(BlockTreeTest, TreesBuiltFromValuesDecodeBackThroughAnIndependentReader)
{
    std::mt19937 random(7);
    std::vector<std::vector<std::vector<uint16_t>>> cases = {
        {{0, 0, 0}},                                 // only escapes
        {{5}, {5, 5, 5}},                            // one ordinary value
        {{0x0100, 0x0001, 0x0101, 0x0000, 0x0001}},  // every low x high pairing is a leaf
        {{1, 2, 3, 1, 2, 3, 3, 2, 1}, {}, {3, 3, 0}},
    };
    std::vector<std::vector<uint16_t>> noisy(3);
    for (auto& frame : noisy) {
        for (int i = 0; i < 300; ++i) {
            frame.push_back(static_cast<uint16_t>(random() % 4 == 0 ? random() : random() % 6 * 0x0101));
        }
    }
    cases.push_back(noisy);

    for (const auto& frames : cases) {
        BlockTree tree = BlockTree::FromFrameValues(frames);
        BitWriter out;
        tree.Write(out);
        for (const auto& frame : frames) {
            tree.StartFrame();
            for (uint16_t value : frame) {
                tree.Encode(out, value);
            }
        }
        const reference::BlockTable table = ExpectReadBack(out, frames);
        const size_t leaves = (table.treeWords + 1) / 2;
        const auto leafLimit = [](uint32_t size) { return ((size + 3) >> 2) + 3; };
        EXPECT_LE(leaves, leafLimit(tree.MinimumSizeWord()));
        if (tree.MinimumSizeWord() > 0) {
            EXPECT_GT(leaves, leafLimit(tree.MinimumSizeWord() - 1));
        }
    }
}

// Content that uses nearly every 16-bit value leaves fewer than three free
// for the escapes: they share what is free, and with nothing free the
// least-used value is given up to them. Every other value still codes, and
// the independent reader decodes it back.
TEST(BlockTreeTest, TreesOverNearlyEveryValueShareTheFreeValuesOrGiveUpTheLeastUsed)
{
    struct Case {
        std::vector<uint16_t> absent;  // values the content never uses
        std::array<uint16_t, 3> escapes;
        std::optional<uint16_t> givenUp;
    };
    const Case cases[] = {
        {{100, 200}, {100, 200, 200}, std::nullopt},
        {{100}, {100, 100, 100}, std::nullopt},
        // Values 2, 3 and 4 occur more often than the rest; of the others,
        // which all occur once, the highest is given up.
        {{}, {0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFF},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> every;
        for (uint32_t value = 1; value <= 0x10000; ++value) {
            const uint16_t v = static_cast<uint16_t>(value);  // 0 last: at the start it is a recent value
            if (std::find(c.absent.begin(), c.absent.end(), v) == c.absent.end()) {
                every.push_back(v);
            }
        }
        // Each recent value in turn: 3 twice, then 3 and 4 as recent values 1 and 2.
        const std::vector<std::vector<uint16_t>> frames = {every, {3, 3, 4, 3, 2, 4, 3}};
        BlockTree tree = BlockTree::FromFrameValues(frames);
        EXPECT_EQ(tree.Escapes(), c.escapes);

        BitWriter out;
        tree.Write(out);
        std::vector<std::vector<uint16_t>> coded = frames;
        for (auto& frame : coded) {
            tree.StartFrame();
            for (uint16_t& value : frame) {
                if (value == c.givenUp) {
                    ASSERT_FALSE(tree.CanEncode(value));
                    const auto distance = [](uint16_t a, uint16_t b) -> uint64_t { return a > b ? a - b : b - a; };
                    ASSERT_EQ(tree.NearestLeafValue(value, distance), 0xFFFE);
                    value = 0xFFFE;
                }
                ASSERT_TRUE(tree.CanEncode(value)) << value;
                tree.Encode(out, value);
            }
        }
        ExpectReadBack(out, coded);
    }
}

}  // namespace
}  // namespace reelkit::testkit
