// SPDX-License-Identifier: Zlib
#ifndef REELKIT_ENCODER_SMK_WRITER_H
#define REELKIT_ENCODER_SMK_WRITER_H

// Builders for every piece of a Smacker file, for composing well-formed and
// deliberately malformed inputs byte by byte. The video encoder
// (smk_encoder.h) is built on them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bit_writer.h"
#include "huffman_encoder.h"
#include "reelkit_format.h"

namespace reelkit::encoder {

using Bytes = std::vector<uint8_t>;

using format::FrameFlagAudio;
using format::kAudioFlag16Bit;
using format::kAudioFlagStereo;
using format::kFrameFlagPalette;
using format::kHeaderFlagRingFrame;
using format::kHeaderSize;
using format::kTrackCount;

// The signature as the four bytes the file begins with.
constexpr std::array<uint8_t, 4> SignatureBytes(uint32_t word)
{
    return {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word)};
}
constexpr std::array<uint8_t, 4> kSignatureSmk2 = SignatureBytes(format::kSignatureSmk2);
constexpr std::array<uint8_t, 4> kSignatureSmk4 = SignatureBytes(format::kSignatureSmk4);

uint32_t AudioFlagWord(uint32_t sampleRate, unsigned channels, unsigned bitsPerSample);

// The fixed 104-byte header; every field is written exactly as set.
struct Header {
    std::array<uint8_t, 4> signature = kSignatureSmk2;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;  // ring frame not counted
    int32_t frameRateCode = 100;
    uint32_t flags = 0;
    std::array<uint32_t, kTrackCount> audioSizes = {};
    uint32_t treeBlockSize = 0;
    uint32_t monoMapTreeSize = 0;
    uint32_t monoColorTreeSize = 0;
    uint32_t fullTreeSize = 0;
    uint32_t typeTreeSize = 0;
    std::array<uint32_t, kTrackCount> audioFlags = {};
    uint32_t reserved = 0;

    Bytes Serialize() const;
};

// One entry of the frame index: the size word (packet length with two
// low bits that readers clear) and the flag byte.
struct FrameIndexEntry {
    uint32_t sizeWord = 0;
    uint8_t flags = 0;
};
// All size words, then all flag bytes.
Bytes SerializeFrameIndex(const std::vector<FrameIndexEntry>& index);

// The four block trees in file order.
struct BlockTrees {
    BlockTree monoMap = BlockTree::Absent();
    BlockTree monoColor = BlockTree::Absent();
    BlockTree full = BlockTree::Absent();
    BlockTree type = BlockTree::Absent();

    void StartFrame();
};
// The tree block: the four trees as one bit stream, padded with zero bits to
// a whole byte, then `extraBytes` zero bytes that a reader passes over.
Bytes SerializeTreeBlock(const BlockTrees& trees, size_t extraBytes = 0);
// Sets the four tree size words to the smallest values that admit the trees.
void SetMinimumTreeSizes(Header& header, const BlockTrees& trees);

// ---- palette

using Palette = std::array<uint8_t, 768>;
// 6-bit colour component -> 8-bit level as the decoder expands it.
uint8_t PaletteLevel(unsigned sixBit);
// Inverse of PaletteLevel; empty for a byte that no 6-bit value gives.
std::optional<uint8_t> PaletteSixBit(uint8_t level);

// Palette command bytes, for composing a chunk by hand.
struct PaletteCommands {
    Bytes bytes;
    PaletteCommands& Skip(unsigned count);                       // 1..128
    PaletteCommands& Copy(unsigned count, uint8_t source);       // 1..64
    PaletteCommands& Color(uint8_t r6, uint8_t g6, uint8_t b6);  // raw bytes, written as given
};
// A palette chunk of 4 * L bytes around the commands: L counts its own byte,
// and the chunk is padded with zero bytes to the length L gives.
Bytes PaletteChunk(const Bytes& commands);
// A chunk whose length byte is given explicitly, for chunks whose length
// does not match their commands; the commands are written right after it.
Bytes PaletteChunkWithLength(uint8_t lengthByte, const Bytes& commands);
// Commands that turn `before` into `after` using skip runs for unchanged
// entries, copy runs where a run of entries equals a run of `before`, and
// colour entries for the rest. Every byte of `after` must be a palette level.
Bytes PaletteCommandsFor(const Palette& before, const Palette& after);
// What a decoder makes of a palette chunk's commands (the bytes following
// the length byte) applied to `before`.
Palette ApplyPaletteCommands(const Palette& before, const Bytes& commands);

