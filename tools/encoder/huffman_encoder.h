// SPDX-License-Identifier: Zlib
#ifndef REELKIT_ENCODER_HUFFMAN_ENCODER_H
#define REELKIT_ENCODER_HUFFMAN_ENCODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "bit_writer.h"

namespace reelkit::encoder {

// Symbol -> number of occurrences. Symbols with a count of 0 are ignored.
using SymbolCounts = std::map<uint32_t, uint64_t>;

// The shape of a binary prefix code with a value on every leaf. Leaves are
// numbered in pre-order (0-branch before 1-branch), the order in which the
// tree codes of the file list them.
class CodeTree {
public:
    static CodeTree Leaf(uint32_t value);
    static CodeTree Node(const CodeTree& zero, const CodeTree& one);
    // Huffman code over the symbols with a non-zero count; one symbol gives a
    // single-leaf tree whose code is empty. Ties are broken deterministically.
    // Throws std::invalid_argument when no symbol has a non-zero count.
    static CodeTree FromCounts(const SymbolCounts& counts);

    size_t LeafCount() const { return leafValues_.size(); }
    const std::vector<uint32_t>& LeafValues() const { return leafValues_; }
    // Branch bits from the root to leaf i, in the order a reader takes them.
    const std::vector<uint8_t>& LeafCode(size_t leaf) const { return leafCodes_[leaf]; }
    // Index of the leaf with the shortest code among those holding the value.
    std::optional<size_t> FindLeaf(uint32_t value) const;

    // Pre-order: true for a node, false for a leaf.
    const std::vector<bool>& PreorderIsNode() const { return isNode_; }

private:
    CodeTree() = default;
    void ComputeCodes();

    std::vector<bool> isNode_;
    std::vector<uint32_t> leafValues_;
    std::vector<std::vector<uint8_t>> leafCodes_;
};

// A tree of byte values as the file stores it: 1 = node followed by its
// 0-branch and 1-branch, 0 = leaf followed by the 8 bits of its value.
class ByteTree {
public:
    static ByteTree FromCounts(const SymbolCounts& counts);
    static ByteTree Single(uint8_t value);
    // Explicit shape; values must be bytes. Duplicate values and more than
    // 256 leaves are allowed so that malformed trees can be written.
    static ByteTree FromShape(const CodeTree& shape);

    void Write(BitWriter& out) const;
    // Throws std::invalid_argument for a value no leaf holds.
    void Encode(BitWriter& out, uint8_t value) const;
    bool Contains(uint8_t value) const { return shape_.FindLeaf(value).has_value(); }
    const CodeTree& Shape() const { return shape_; }

private:
    explicit ByteTree(CodeTree shape);
    CodeTree shape_;
};

// Values of the three bits a reader skips without looking at them.
struct ClosingBits {
    unsigned afterLowTree = 0;
    unsigned afterHighTree = 0;
    unsigned afterTree = 0;
};

// What a block tree is built from, gathered frame by frame so that a video
// need not be held whole: how often each value needs a leaf of its own and
// how often each recent-value escape serves instead.
struct BlockValueCounts {
    SymbolCounts ordinary;
    std::array<uint64_t, 3> escapeUses = {0, 0, 0};
    // One frame's values in coding order (recent values restart with each frame).
    void AddFrame(const std::vector<uint16_t>& values);
};

// One of the header's four block trees: a tree of 16-bit values whose leaves
// are coded through a low-byte and a high-byte tree, with three escape values
// whose leaves stand for the three most recently decoded values.
//
// Besides writing the tree, it encodes values while mirroring the decoder's
// table: one word per leaf in pre-order (escape leaves start at 0), spare
// words for escape values no leaf carries, and the three recent slots.
class BlockTree {
public:
    struct BuildOptions {
        // A byte tree whose only byte is 0 is left out (its flag is 0)
        // instead of being written as a single leaf of value 0.
        bool omitZeroByteTrees = true;
    };

