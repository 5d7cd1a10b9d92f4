// SPDX-License-Identifier: Zlib
// Writes seeds for the differential fuzz target: small files at the limits
// the format allows, where the table-driven decoding has its edges and the
// two decoding paths could part:
//   - audio byte trees failing by nesting or by leaf count after each word
//     count they can reach (255 to 767),
//   - 255-deep combs, the deepest byte trees there are, on the 0 and the 1
//     side, in every audio format,
//   - codes that end at a lookup's width and one bit past it (9 bits for
//     an audio tree's own lookup, 12 for the joint lookup of a 16-bit
//     sample's two codes; 12 and 14 bits for the first lookup of block
//     trees, 20 and 22 for their second level),
//   - block trees with as many leaves as their size word allows and one
//     more, equal escape values, absent trees and absent byte trees,
//   - packets cut short inside their last word.
// The bits after the trees are pseudo-random, so every code gets decoded.
//   write_limit_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "failing_trees.h"
#include "file_bytes.h"
#include "smk_writer.h"

using namespace reelkit::encoder;

namespace {

struct Named {
    std::string name;
    Bytes bytes;
};

Bytes PseudoRandom(size_t size, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 1;
    Bytes out(size);
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 7);
    }
    return out;
}

// A comb of the values: each node's leaf on one side and the rest of the
// comb on the other; the last two values share the deepest node.
CodeTree Comb(const std::vector<uint32_t>& values, bool deepOnOne, size_t from = 0)
{
    if (from + 1 == values.size()) {
        return CodeTree::Leaf(values[from]);
    }
    const CodeTree leaf = CodeTree::Leaf(values[from]);
    const CodeTree rest = Comb(values, deepOnOne, from + 1);
    return deepOnOne ? CodeTree::Node(leaf, rest) : CodeTree::Node(rest, leaf);
}

std::vector<uint32_t> Values(size_t count, uint32_t first, uint32_t step, uint32_t mask)
{
    std::vector<uint32_t> v;
    for (size_t i = 0; i < count; i++) {
        v.push_back((first + step * static_cast<uint32_t>(i)) & mask);
    }
    return v;
}

// A video of 16x16 with one track of the format and no block trees; each of
// its packets holds one chunk: the trees given, then first samples and
// pseudo-random code bits.
Bytes AudioVideo(unsigned channels, unsigned bits, const std::vector<ByteTree>& trees, uint32_t seed)
{
    constexpr uint32_t kUnpacked = 256;
    std::vector<FramePacket> packets;
    for (uint32_t frame = 0; frame < 2; frame++) {
        BitWriter region;
        region.PutBits(kUnpacked, 32);
        region.PutBit(1);
        region.PutBit(channels == 2);
        region.PutBit(bits == 16);
        for (const ByteTree& tree : trees) {
            region.PutBit(0);
            tree.Write(region);
            region.PutBit(0);
        }
        region.PutBytes(PseudoRandom(kUnpacked * 2, seed + frame));
        FramePacket packet;
        packet.audioChunks[0] = AudioChunk(region.Bytes());
        packets.push_back(packet);
    }
    Header header;
    header.signature = kSignatureSmk4;
    header.width = 16;
    header.height = 16;
    header.audioFlags[0] = AudioFlagWord(22050, channels, bits);
    return AssembleFile(header, {}, packets).Serialize();
}

struct VideoTrees {
    BlockTrees trees;
    bool version4 = true;
    // Leaves the type tree's size word allows beyond its own: -1 is one too few.
    int typeSlack = 0;
};

// Three frames of 32x32 whose regions are pseudo-random bits read through the
// trees given.
Bytes BlockVideo(VideoTrees v, uint32_t seed)
{
    Header header;
    header.signature = v.version4 ? kSignatureSmk4 : kSignatureSmk2;
    header.width = 32;
    header.height = 32;
    SetMinimumTreeSizes(header, v.trees);
    if (v.typeSlack != 0) {
        header.typeTreeSize = static_cast<uint32_t>(static_cast<int64_t>(header.typeTreeSize) + 4 * v.typeSlack);
    }
    std::vector<FramePacket> packets;
    for (uint32_t frame = 0; frame < 3; frame++) {
        FramePacket packet;
        packet.video = PseudoRandom(160, seed * 3 + frame);
        packets.push_back(packet);
    }
    return AssembleFile(header, SerializeTreeBlock(v.trees), packets).Serialize();
}

