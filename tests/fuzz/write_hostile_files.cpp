// SPDX-License-Identifier: Zlib
// Writes the hand-made hostile files: small inputs whose header, trees and
// chunk lengths ask for as much work or memory as the format allows.
//   write_hostile_files DIR        the full-size files (tests/fuzz/hostile)
//   write_hostile_files --small DIR  small files of the same shapes, cheap
//                                  enough for the bit-at-a-time path under
//                                  the sanitizers (tests/fuzz/hostile-small)
//
// Every tree is written bit by bit here rather than through the encoder's
// tree builders: those recurse along a path, and the paths here are up to
// 65,535 nodes deep.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "failing_trees.h"
#include "file_bytes.h"
#include "smk_writer.h"

using namespace reelkit::encoder;

namespace {

constexpr uint32_t kPastTheEnd = 0xFFFFFFFC;  // packet size word, low bits clear

// A 16-bit tree whose 0-branches form a path `depth` nodes deep; both byte
// trees absent unless `lowLeaf` is given, in which case the low-byte tree is
// a single leaf of that value (every leaf of the 16-bit tree then carries
// it). The escape values 0xFFF0 to 0xFFF2 match no leaf, so the recent slots
// are spare words.
void WriteDeepBlockTree(BitWriter& bits, uint32_t depth, int lowLeaf = -1)
{
    bits.PutBit(1);  // tree present
    if (lowLeaf >= 0) {
        bits.PutBit(1);
        bits.PutBit(0);  // a single leaf
        bits.PutBits(static_cast<uint32_t>(lowLeaf), 8);
        bits.PutBit(0);  // closing bit
    } else {
        bits.PutBit(0);
    }
    bits.PutBit(0);  // no high-byte tree
    for (uint32_t escape : {0xFFF0u, 0xFFF1u, 0xFFF2u}) {
        bits.PutBits(escape, 16);
    }
    for (uint32_t i = 0; i < depth; i++) {
        bits.PutBit(1);
    }
    // depth + 1 leaves: the deepest, then the 1-branch of every node from the
    // deepest up. A leaf is a single 0 bit: its bytes come from absent trees
    // or a single-leaf tree, neither of which reads a bit.
    for (uint32_t i = 0; i <= depth; i++) {
        bits.PutBit(0);
    }
    bits.PutBit(0);  // closing bit
}

// Size word whose leaf limit, ((size + 3) >> 2) + 3, admits `leaves`.
uint32_t SizeWordFor(uint32_t leaves) { return leaves > 3 ? 4 * (leaves - 3) : 0; }

// A byte tree whose 0-branches form a path `depth` nodes deep, with
// depth + 1 leaves (more than 256 when deeper than 255: the reader then
// stops at its 257th leaf). The deepest leaf, which all-zero bits reach,
// has the value `deepest`; the others count on from it.
void WriteDeepByteTree(BitWriter& bits, uint32_t depth, uint8_t deepest)
{
    for (uint32_t i = 0; i < depth; i++) {
        bits.PutBit(1);
    }
    for (uint32_t i = 0; i <= depth; i++) {
        bits.PutBit(0);
        bits.PutBits(static_cast<uint8_t>(deepest + 37 * i), 8);
    }
}

struct DeepVideo {
    std::array<uint8_t, 4> signature = kSignatureSmk4;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t typeDepth = 0;
    int typeLowLeaf = -1;       // see WriteDeepBlockTree
    uint32_t monoDepth = 0;     // mono-block map and colour trees; 0: absent
    uint32_t fullDepth = 0;     // full-block tree; 0: absent
    uint32_t typeSizeWord = 0;  // 0: enough for the tree
    uint32_t frames = 1;
    uint32_t sizeWord = kPastTheEnd;   // every frame's
    Bytes afterTreeBlock;              // packet bytes in the file
    size_t cutTreeBlockTo = SIZE_MAX;  // file ends inside the tree block
};

Bytes Build(const DeepVideo& v)
{
    BitWriter bits;
    auto blockTree = [&](uint32_t depth, int lowLeaf = -1) {
        if (depth == 0) {
            bits.PutBit(0);
        } else {
            WriteDeepBlockTree(bits, depth, lowLeaf);
        }
    };
    blockTree(v.monoDepth);
    blockTree(v.monoDepth);
    blockTree(v.fullDepth);
    blockTree(v.typeDepth, v.typeLowLeaf);
    Bytes treeBlock = bits.Bytes();

    Header h;
    h.signature = v.signature;
    h.width = v.width;
    h.height = v.height;
    h.frames = v.frames;
    h.treeBlockSize = static_cast<uint32_t>(treeBlock.size());
    h.monoMapTreeSize = SizeWordFor(v.monoDepth + 1);
    h.monoColorTreeSize = SizeWordFor(v.monoDepth + 1);
    h.fullTreeSize = SizeWordFor(v.fullDepth + 1);
    h.typeTreeSize = v.typeSizeWord ? v.typeSizeWord : SizeWordFor(v.typeDepth + 1);

    Bytes out = h.Serialize();
    const Bytes index = SerializeFrameIndex(std::vector<FrameIndexEntry>(v.frames, {v.sizeWord, 0}));
    out.insert(out.end(), index.begin(), index.end());
    if (v.cutTreeBlockTo < treeBlock.size()) {
        treeBlock.resize(v.cutTreeBlockTo);
    }
    out.insert(out.end(), treeBlock.begin(), treeBlock.end());
    out.insert(out.end(), v.afterTreeBlock.begin(), v.afterTreeBlock.end());
    return out;
}

struct DeepAudio {
    unsigned channels = 2;
    unsigned bits = 16;
    uint32_t bufferSize = 1u << 20;  // frame 0's unpacked length
    uint32_t treeDepth = 255;
    uint32_t chunkLength = 0xFFFFFFFF;
    uint32_t width = 64;
    uint32_t height = 48;
    size_t fileSize = 0;            // zero bytes inside the chunk fill it to this size
    size_t cutRegionAt = SIZE_MAX;  // bytes of the chunk region in the file
    Bytes afterChunk;               // e.g. video bytes, when the chunk is short
};

Bytes Build(const DeepAudio& a)
{
    BitWriter region;
    region.PutBits(a.bufferSize, 32);
    region.PutBit(1);  // data present
    region.PutBit(a.channels == 2);
    region.PutBit(a.bits == 16);
    const unsigned trees = (a.channels == 2 ? 2 : 1) * (a.bits == 16 ? 2 : 1);
    for (unsigned t = 0; t < trees; t++) {
        region.PutBit(0);  // leading bit
        WriteDeepByteTree(region, a.treeDepth, static_cast<uint8_t>(0x5A + 17 * t));
        region.PutBit(0);  // closing bit
    }
    for (unsigned c = 0; c < a.channels; c++) {
        region.PutBits(0x1234 + 0x1111 * c, a.bits);
    }
    Bytes regionBytes = region.Bytes();
    if (a.cutRegionAt < regionBytes.size()) {
        regionBytes.resize(a.cutRegionAt);
    }

    Header h;
    h.signature = kSignatureSmk4;
    h.width = a.width;
    h.height = a.height;
    h.frames = 1;
    h.audioFlags[0] = AudioFlagWord(22050, a.channels, a.bits);
    Bytes out = h.Serialize();
    const Bytes index = SerializeFrameIndex({{kPastTheEnd, FrameFlagAudio(0)}});
    out.insert(out.end(), index.begin(), index.end());
    AppendU32(out, a.chunkLength);
    out.insert(out.end(), regionBytes.begin(), regionBytes.end());
    out.insert(out.end(), a.afterChunk.begin(), a.afterChunk.end());
    if (out.size() < a.fileSize) {
        out.resize(a.fileSize, 0);
    }
    return out;
}

// Only the header: the frame index, the trees and the packets all lie past
// the end of the file.
Bytes HeaderOnly(uint32_t width, uint32_t height, uint32_t frames)
{
    Header h;
    h.signature = kSignatureSmk4;
    h.width = width;
    h.height = height;
    h.frames = frames;
    return h.Serialize();
}

struct Named {
    const char* name;
    Bytes bytes;
};

std::vector<Named> FullSize()
{
    std::vector<Named> files;
    {
        DeepVideo v;
        v.width = 1920;
        v.height = 1080;
        v.typeDepth = 4000;
        files.push_back({"type-path-4000-past-end", Build(v)});
    }
    {
        DeepVideo v;
        v.width = 1024;
        v.height = 1024;
        v.typeDepth = 16000;
        files.push_back({"type-path-16000-1024x1024", Build(v)});
    }
    {
        DeepVideo v;
        v.width = 8192;
        v.height = 8192;
        v.typeDepth = 65535;
        files.push_back({"type-path-65535-8192x8192", Build(v)});
    }
    {
        DeepAudio a;
        a.fileSize = 2693;
        files.push_back({"audio-16bit-stereo-255-deep-past-end", Build(a)});
    }
    files.push_back({"header-8192x8192-16777215-frames", HeaderOnly(8192, 8192, 0xFFFFFF)});
    return files;
}

std::vector<Named> Small()
{
    std::vector<Named> files;
    {
        // Three frames, every packet past the end of the file.
        DeepVideo v;
        v.width = 64;
        v.height = 64;
        v.typeDepth = 300;
        v.frames = 3;
        files.push_back({"type-path-300-64x64-past-end", Build(v)});
    }
    {
        // Packets of 8 bytes in the file: the region is used up in the middle
        // of a walk while the file goes on.
        DeepVideo v;
        v.width = 64;
        v.height = 64;
        v.typeDepth = 300;
        v.frames = 3;
        v.sizeWord = 8;
        v.afterTreeBlock = {0xFF, 0x00, 0xA5, 0x5A, 0x01, 0x80, 0xFE, 0x7F, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xF0, 0x00, 0x00};
        files.push_back({"type-path-300-64x64-region-ends", Build(v)});
    }
    {
        // Frame 0's region runs past the end; the file's last word is cut
        // short after 6 of the region's bytes.
        DeepVideo v;
        v.width = 64;
        v.height = 64;
        v.typeDepth = 300;
        v.frames = 2;
        v.afterTreeBlock = {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x80};
        files.push_back({"type-path-300-64x64-word-cut", Build(v)});
    }
    {
        // The file ends inside the type tree's run of 1 bits: the tree is
        // finished from zero bits, as deep as the file got.
        DeepVideo v;
        v.width = 64;
        v.height = 64;
        v.typeDepth = 300;
        v.frames = 2;
        v.cutTreeBlockTo = 20;
        files.push_back({"type-path-64x64-tree-block-cut", Build(v)});
    }
    {
        // Leaf limit 3 on a 300-node path: the tree stops at its 4th leaf
        // ("Tree size exceeded!") with the path's upper nodes unfinished.
        DeepVideo v;
        v.width = 64;
        v.height = 64;
        v.typeDepth = 300;
        v.typeSizeWord = 1;
        v.frames = 2;
        v.afterTreeBlock = {0x00, 0xFF, 0x80, 0x01};
        files.push_back({"type-path-300-size-exceeded", Build(v)});
    }
    {
        // Every type code is a mono block; both mono trees are 200 deep.
        DeepVideo v;
        v.width = 32;
        v.height = 32;
        v.typeDepth = 200;
        v.monoDepth = 200;
        v.frames = 2;
        files.push_back({"mono-paths-200-32x32-past-end", Build(v)});
    }
    {
        // Every type code is a full block (low byte 1): "SMK4" reads two
        // sub-mode bits per run, "SMK2" none; the full tree is 200 deep.
        for (bool version4 : {true, false}) {
            DeepVideo v;
            v.signature = version4 ? kSignatureSmk4 : kSignatureSmk2;
            v.width = 32;
            v.height = 32;
            v.typeDepth = 200;
            v.typeLowLeaf = 1;
            v.fullDepth = 200;
            v.frames = 2;
            files.push_back({version4 ? "full-paths-200-smk4-past-end" : "full-paths-200-smk2-past-end", Build(v)});
        }
    }
    {
        // Many frames claimed, none present: the index runs past the end.
        DeepVideo v;
        v.width = 64;
        v.height = 32;
        v.typeDepth = 40;
        v.frames = 300;
        v.cutTreeBlockTo = 0;
        Bytes file = Build(v);
        file.resize(kHeaderSize + 700);  // the index, cut in its size words
        for (size_t i = kHeaderSize; i < file.size(); i++) {
            file[i] = (i % 4 == 0) ? 0x40 : 0;  // 64-byte packets
        }
        files.push_back({"index-past-end-300-frames", file});
    }
    {
        DeepAudio a;
        a.bufferSize = 4096;
        files.push_back({"audio-16bit-stereo-255-deep-4k-past-end", Build(a)});
    }
    {
        // 8-bit mono, a 300-deep tree (stopped at its 257th leaf).
        DeepAudio a;
        a.channels = 1;
        a.bits = 8;
        a.bufferSize = 3000;
        a.treeDepth = 300;
        files.push_back({"audio-8bit-mono-300-deep-past-end", Build(a)});
    }
    {
        // The chunk's region ends inside the tree, while the file goes on
        // with the video region.
        DeepAudio a;
        a.channels = 2;
        a.bits = 8;
        a.bufferSize = 2048;
        a.chunkLength = 4 + 120;
        a.cutRegionAt = 120;
        a.afterChunk = Bytes(64, 0xFF);
        files.push_back({"audio-8bit-stereo-region-ends-in-tree", Build(a)});
    }
    {
        // Nested deeper than 65535: leaves need not differ, so only the leaf
        // limit bounds the nesting.
        DeepVideo v;
        v.width = 16;
        v.height = 16;
        v.typeDepth = 70000;
        v.frames = 2;
        files.push_back({"type-path-70000-16x16-past-end", Build(v)});
    }
    {
        // Byte trees that fail holding the most words one can (767), and
        // after every other count: the last tree of a 16-bit stereo chunk,
        // seven chunks to a packet.
        using reelkit::testkit::FailingByteTree;
        constexpr uint32_t kUnpacked = 64;
        files.push_back({"audio-16bit-stereo-tree-767-words",
                         reelkit::testkit::VideoOfAudioChunks({reelkit::testkit::ChunkEndingInFailingTree(
                             {FailingByteTree::Cause::kNesting, 256}, kUnpacked)})});
        for (FailingByteTree::Cause cause : {FailingByteTree::Cause::kNesting, FailingByteTree::Cause::kLeafCount}) {
            std::vector<Bytes> chunks;
            for (const FailingByteTree& tree : reelkit::testkit::EveryFailingByteTree()) {
                if (tree.cause == cause) {
                    chunks.push_back(reelkit::testkit::ChunkEndingInFailingTree(tree, kUnpacked));
                }
            }
            files.push_back({cause == FailingByteTree::Cause::kNesting
                                 ? "audio-trees-failing-by-nesting-255-to-767-words"
                                 : "audio-trees-failing-by-leaf-count-512-to-767-words",
                             reelkit::testkit::VideoOfAudioChunks(chunks)});
        }
    }
    return files;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool small = argc == 3 && std::strcmp(argv[1], "--small") == 0;
    if (argc != 2 && !small) {
        std::fprintf(stderr, "usage: write_hostile_files [--small] DIR\n");
        return 2;
    }
    const std::string dir = argv[argc - 1];
    int failures = 0;
    for (const Named& f : small ? Small() : FullSize()) {
        if (!reelkit::testkit::WriteFileBytes(dir + "/" + f.name, f.bytes)) {
            std::fprintf(stderr, "write_hostile_files: cannot write %s/%s\n", dir.c_str(), f.name);
            failures++;
        } else {
            std::printf("%s %zu\n", f.name, f.bytes.size());
        }
    }
    return failures ? 1 : 0;
}