    // Tree flag 0: the decoder's table is a single leaf of value 0.
    static BlockTree Absent();
    // Explicit construction. A leaf whose low (high) byte is not 0 needs a
    // low (high) byte tree holding that byte; throws std::invalid_argument
    // otherwise.
    BlockTree(std::optional<ByteTree> low, std::optional<ByteTree> high, std::array<uint16_t, 3> escapes,
              const CodeTree& shape);
    // Builds a tree able to code the given values, one sequence per frame
    // (recent values restart at 0 with each frame). Values equal to a recent
    // value are given escape leaves; escape values are chosen codable by the
    // byte trees and different from every ordinary leaf. No value at all
    // gives an absent tree. With fewer than three of the 65,536 values free,
    // escapes share them (a later escape equal to an earlier one names no
    // leaf, and the values it would serve take their own leaves); with none
    // free, the least-used value (the higher among equals) is given up to
    // the escapes. CanEncode then refuses it, save while it is still a
    // recent value, and a stand-in is needed (NearestLeafValue).
    static BlockTree FromFrameValues(const std::vector<std::vector<uint16_t>>& valuesPerFrame,
                                     const BuildOptions& options);
    static BlockTree FromFrameValues(const std::vector<std::vector<uint16_t>>& valuesPerFrame)
    {
        return FromFrameValues(valuesPerFrame, BuildOptions{});
    }
    // The same from counts gathered beforehand.
    static BlockTree FromValueCounts(const BlockValueCounts& counts, const BuildOptions& options);

    bool IsPresent() const { return present_; }
    const std::optional<ByteTree>& LowTree() const { return low_; }
    const std::optional<ByteTree>& HighTree() const { return high_; }
    const std::array<uint16_t, 3>& Escapes() const { return escapes_; }
    // Leaves of the 16-bit tree (1 for an absent tree, as in the decoder).
    size_t LeafCount() const { return shape_.LeafCount(); }
    // Smallest header size word whose leaf limit, ((size + 3) >> 2) + 3,
    // admits this tree.
    uint32_t MinimumSizeWord() const;

    ClosingBits closingBits;

    // From the tree flag to the closing bit after the 16-bit tree.
    void Write(BitWriter& out) const;

    // Recent values back to 0, as at the start of every frame.
    void StartFrame();
    bool CanEncode(uint16_t value) const;
    // Among the values with a leaf of their own (not an escape leaf), the one
    // nearest to `value` by `distance`, the smaller value on a tie; these can
    // be coded whatever the recent values are. Empty for a tree without one.
    std::optional<uint16_t> NearestLeafValue(uint16_t value,
                                             const std::function<uint64_t(uint16_t, uint16_t)>& distance) const;
    // Writes the shortest code that decodes to the value now, then shifts the
    // recent values as the decoder does. Throws std::invalid_argument when no
    // leaf decodes to it.
    void Encode(BitWriter& out, uint16_t value);
    // The words the three recent slots name, slot 0 first.
    std::array<uint32_t, 3> RecentValues() const;
    // How often Encode chose the escape leaf of each slot.
    const std::array<size_t, 3>& EscapeLeafUses() const { return escapeLeafUses_; }

private:
    BlockTree();
    void BuildTable();
    std::optional<size_t> BestLeaf(uint16_t value) const;

    bool present_ = true;
    std::optional<ByteTree> low_;
    std::optional<ByteTree> high_;
    std::array<uint16_t, 3> escapes_ = {0, 0, 0};
    CodeTree shape_;
    // Mirror of the decoder's table, leaf words only, spares after them.
    std::vector<uint32_t> words_;
    std::array<size_t, 3> slots_ = {0, 0, 0};
    std::map<uint16_t, size_t> fixedLeaves_;  // value -> shortest leaf not named by a slot
    std::array<size_t, 3> escapeLeafUses_ = {0, 0, 0};
};

}  // namespace reelkit::encoder

#endif