// ---- audio

struct AudioFormat {
    unsigned channels = 1;       // 1 or 2
    unsigned bitsPerSample = 8;  // 8 or 16
};
// The bits a reader skips around each audio tree, not looked at.
struct AudioTreeFrame {
    unsigned leading = 1;
    unsigned closing = 0;
};
// An audio chunk's region (what follows the length word) holding `pcm`:
// bytes in the decoder's output format (interleaved channel 0, channel 1;
// 16-bit samples least significant byte first). `pcm` must hold at least one
// sample per channel and whole sample frames. The unpacked length written is
// pcm.size() unless overridden.
Bytes EncodeAudioRegion(const Bytes& pcm, const AudioFormat& format,
                        std::optional<uint32_t> unpackedLengthOverride = std::nullopt, AudioTreeFrame treeFrame = {});
// A region with the data-present bit 0.
Bytes SilentAudioRegion(uint32_t unpackedLength);
// Prefixes a region with the chunk's 32-bit length word (region + 4).
Bytes AudioChunk(const Bytes& region);

// ---- video

// Block types as the type code's bits 0-1 give them.
enum class BlockType : uint8_t {
    kMono = format::kMono,
    kFull = format::kFull,
    kSkip = format::kSkip,
    kSolid = format::kSolid,
};
// Run lengths indexed by bits 2-7 of a type code.
uint32_t RunLengthForIndex(unsigned index);
// Index of the run-length entry with exactly this length; empty if none.
std::optional<unsigned> RunIndexForLength(uint32_t length);
uint16_t TypeCode(BlockType type, unsigned runIndex, uint8_t solidColor = 0);

// Writes a video region through the four block trees, mirroring their recent
// values. The constructor starts a frame (recent values back to 0).
class VideoRegionWriter {
public:
    VideoRegionWriter(BlockTrees& trees, bool version4);

    void TypeCode(uint16_t code);
    // The one or two sub-mode bits of a full run in an "SMK4" file.
    void FullSubMode(unsigned subMode);
    void MonoBlock(uint16_t colorPair, uint16_t map);
    void FullValue(uint16_t pixelPair);
    // Raw bits, for regions that do not follow the rules.
    BitWriter& Bits() { return bits_; }

    Bytes Finish(size_t padToMultipleOf = 1) const;

private:
    BlockTrees& trees_;
    bool version4_;
    BitWriter bits_;
};

// ---- packets and the whole file

struct FramePacket {
    std::optional<Bytes> paletteChunk;                          // whole chunk, length byte included
    std::array<std::optional<Bytes>, kTrackCount> audioChunks;  // whole chunks, length words included
    Bytes video;
    uint8_t sizeWordLowBits = 0;  // ORed into the index's size word
    // The index can only describe packets of whole 4-byte words, so the video
    // region is padded with zero bytes to get there unless this is cleared.
    bool padToWord = true;

    uint8_t Flags() const;
    Bytes Serialize() const;
    // Index entry describing this packet as serialized.
    FrameIndexEntry IndexEntry() const;
};

// The parts of a file in file order; Serialize concatenates them unchanged.
struct FileImage {
    Header header;
    std::vector<FrameIndexEntry> index;
    Bytes treeBlock;
    Bytes packets;

    Bytes Serialize() const;
};

// A consistent file: header.frames set from the packet count (less one with
// the ring flag), treeBlockSize from the tree block, the index from the
// packets. Other header fields are taken as given.
FileImage AssembleFile(Header header, const Bytes& treeBlock, const std::vector<FramePacket>& packets);

// Little-endian helpers.
void AppendU32(Bytes& out, uint32_t value);
void PutU32At(Bytes& out, size_t offset, uint32_t value);

}  // namespace reelkit::encoder

#endif
