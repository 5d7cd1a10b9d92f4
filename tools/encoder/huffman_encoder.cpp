// SPDX-License-Identifier: Zlib
#include "huffman_encoder.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <queue>
#include <set>
#include <stdexcept>
#include <utility>

namespace reelkit::encoder {

// ---------------------------------------------------------------- CodeTree

CodeTree CodeTree::Leaf(uint32_t value)
{
    // A lone leaf gets the empty path as its code, so coding its value writes no bits.
    CodeTree tree;
    tree.isNode_.push_back(false);
    tree.leafValues_.push_back(value);
    tree.ComputeCodes();
    return tree;
}

// Joins two trees in pre-order: the new node, all of zero, then all of one, with the leaf values
// in the same order. The codes are computed anew because each leaf now lies one bit deeper.
// Leaf(5) and Leaf(9) give the flags 1, 0, 0 and the codes 0 and 1.
CodeTree CodeTree::Node(const CodeTree& zero, const CodeTree& one)
{
    CodeTree tree;
    tree.isNode_.push_back(true);
    tree.isNode_.insert(tree.isNode_.end(), zero.isNode_.begin(), zero.isNode_.end());
    tree.isNode_.insert(tree.isNode_.end(), one.isNode_.begin(), one.isNode_.end());
    tree.leafValues_ = zero.leafValues_;
    tree.leafValues_.insert(tree.leafValues_.end(), one.leafValues_.begin(), one.leafValues_.end());
    tree.ComputeCodes();
    return tree;
}

// Huffman's method: the two lightest entries are joined until one is left. With counts 5, 2 and 1
// for symbols 7, 8 and 9, symbols 9 and 8 join to weight 3, then that node joins 7; the codes are
// 00 for 9, 01 for 8 and 1 for 7.
CodeTree CodeTree::FromCounts(const SymbolCounts& counts)
{
    // For a node, zero and one are indices into items, which stay valid while the vector grows;
    // for a leaf only value counts.
    struct Item {
        bool isNode;
        uint32_t value;
        size_t zero;
        size_t one;
    };
    std::vector<Item> items;
    // (weight, creation order, item index): the creation order makes ties
    // resolve the same way on every platform.
    using Entry = std::tuple<uint64_t, size_t, size_t>;
    // std::greater puts the smallest entry on top; the default order would give the largest.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    size_t order = 0;
    for (const auto& [symbol, count] : counts) {
        if (count == 0) {
            continue;
        }
        items.push_back({false, symbol, 0, 0});
        queue.emplace(count, order++, items.size() - 1);
    }
    // Without any entry there would be no root to take from the queue below.
    if (items.empty()) {
        throw std::invalid_argument("CodeTree::FromCounts: no symbol occurs");
    }
    while (queue.size() > 1) {
        auto [w0, o0, i0] = queue.top();
        queue.pop();
        auto [w1, o1, i1] = queue.top();
        queue.pop();
        (void)o0;
        (void)o1;
        items.push_back({true, 0, i0, i1});
        queue.emplace(w0 + w1, order++, items.size() - 1);
    }

    // Flatten to pre-order without recursion: Huffman trees of many symbols
    // can be deep.
    CodeTree tree;
    std::vector<size_t> stack{std::get<2>(queue.top())};
    while (!stack.empty()) {
        const Item& item = items[stack.back()];
        stack.pop_back();
        tree.isNode_.push_back(item.isNode);
        if (item.isNode) {
            // Pushed first so that it is popped last: the whole zero branch comes out before the
            // one branch, as pre-order demands.
            stack.push_back(item.one);
            stack.push_back(item.zero);
        } else {
            tree.leafValues_.push_back(item.value);
        }
    }
    tree.ComputeCodes();
    return tree;
}

// Walks the pre-order flags with path as the way from the root to the current place. For the flags
// 1, 1, 0, 0, 0 the leaves get 00, 01 and 1: after the second leaf the finished 1-branch is
// dropped and the 0 above it becomes 1.
void CodeTree::ComputeCodes()
{
    leafCodes_.clear();
    std::vector<uint8_t> path;
    for (size_t i = 0; i < isNode_.size(); ++i) {
        if (isNode_[i]) {
            path.push_back(0);
            continue;
        }
        leafCodes_.push_back(path);
        // Climb back to the deepest node whose 1-branch is still to come.
        while (!path.empty() && path.back() == 1) {
            path.pop_back();
        }
        if (path.empty()) {
            // An empty path means that the tree is complete, so any flags left over belong to
            // nothing.
            if (i + 1 != isNode_.size()) {
                throw std::logic_error("CodeTree: malformed pre-order");
            }
            return;
        }
        path.back() = 1;
    }
    // Reached when the flags end while a branch is still open, or when there are none at all.
    throw std::logic_error("CodeTree: malformed pre-order");
}

// Several leaves may carry the same value; the one with the shortest code is taken, the first of
// them on a tie. Answers nothing if the value has no leaf.
std::optional<size_t> CodeTree::FindLeaf(uint32_t value) const
{
    std::optional<size_t> best;
    for (size_t i = 0; i < leafValues_.size(); ++i) {
        if (leafValues_[i] == value && (!best || leafCodes_[i].size() < leafCodes_[*best].size())) {
            best = i;
        }
    }
    return best;
}

// ---------------------------------------------------------------- ByteTree

ByteTree::ByteTree(CodeTree shape) : shape_(std::move(shape))
{
    for (uint32_t value : shape_.LeafValues()) {
        // Write gives each leaf value 8 bits, so a larger one would lose its upper part.
        if (value > 0xFF) {
            throw std::invalid_argument("ByteTree: leaf value above 255");
        }
    }
}

ByteTree ByteTree::FromCounts(const SymbolCounts& counts) { return ByteTree(CodeTree::FromCounts(counts)); }

ByteTree ByteTree::Single(uint8_t value) { return ByteTree(CodeTree::Leaf(value)); }

ByteTree ByteTree::FromShape(const CodeTree& shape) { return ByteTree(shape); }

// Pre-order, with a 1 for each node and a 0 followed by the 8-bit value for each leaf. A tree of
// one leaf takes 9 bits.
void ByteTree::Write(BitWriter& out) const
{
    size_t leaf = 0;
    for (bool isNode : shape_.PreorderIsNode()) {
        if (isNode) {
            out.PutBit(1);
        } else {
            out.PutBit(0);
            out.PutBits(shape_.LeafValues()[leaf++], 8);
        }
    }
}

void ByteTree::Encode(BitWriter& out, uint8_t value) const
{
    auto leaf = shape_.FindLeaf(value);
    if (!leaf) {
        throw std::invalid_argument("ByteTree::Encode: value not in tree");
    }
    out.PutBitSequence(shape_.LeafCode(*leaf));
}

// ---------------------------------------------------------------- BlockTree

BlockTree::BlockTree() : shape_(CodeTree::Leaf(0)) {}

BlockTree BlockTree::Absent()
{
    BlockTree tree;
    tree.present_ = false;
    // The decoder's table for an absent tree is [0, 0] with every slot on
    // word 1.
    tree.words_ = {0, 0};
    tree.slots_ = {1, 1, 1};
    // Only leaf 0 can be chosen, as the slots lie beyond it. Value 0 can therefore be encoded,
    // without writing a bit, and any other value is refused.
    tree.fixedLeaves_[0] = 0;
    return tree;
}

BlockTree::BlockTree(std::optional<ByteTree> low, std::optional<ByteTree> high, std::array<uint16_t, 3> escapes,
                     const CodeTree& shape)
    : low_(std::move(low)), high_(std::move(high)), escapes_(escapes), shape_(shape)
{
    for (uint32_t value : shape_.LeafValues()) {
        if (value > 0xFFFF) {
            throw std::invalid_argument("BlockTree: leaf value above 65535");
        }
        const uint8_t lowByte = value & 0xFF;
        const uint8_t highByte = value >> 8;
        // A missing byte tree writes nothing for its half of the value, so that half has to be 0
        // in every leaf.
        if (low_ ? !low_->Contains(lowByte) : lowByte != 0) {
            throw std::invalid_argument("BlockTree: low byte of a leaf cannot be coded");
        }
        if (high_ ? !high_->Contains(highByte) : highByte != 0) {
            throw std::invalid_argument("BlockTree: high byte of a leaf cannot be coded");
        }
    }
    BuildTable();
}

// Lays out one word for each leaf, then one more for each escape value that no leaf has. With
// leaves 5 and 9 and escapes 9, 100 and 200, the words are 5, 0, 0, 0 and the slots 1, 2 and 3;
// only 5 is a fixed leaf.
void BlockTree::BuildTable()
{
    const auto& values = shape_.LeafValues();
    words_.assign(values.size(), 0);
    std::array<std::optional<size_t>, 3> named;
    for (size_t leaf = 0; leaf < values.size(); ++leaf) {
        words_[leaf] = values[leaf];
        for (size_t k = 0; k < 3; ++k) {
            if (values[leaf] == escapes_[k]) {
                named[k] = leaf;  // a later leaf with the same value takes the slot over
                words_[leaf] = 0;
                break;
            }
        }
    }
    for (size_t k = 0; k < 3; ++k) {
        if (named[k]) {
            slots_[k] = *named[k];
        } else {
            // Such a slot has a word but no code. It can never be written, yet it still takes part
            // when the recent values move along.
            slots_[k] = words_.size();
            words_.push_back(0);
        }
    }
    fixedLeaves_.clear();
    for (size_t leaf = 0; leaf < values.size(); ++leaf) {
        // The words of these leaves change while values are coded, so they cannot be looked up by
        // a fixed value.
        if (leaf == slots_[0] || leaf == slots_[1] || leaf == slots_[2]) {
            continue;
        }
        const uint16_t value = static_cast<uint16_t>(words_[leaf]);
        auto it = fixedLeaves_.find(value);
        if (it == fixedLeaves_.end() || shape_.LeafCode(leaf).size() < shape_.LeafCode(it->second).size()) {
            fixedLeaves_[value] = leaf;
        }
    }
}

void BlockValueCounts::AddFrame(const std::vector<uint16_t>& values)
{
    // Decide, value by value, whether a recent value's escape leaf codes it.
    // With three distinct escape values the slots name three distinct words,
    // so the recent values depend on the decoded values alone.
    std::array<uint16_t, 3> recent = {0, 0, 0};
    // For 5, 5, 7, 5 the first 5 and the 7 count as ordinary, the second 5 as a use of escape 0
    // and the last as a use of escape 1. A 0 at the start of a frame is an escape use too, since
    // the recent values begin at 0.
    for (uint16_t value : values) {
        if (value == recent[0]) {
            ++escapeUses[0];
        } else if (value == recent[1]) {
            ++escapeUses[1];
        } else if (value == recent[2]) {
            ++escapeUses[2];
        } else {
            ++ordinary[value];
        }
        // A plain shift, the same as in BlockTree::Encode; the two must stay alike or the counts
        // would not fit what is coded. A value already among the older ones is not removed: 7, 5,
        // 0 followed by 5 gives 5, 7, 5.
        if (value != recent[0]) {
            recent[2] = recent[1];
            recent[1] = recent[0];
            recent[0] = value;
        }
    }
}

namespace {

// The bytes the byte trees must hold for the ordinary leaves; with none,
// byte 0 in both.
void CollectLeafBytes(const SymbolCounts& ordinary, std::set<uint8_t>& lowBytes, std::set<uint8_t>& highBytes)
{
    for (const auto& entry : ordinary) {
        lowBytes.insert(entry.first & 0xFF);
        highBytes.insert(static_cast<uint8_t>(entry.first >> 8));
    }
    // One test is enough, because both sets are filled together.
    if (lowBytes.empty()) {
        lowBytes.insert(0);
        highBytes.insert(0);
    }
}

// An escape leaf that will be used is coded through the byte trees, so its
// bytes must be in them; a byte set is widened when every pairing is an
// ordinary leaf. Some 16-bit value must be free.
uint16_t CodableFreeValue(std::set<uint8_t>& lowBytes, std::set<uint8_t>& highBytes, const std::set<uint16_t>& taken)
{
    for (;;) {
        for (uint8_t h : highBytes) {
            for (uint8_t l : lowBytes) {
                const uint16_t candidate = static_cast<uint16_t>(l | (h << 8));
                if (!taken.count(candidate)) {
                    return candidate;
                }
            }
        }
        if (highBytes.size() == 256 && lowBytes.size() == 256) {
            throw std::logic_error("BlockTree: no value is free for an escape");
        }
        std::set<uint8_t>& grow = highBytes.size() < 256 ? highBytes : lowBytes;
        for (unsigned b = 0; b < 256; ++b) {
            if (grow.insert(static_cast<uint8_t>(b)).second) {
                break;
            }
        }
    }
}

// An unused escape is never on a leaf's value, or that leaf would turn into
// an escape leaf. Some 16-bit value must be free.
uint16_t HighestFreeValue(const std::set<uint16_t>& taken)
{
    for (uint32_t candidate = 0x10000; candidate-- > 0;) {
        if (!taken.count(static_cast<uint16_t>(candidate))) {
            return static_cast<uint16_t>(candidate);
        }
    }
    throw std::logic_error("BlockTree: no value is free for an escape");
}

constexpr size_t kValueCount = 0x10000;

// An escape needs a value that no ordinary leaf holds. Content that uses
// every 16-bit value (noise, dithering) leaves none, so the least-used value
// (the higher one among equals) is given up: it gets no leaf of its own, and
// the escapes take it.
SymbolCounts WithAFreeValue(SymbolCounts ordinary)
{
    if (ordinary.size() < kValueCount) {
        return ordinary;
    }
    auto fewest = ordinary.begin();
    for (auto it = ordinary.begin(); it != ordinary.end(); ++it) {
        if (it->second <= fewest->second) {
            fewest = it;
        }
    }
    ordinary.erase(fewest);
    return ordinary;
}

// The three escape values: first those in use, codable by the byte trees,
// then the unused ones. With fewer than three values free, escape k takes the
// k-th free value or the last one: an escape equal to an earlier one gets no
// leaf, and the values it would have stood for are coded by their own leaves.
std::array<uint16_t, 3> ChooseEscapes(const SymbolCounts& ordinary, const std::array<uint64_t, 3>& escapeUses)
{
    std::array<uint16_t, 3> escapes = {0, 0, 0};
    if (kValueCount - ordinary.size() < 3) {
        std::vector<uint16_t> free;
        for (uint32_t value = 0; value < kValueCount; ++value) {
            if (!ordinary.count(value)) {
                free.push_back(static_cast<uint16_t>(value));
            }
        }
        for (size_t k = 0; k < 3; ++k) {
            escapes[k] = free[std::min(k, free.size() - 1)];
        }
        return escapes;
    }
    std::set<uint8_t> lowBytes;
    std::set<uint8_t> highBytes;
    CollectLeafBytes(ordinary, lowBytes, highBytes);
    std::set<uint16_t> taken;
    for (const auto& entry : ordinary) {
        taken.insert(static_cast<uint16_t>(entry.first));
    }
    for (size_t k = 0; k < 3; ++k) {
        if (escapeUses[k] != 0) {
            escapes[k] = CodableFreeValue(lowBytes, highBytes, taken);
            taken.insert(escapes[k]);
        }
    }
    for (size_t k = 0; k < 3; ++k) {
        if (escapeUses[k] == 0) {
            escapes[k] = HighestFreeValue(taken);
            taken.insert(escapes[k]);
        }
    }
    return escapes;
}

// Only the first of equal escapes names a leaf.
bool NamesALeaf(const std::array<uint16_t, 3>& escapes, size_t k)
{
    return std::find(escapes.begin(), escapes.begin() + static_cast<std::ptrdiff_t>(k), escapes[k]) ==
           escapes.begin() + static_cast<std::ptrdiff_t>(k);
}

std::optional<ByteTree> ByteTreeFor(const SymbolCounts& counts, const BlockTree::BuildOptions& options)
{
    // Leaving the tree out is possible only when every byte is 0, the value that BlockTree assumes
    // for a missing tree.
    if (options.omitZeroByteTrees && counts.size() == 1 && counts.begin()->first == 0) {
        return std::nullopt;
    }
    return ByteTree::FromCounts(counts);
}

}  // namespace

BlockTree BlockTree::FromFrameValues(const std::vector<std::vector<uint16_t>>& valuesPerFrame,
                                     const BuildOptions& options)
{
    BlockValueCounts counts;
    for (const auto& frame : valuesPerFrame) {
        // Frame by frame, not as one long list, because the recent values start over with each.
        counts.AddFrame(frame);
    }
    return FromValueCounts(counts, options);
}

BlockTree BlockTree::FromValueCounts(const BlockValueCounts& counts, const BuildOptions& options)
{
    const std::array<uint64_t, 3>& escapeUses = counts.escapeUses;
    if (counts.ordinary.empty() && escapeUses == std::array<uint64_t, 3>{0, 0, 0}) {
        return Absent();
    }
    const SymbolCounts ordinary = WithAFreeValue(counts.ordinary);

    const std::array<uint16_t, 3> escapes = ChooseEscapes(ordinary, escapeUses);

    SymbolCounts leaves = ordinary;
    for (size_t k = 0; k < 3; ++k) {
        if (escapeUses[k] != 0 && NamesALeaf(escapes, k)) {
            leaves[escapes[k]] += escapeUses[k];
        }
    }
    // Each leaf codes its bytes once, in the tree code itself.
    SymbolCounts lowCounts;
    SymbolCounts highCounts;
    for (const auto& entry : leaves) {
        ++lowCounts[entry.first & 0xFF];
        ++highCounts[entry.first >> 8];
    }
    return BlockTree(ByteTreeFor(lowCounts, options), ByteTreeFor(highCounts, options), escapes,
                     CodeTree::FromCounts(leaves));
}

uint32_t BlockTree::MinimumSizeWord() const
{
    const size_t leaves = LeafCount();
    // Up to three leaves the formula would be negative and wrap around, hence the 0. Four leaves
    // give 1, ten give 25.
    return leaves <= 3 ? 0 : static_cast<uint32_t>(4 * leaves - 15);
}

// Writes a presence bit, the low and high byte trees, each behind its own presence bit and
// followed by a closing bit, then the three escape values in 16 bits each, and last the tree
// itself. The escapes precede the leaves, which are recognised as escape leaves by having one of
// these values.
void BlockTree::Write(BitWriter& out) const
{
    if (!present_) {
        out.PutBit(0);
        return;
    }
    out.PutBit(1);
    out.PutBit(low_ ? 1 : 0);
    if (low_) {
        low_->Write(out);
        out.PutBit(closingBits.afterLowTree);
    }
    out.PutBit(high_ ? 1 : 0);
    if (high_) {
        high_->Write(out);
        out.PutBit(closingBits.afterHighTree);
    }
    for (uint16_t escape : escapes_) {
        out.PutBits(escape, 16);
    }
    size_t leaf = 0;
    for (bool isNode : shape_.PreorderIsNode()) {
        if (isNode) {
            out.PutBit(1);
            continue;
        }
        out.PutBit(0);
        const uint32_t value = shape_.LeafValues()[leaf++];
        // A leaf's value is coded through the byte trees, low byte first; a missing tree adds no
        // bits.
        if (low_) {
            low_->Encode(out, value & 0xFF);
        }
        if (high_) {
            high_->Encode(out, static_cast<uint8_t>(value >> 8));
        }
    }
    out.PutBit(closingBits.afterTree);
}

// Has to run before the values of each frame, because AddFrame counted every frame from three
// zeros. Fixed leaves keep their words.
void BlockTree::StartFrame()
{
    words_[slots_[2]] = 0;
    words_[slots_[1]] = 0;
    words_[slots_[0]] = 0;
}

// Candidates are the fixed leaf of the value and any escape leaf whose word equals it at this
// moment. The shortest code wins; on a tie the fixed leaf stays, then the lower slot.
std::optional<size_t> BlockTree::BestLeaf(uint16_t value) const
{
    std::optional<size_t> best;
    auto consider = [&](size_t leaf) {
        if (!best || shape_.LeafCode(leaf).size() < shape_.LeafCode(*best).size()) {
            best = leaf;
        }
    };
    auto it = fixedLeaves_.find(value);
    if (it != fixedLeaves_.end()) {
        consider(it->second);
    }
    for (size_t slot : slots_) {
        // Slots past the leaves have no code and must not be looked up in LeafCode.
        if (slot < shape_.LeafCount() && words_[slot] == value) {
            consider(slot);
        }
    }
    return best;
}

// The answer depends on the recent values, so it can change after Encode or StartFrame.
bool BlockTree::CanEncode(uint16_t value) const { return BestLeaf(value).has_value(); }

std::optional<uint16_t> BlockTree::NearestLeafValue(uint16_t value,
                                                    const std::function<uint64_t(uint16_t, uint16_t)>& distance) const
{
    std::optional<uint16_t> best;
    uint64_t bestDistance = 0;
    for (const auto& entry : fixedLeaves_) {  // ascending, so a tie keeps the smaller value
        const uint64_t d = distance(value, entry.first);
        if (!best || d < bestDistance) {
            best = entry.first;
            bestDistance = d;
        }
    }
    return best;
}

void BlockTree::Encode(BitWriter& out, uint16_t value)
{
    auto leaf = BestLeaf(value);
    if (!leaf) {
        throw std::invalid_argument("BlockTree::Encode: no leaf decodes to the value");
    }
    // An absent tree writes no code and counts no escape use.
    if (present_) {
        out.PutBitSequence(shape_.LeafCode(*leaf));
        for (size_t k = 0; k < 3; ++k) {
            if (slots_[k] == *leaf) {
                ++escapeLeafUses_[k];
                break;
            }
        }
    }
    // Comes after the leaf was chosen, because the code refers to the recent values as they were
    // before this one. The oldest word is overwritten first, so that none is lost on the way; a
    // repeat of the newest value changes nothing.
    if (value != words_[slots_[0]]) {
        words_[slots_[2]] = words_[slots_[1]];
        words_[slots_[1]] = words_[slots_[0]];
        words_[slots_[0]] = value;
    }
}

std::array<uint32_t, 3> BlockTree::RecentValues() const
{
    // Newest first.
    return {words_[slots_[0]], words_[slots_[1]], words_[slots_[2]]};
}

}  // namespace reelkit::encoder