// A block tree of the values as a comb, its bytes coded by trees of the bytes
// that occur.
BlockTree CombTree(const std::vector<uint32_t>& values, bool deepOnOne, std::array<uint16_t, 3> escapes)
{
    SymbolCounts low;
    SymbolCounts high;
    for (uint32_t v : values) {
        low[v & 0xFF]++;
        high[v >> 8]++;
    }
    return BlockTree(ByteTree::FromCounts(low), ByteTree::FromCounts(high), escapes, Comb(values, deepOnOne));
}

std::vector<uint32_t> TypeCodes(size_t count)
{
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < count; i++) {
        const auto type = static_cast<BlockType>(i % 4);
        codes.push_back(TypeCode(type, static_cast<unsigned>(i * 7 % 64), static_cast<uint8_t>(i * 37)));
    }
    return codes;
}

std::vector<Named> Seeds()
{
    std::vector<Named> seeds;
    uint32_t seed = 1;

    // Byte trees failing after every word count, as the last tree of a
    // 16-bit stereo chunk.
    using reelkit::testkit::FailingByteTree;
    for (const FailingByteTree& tree : reelkit::testkit::EveryFailingByteTree()) {
        const char* cause = tree.cause == FailingByteTree::Cause::kNesting ? "nesting" : "leaves";
        seeds.push_back({"audio-tree-fails-by-" + std::string(cause) + "-" + std::to_string(tree.Words()) + "-words",
                         reelkit::testkit::VideoOfAudioChunks({reelkit::testkit::ChunkEndingInFailingTree(tree, 64)})});
    }

    // The deepest combs, and codes ending at the audio lookups' 9 and 12
    // bits and one past, in every format.
    struct Format {
        unsigned channels, bits;
        const char* name;
    };
    for (Format f : {Format{1, 8, "8bit-mono"}, Format{2, 8, "8bit-stereo"}, Format{1, 16, "16bit-mono"},
                     Format{2, 16, "16bit-stereo"}}) {
        const size_t trees = f.channels * (f.bits / 8);
        for (size_t leaves : {size_t(256), size_t(10), size_t(11), size_t(13), size_t(14)}) {
            for (bool deepOnOne : {false, true}) {
                std::vector<ByteTree> shapes;
                for (size_t t = 0; t < trees; t++) {
                    shapes.push_back(ByteTree::FromShape(
                        Comb(Values(leaves, static_cast<uint32_t>(t * 61 + 1), 1, 0xFF), deepOnOne)));
                }
                seeds.push_back({"audio-" + std::string(f.name) + "-comb-" + std::to_string(leaves - 1) + "-deep-" +
                                     (deepOnOne ? "ones" : "zeros"),
                                 AudioVideo(f.channels, f.bits, shapes, seed++)});
            }
        }
    }

    // Block trees: combs whose codes end at each lookup's width and one
    // past, on both sides, in both signatures.
    for (size_t leaves :
         {size_t(13), size_t(14), size_t(15), size_t(16), size_t(21), size_t(22), size_t(23), size_t(24)}) {
        for (bool deepOnOne : {false, true}) {
            for (bool version4 : {true, false}) {
                VideoTrees v;
                v.version4 = version4;
                const std::array<uint16_t, 3> none = {0xFFF0, 0xFFF1, 0xFFF2};
                v.trees.type = CombTree(TypeCodes(leaves), deepOnOne, none);
                v.trees.full = CombTree(Values(leaves, 0x0102, 0x0305, 0xFFFF), deepOnOne, none);
                v.trees.monoColor = CombTree(Values(leaves, 0x10F0, 0x0111, 0xFFFF), !deepOnOne, none);
                v.trees.monoMap = CombTree(Values(leaves, 0x0001, 0x1249, 0xFFFF), deepOnOne, none);
                seeds.push_back({"blocks-comb-" + std::to_string(leaves - 1) + "-deep-" +
                                     (deepOnOne ? "ones-" : "zeros-") + (version4 ? "smk4" : "smk2"),
                                 BlockVideo(v, seed++)});
            }
        }
    }

    // The type tree with exactly the leaves its size word allows, and with
    // one leaf too many.
    for (int slack : {0, -1}) {
        VideoTrees v;
        v.trees.type = CombTree(TypeCodes(40), true, {0xFFF0, 0xFFF1, 0xFFF2});
        v.typeSlack = slack;
        seeds.push_back({slack == 0 ? "blocks-type-tree-at-leaf-limit" : "blocks-type-tree-one-past-leaf-limit",
                         BlockVideo(v, seed++)});
    }

    // Escape values that are equal, all three or two of them, carried by
    // leaves, so that slots share words or get spares.
    {
        const std::vector<uint32_t> types = TypeCodes(12);
        const uint16_t a = static_cast<uint16_t>(types[2]);
        const uint16_t b = static_cast<uint16_t>(types[5]);
        for (std::array<uint16_t, 3> escapes :
             {std::array<uint16_t, 3>{a, a, a}, std::array<uint16_t, 3>{a, a, b}, std::array<uint16_t, 3>{b, a, a}}) {
            VideoTrees v;
            v.trees.type = CombTree(types, true, escapes);
            v.trees.full = CombTree(Values(12, 0x0203, 0x0101, 0xFFFF), false, {0x0203, 0x0203, 0x0304});
            seeds.push_back({"blocks-equal-escapes-" + std::to_string(escapes[0] == escapes[2] ? 3 : 2) + "-" +
                                 std::to_string(escapes[0] == a ? 0 : 1),
                             BlockVideo(v, seed++)});
        }
    }

    // Absent trees and absent byte trees: values of 0 and whole multiples of
    // 256 without reading a bit for them.
    {
        VideoTrees v;
        v.trees.type = BlockTree(std::nullopt, ByteTree::FromShape(Comb(Values(8, 0, 4, 0xFF), true)),
                                 {0x0400, 0x0800, 0xFFFF}, Comb(Values(8, 0, 0x400, 0xFFFF), false));
        v.trees.full = BlockTree(ByteTree::FromShape(Comb(Values(6, 1, 1, 0xFF), true)), std::nullopt,
                                 {0x0001, 0x0002, 0x0003}, Comb(Values(6, 1, 1, 0xFF), true));
        seeds.push_back({"blocks-absent-trees-and-byte-trees", BlockVideo(v, seed++)});
    }

    // Packets cut short inside their last word, and a size word claiming
    // more than the file holds.
    {
        VideoTrees v;
        v.trees.type = CombTree(TypeCodes(15), false, {0xFFF0, 0xFFF1, 0xFFF2});
        v.trees.full = CombTree(Values(15, 0x0102, 0x0305, 0xFFFF), true, {0xFFF0, 0xFFF1, 0xFFF2});
        const Bytes whole = BlockVideo(v, seed++);
        for (size_t cut : {1, 2, 3, 5}) {
            seeds.push_back(
                {"blocks-cut-" + std::to_string(cut) + "-bytes-short", Bytes(whole.begin(), whole.end() - cut)});
        }
    }
    return seeds;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_limit_seeds DIR\n");
        return 2;
    }
    int failures = 0;
    for (const Named& s : Seeds()) {
        if (!reelkit::testkit::WriteFileBytes(std::string(argv[1]) + "/" + s.name, s.bytes)) {
            std::fprintf(stderr, "write_limit_seeds: cannot write %s\n", s.name.c_str());
            failures++;
        }
    }
    return failures == 0 ? 0 : 1;
}
