// SPDX-License-Identifier: Zlib
#include "failing_trees.h"

namespace reelkit::testkit {

using namespace reelkit::encoder;

// Generates byte trees that break a reader's limits, and wraps them in audio chunks and whole
// files. One count drives both shapes: it sets the pairs for nesting failures and the trailing
// nodes for leaf-count failures, and the word total here must agree with what Write emits. The
// chunk builder places such a tree last of four, and the file builder spreads finished chunks over
// tracks and packets.
size_t FailingByteTree::Words() const
{
    return cause == Cause::kNesting ? 255 + 2 * size_t(count) : 512 + size_t(count);
}

void FailingByteTree::Write(BitWriter& bits, uint8_t firstLeaf) const
{
    const uint32_t pairs = cause == Cause::kNesting ? count : 256;
    for (uint32_t i = 0; i < pairs; i++) {
        bits.PutBit(1);
        bits.PutBit(0);
        // The cast wraps the value: with firstLeaf 1, the pair at i = 255 gets leaf 0.
        bits.PutBits(static_cast<uint8_t>(firstLeaf + i), 8);
    }
    const uint32_t nodes = cause == Cause::kNesting ? 256 : count;
    for (uint32_t i = 0; i < nodes; i++) {
        bits.PutBit(1);
    }
    if (cause == Cause::kLeafCount) {
        bits.PutBit(0);
    }
}

std::vector<FailingByteTree> EveryFailingByteTree()
{
    std::vector<FailingByteTree> trees;
    for (uint32_t leaves = 0; leaves <= 256; leaves++) {
        trees.push_back({FailingByteTree::Cause::kNesting, leaves});
    }
    for (uint32_t open = 0; open <= 255; open++) {
        trees.push_back({FailingByteTree::Cause::kLeafCount, open});
    }
    return trees;
}

Bytes ChunkEndingInFailingTree(const FailingByteTree& tree, uint32_t unpackedLength)
{
    BitWriter bits;
    bits.PutBits(unpackedLength, 32);
    bits.PutBit(1);  // data present
    bits.PutBit(1);  // stereo
    bits.PutBit(1);  // 16-bit
    for (uint8_t leaf : {0x11, 0x00, 0x22}) {
        bits.PutBit(0);  // leading bit
        bits.PutBit(0);  // a single leaf
        bits.PutBits(leaf, 8);
        bits.PutBit(0);  // closing bit
    }
    // Leading bit of tree 3; the 0 after the tree is its closing bit.
    bits.PutBit(0);
    tree.Write(bits, 1);
    bits.PutBit(0);
    for (uint32_t first : {0x1234u, 0x5678u}) {
        bits.PutBits(first >> 8, 8);
        bits.PutBits(first & 0xFF, 8);
    }
    // Room for the codes of the samples: tree 3 takes one 0 bit per code.
    Bytes region = bits.Bytes();
    // The single-leaf trees cost no bits, so four unpacked bytes (one stereo sample) need one bit:
    // 3200 bytes are 800 samples, or 100 bytes of codes. The 8 bytes are spare.
    region.resize(region.size() + unpackedLength / 32 + 8, 0);
    return region;
}

Bytes VideoOfAudioChunks(const std::vector<Bytes>& regions)
{
    FileImage image;
    image.header.signature = kSignatureSmk4;
    image.header.width = 16;
    image.header.height = 16;
    for (uint32_t& flags : image.header.audioFlags) {
        flags = AudioFlagWord(22050, 2, 16);
    }
    for (size_t first = 0; first < regions.size(); first += kTrackCount) {
        FramePacket packet;
        // The last packet may run out of regions early; its remaining tracks get no chunk.
        for (size_t t = 0; t < kTrackCount && first + t < regions.size(); t++) {
            packet.audioChunks[t] = AudioChunk(regions[first + t]);
        }
        image.index.push_back(packet.IndexEntry());
        const Bytes bytes = packet.Serialize();
        image.packets.insert(image.packets.end(), bytes.begin(), bytes.end());
    }
    // Known only now: one frame for each packet indexed above.
    image.header.frames = static_cast<uint32_t>(image.index.size());
    return image.Serialize();
}

}  // namespace reelkit::testkit
