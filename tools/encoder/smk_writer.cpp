// SPDX-License-Identifier: Zlib
#include "smk_writer.h"

#include <stdexcept>

namespace reelkit::encoder {

// Turns the parts of a Smacker file into bytes, all integers least significant byte first.
// Palette, audio and block helpers each build one region. FramePacket joins the regions of one
// frame, and AssembleFile joins the packets with header, index and tree block into a FileImage.
// Bit-coded parts go through a BitWriter, and a value can be coded only with the trees that are
// written for the decoder. The block trees also carry state from value to value, so blocks must be
// coded in stream order, with one VideoRegionWriter per frame.
void AppendU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void PutU32At(Bytes& out, size_t offset, uint32_t value)
{
    // Writing past the end grows the buffer and zero-fills the gap: offset 4 in a 2-byte buffer
    // gives 8 bytes, with bytes 2 and 3 zero. A write inside the buffer overwrites in place and
    // keeps the size.
    if (out.size() < offset + 4) {
        out.resize(offset + 4, 0);
    }
    for (int i = 0; i < 4; ++i) {
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t AudioFlagWord(uint32_t sampleRate, unsigned channels, unsigned bitsPerSample)
{
    // The rate shares its word with the format flags, so a wider rate would spill into the flag
    // bits.
    if (sampleRate > format::kAudioRateMask) {
        throw std::invalid_argument("AudioFlagWord: sample rate needs more than 24 bits");
    }
    return sampleRate | (channels == 2 ? kAudioFlagStereo : 0) | (bitsPerSample == 16 ? kAudioFlag16Bit : 0);
}

// ---------------------------------------------------------------- header, index, trees

Bytes Header::Serialize() const
{
    Bytes out(signature.begin(), signature.end());
    AppendU32(out, width);
    AppendU32(out, height);
    AppendU32(out, frames);
    // Negative codes are valid and are stored in two's complement: -1 becomes four FF bytes.
    AppendU32(out, static_cast<uint32_t>(frameRateCode));
    AppendU32(out, flags);
    for (uint32_t size : audioSizes) {
        AppendU32(out, size);
    }
    AppendU32(out, treeBlockSize);
    AppendU32(out, monoMapTreeSize);
    AppendU32(out, monoColorTreeSize);
    AppendU32(out, fullTreeSize);
    AppendU32(out, typeTreeSize);
    for (uint32_t flag : audioFlags) {
        AppendU32(out, flag);
    }
    AppendU32(out, reserved);
    return out;
}

// All size words come first, then all flag bytes, not entry by entry. Three entries take 3 * 4 + 3
// = 15 bytes.
Bytes SerializeFrameIndex(const std::vector<FrameIndexEntry>& index)
{
    Bytes out;
    for (const auto& entry : index) {
        AppendU32(out, entry.sizeWord);
    }
    for (const auto& entry : index) {
        out.push_back(entry.flags);
    }
    return out;
}

// All four trees must restart together, because the decoder begins each frame with their recent
// values reset. A tree left out would code values the decoder resolves differently.
void BlockTrees::StartFrame()
{
    monoMap.StartFrame();
    monoColor.StartFrame();
    full.StartFrame();
    type.StartFrame();
}

Bytes SerializeTreeBlock(const BlockTrees& trees, size_t extraBytes)
{
    // One BitWriter serves all four trees, so a tree starts at the bit right after the one before
    // it, with no byte alignment. Separate writers would break the stream.
    BitWriter bits;
    trees.monoMap.Write(bits);
    trees.monoColor.Write(bits);
    trees.full.Write(bits);
    trees.type.Write(bits);
    Bytes out = bits.Bytes();
    // The extra zero bytes lie behind the last tree and become part of the tree block size that
    // AssembleFile records.
    out.resize(out.size() + extraBytes, 0);
    return out;
}

// Sets just the per-tree size words. The size of the whole tree block is filled in by
// AssembleFile.
void SetMinimumTreeSizes(Header& header, const BlockTrees& trees)
{
    header.monoMapTreeSize = trees.monoMap.MinimumSizeWord();
    header.monoColorTreeSize = trees.monoColor.MinimumSizeWord();
    header.fullTreeSize = trees.full.MinimumSizeWord();
    header.typeTreeSize = trees.type.MinimumSizeWord();
}

// ---------------------------------------------------------------- palette

uint8_t PaletteLevel(unsigned sixBit)
{
    sixBit &= 0x3F;
    // Repeating the top two bits at the bottom spreads 0..63 over the full 0..255: 63 gives 252 |
    // 3 = 255, and 32 gives 128 | 2 = 130.
    return static_cast<uint8_t>((sixBit << 2) | (sixBit >> 4));
}

std::optional<uint8_t> PaletteSixBit(uint8_t level)
{
    // Drops the two low bits and checks that expanding again restores the level. 130 gives 32 and
    // is accepted; 128 also gives 32, which expands to 130, so it is no level and the result is
    // empty.
    const uint8_t sixBit = level >> 2;
    if (PaletteLevel(sixBit) != level) {
        return std::nullopt;
    }
    return sixBit;
}

PaletteCommands& PaletteCommands::Skip(unsigned count)
{
    if (count < 1 || count > 128) {
        throw std::invalid_argument("PaletteCommands::Skip: count outside 1..128");
    }
    // The count is stored less one, so 1..128 fits the seven bits below the skip flag.
    bytes.push_back(static_cast<uint8_t>(format::kPaletteSkip | (count - 1)));
    return *this;
}

PaletteCommands& PaletteCommands::Copy(unsigned count, uint8_t source)
{
    if (count < 1 || count > 64) {
        throw std::invalid_argument("PaletteCommands::Copy: count outside 1..64");
    }
    // Two bytes: the flag with the count less one in six bits, then the first source entry.
    bytes.push_back(static_cast<uint8_t>(format::kPaletteCopy | (count - 1)));
    bytes.push_back(source);
    return *this;
}

// Components must be 0..63. The red byte doubles as the command byte, and a colour is recognised
// by its two top bits being clear.
PaletteCommands& PaletteCommands::Color(uint8_t r6, uint8_t g6, uint8_t b6)
{
    bytes.push_back(r6);
    bytes.push_back(g6);
    bytes.push_back(b6);
    return *this;
}

Bytes PaletteChunk(const Bytes& commands)
{
    // The length byte counts 4-byte words, itself included, rounded up. Five command bytes give (5
    // + 1 + 3) / 4 = 2 words, so the chunk is 8 bytes with 2 bytes of padding.
    const size_t words = (commands.size() + 1 + 3) / 4;
    if (words > 255) {
        throw std::invalid_argument("PaletteChunk: commands too long for one chunk");
    }
    Bytes out = PaletteChunkWithLength(static_cast<uint8_t>(words), commands);
    out.resize(words * 4, 0);
    return out;
}

// Writes the length byte exactly as given, without comparing it with the commands or padding.
// PaletteChunk is the variant that derives it.
Bytes PaletteChunkWithLength(uint8_t lengthByte, const Bytes& commands)
{
    Bytes out;
    out.reserve(commands.size() + 1);
    out.push_back(lengthByte);
    out.insert(out.end(), commands.begin(), commands.end());
    return out;
}

namespace {

bool SameEntry(const Palette& a, size_t i, const Palette& b, size_t j)
{
    return a[3 * i] == b[3 * j] && a[3 * i + 1] == b[3 * j + 1] && a[3 * i + 2] == b[3 * j + 2];
}

}  // namespace

// Walks the 256 entries greedily and takes the cheapest command that fits: a skip (1 byte for up
// to 128 entries), else the longest copy (2 bytes for up to 64), else a colour (3 bytes for one
// entry).
Bytes PaletteCommandsFor(const Palette& before, const Palette& after)
{
    PaletteCommands commands;
    size_t i = 0;
    while (i < 256) {
        if (SameEntry(after, i, before, i)) {
            unsigned n = 0;
            while (n < 128 && i + n < 256 && SameEntry(after, i + n, before, i + n)) {
                ++n;
            }
            commands.Skip(n);
            i += n;
            continue;
        }
        unsigned bestLength = 0;
        size_t bestSource = 0;
        for (size_t s = 0; s < 256; ++s) {
            unsigned n = 0;
            // Sources are compared with the old palette, not the partly updated one, because
            // ApplyPaletteCommands copies from there too. A run may therefore overlap entries
            // already rewritten.
            while (n < 64 && i + n < 256 && s + n < 256 && SameEntry(after, i + n, before, s + n)) {
                ++n;
            }
            if (n > bestLength) {
                bestLength = n;
                bestSource = s;
            }
        }
        // Even a copy of one entry saves a byte over a colour. On equal lengths the lowest source
        // wins.
        if (bestLength > 0) {
            commands.Copy(bestLength, static_cast<uint8_t>(bestSource));
            i += bestLength;
            continue;
        }
        uint8_t six[3];
        for (size_t c = 0; c < 3; ++c) {
            // Reached only when the old palette holds no equal entry, so a colour that is not a
            // palette level is refused here but can still be carried over by a skip or copy.
            auto value = PaletteSixBit(after[3 * i + c]);
            if (!value) {
                throw std::invalid_argument("PaletteCommandsFor: colour is not a palette level");
            }
            six[c] = *value;
        }
        commands.Color(six[0], six[1], six[2]);
        ++i;
    }
    return commands.bytes;
}

Palette ApplyPaletteCommands(const Palette& before, const Bytes& commands)
{
    // Starts from the old palette, so skipped entries keep their colours by not being touched.
    Palette after = before;
    size_t pos = 0;
    // Reading past the end yields zeros. A zero command byte is a colour with components 0, 0, 0,
    // so commands that stop early turn the remaining entries black.
    auto next = [&]() -> uint8_t { return pos < commands.size() ? commands[pos++] : (++pos, 0); };
    size_t i = 0;
    while (i < 256) {
        const uint8_t c = next();
        // The skip flag must be tested first: a skip count uses all seven lower bits and can set
        // the copy flag's bit as well. Skip(65), for example, stores 64.
        if (c & format::kPaletteSkip) {
            i += (c & 0x7F) + 1;
        } else if (c & format::kPaletteCopy) {
            const size_t source = next();
            const size_t n = (c & 0x3F) + 1;
            // Ends at entry 255 even if the count goes further, so the source check below applies
            // just to entries that are really written.
            for (size_t k = 0; k < n && i < 256; ++k, ++i) {
                if (source + k > 255) {
                    throw std::invalid_argument("ApplyPaletteCommands: copy source past entry 255");
                }
                for (size_t ch = 0; ch < 3; ++ch) {
                    after[3 * i + ch] = before[3 * (source + k) + ch];
                }
            }
        } else {
            after[3 * i] = PaletteLevel(c);
            after[3 * i + 1] = PaletteLevel(next() & 0x3F);
            after[3 * i + 2] = PaletteLevel(next() & 0x3F);
            ++i;
        }
    }
    return after;
}

// ---------------------------------------------------------------- audio

namespace {

// A chunk's samples as the coder sees them: each one's difference from its
// own channel's last sample, in output order, and how often each byte of the
// differences occurs, per channel.
struct AudioDeltas {
    std::vector<uint32_t> samples;
    // Same indexing as samples. The first sample of each channel has a 0 here that is not counted,
    // since that sample is written in full instead.
    std::vector<uint32_t> differences;
    std::array<SymbolCounts, 2> lowCounts;
    std::array<SymbolCounts, 2> highCounts;
};

AudioDeltas DeltasOf(const Bytes& pcm, const AudioFormat& format)
{
    const bool wide = format.bitsPerSample == 16;
    const size_t sampleCount = pcm.size() / (wide ? 2 : 1);
    const uint32_t mask = wide ? 0xFFFF : 0xFF;
    AudioDeltas deltas;
    deltas.samples.resize(sampleCount);
    for (size_t i = 0; i < sampleCount; ++i) {
        // Joins the two bytes of a 16-bit sample, low byte first. For 8-bit sound the byte is the
        // sample.
        deltas.samples[i] = wide ? (pcm[2 * i] | (pcm[2 * i + 1] << 8)) : pcm[i];
    }
    deltas.differences.assign(sampleCount, 0);
    for (size_t i = format.channels; i < sampleCount; ++i) {
        const size_t channel = i % format.channels;
        // Stereo samples alternate, so the same channel's previous sample lies format.channels
        // back. The mask wraps the difference to the sample width: from 250 to 4 in 8-bit sound is
        // (4 - 250) & 0xFF = 10, and the decoder's wrapping addition gets back to 4.
        const uint32_t d = (deltas.samples[i] - deltas.samples[i - format.channels]) & mask;
        deltas.differences[i] = d;
        ++deltas.lowCounts[channel][d & 0xFF];
        if (wide) {
            ++deltas.highCounts[channel][d >> 8];
        }
    }
    return deltas;
}

// Per channel, the low (or only) byte tree and, for 16-bit sound, the high
// one; a channel without differences gets a single leaf of 0.
struct AudioTrees {
    std::vector<ByteTree> low;
    std::vector<ByteTree> high;
};

// Trees are pushed in channel order, so the index is the channel. The high list stays empty for
// 8-bit sound, which is how WriteAudioTrees knows to leave those trees out.
AudioTrees TreesFor(const AudioDeltas& deltas, const AudioFormat& format)
{
    auto treeFor = [](const SymbolCounts& counts) {
        return counts.empty() ? ByteTree::Single(0) : ByteTree::FromCounts(counts);
    };
    AudioTrees trees;
    for (size_t channel = 0; channel < format.channels; ++channel) {
        trees.low.push_back(treeFor(deltas.lowCounts[channel]));
        if (format.bitsPerSample == 16) {
            trees.high.push_back(treeFor(deltas.highCounts[channel]));
        }
    }
    return trees;
}

// Stream order: per channel, the low tree then the high tree, each between
// its two bits.
void WriteAudioTrees(BitWriter& bits, const AudioTrees& trees, AudioTreeFrame treeFrame)
{
    for (size_t channel = 0; channel < trees.low.size(); ++channel) {
        for (const ByteTree* tree :
             {&trees.low[channel], channel < trees.high.size() ? &trees.high[channel] : nullptr}) {
            if (!tree) {
                continue;
            }
            bits.PutBit(treeFrame.leading);
            tree->Write(bits);
            bits.PutBit(treeFrame.closing);
        }
    }
}

// Channel 1's first sample comes first; a 16-bit one high byte first.
void WriteFirstSamples(BitWriter& bits, const std::vector<uint32_t>& samples, const AudioFormat& format)
{
    for (size_t k = 0; k < format.channels; ++k) {
        const uint32_t first = samples[format.channels - 1 - k];
        if (format.bitsPerSample == 16) {
            bits.PutBits(first >> 8, 8);
            bits.PutBits(first & 0xFF, 8);
        } else {
            bits.PutBits(first, 8);
        }
    }
}

}  // namespace

// Writes the unpacked length, three format bits, the trees, the first samples, then the
// differences. An override changes just the declared length; the coded samples stay those of the
// PCM.
Bytes EncodeAudioRegion(const Bytes& pcm, const AudioFormat& format, std::optional<uint32_t> unpackedLengthOverride,
                        AudioTreeFrame treeFrame)
{
    if ((format.channels != 1 && format.channels != 2) || (format.bitsPerSample != 8 && format.bitsPerSample != 16)) {
        throw std::invalid_argument("EncodeAudioRegion: unsupported format");
    }
    const bool wide = format.bitsPerSample == 16;
    const size_t frameBytes = (wide ? 2 : 1) * format.channels;
    // At least one whole sample frame is required, because WriteFirstSamples reads one sample per
    // channel unconditionally.
    if (pcm.size() < frameBytes || pcm.size() % frameBytes != 0) {
        throw std::invalid_argument("EncodeAudioRegion: PCM is not a whole number of sample frames");
    }
    const AudioDeltas deltas = DeltasOf(pcm, format);
    const AudioTrees trees = TreesFor(deltas, format);

    BitWriter bits;
    bits.PutBits(unpackedLengthOverride.value_or(static_cast<uint32_t>(pcm.size())), 32);
    // A set bit says that coded audio follows. SilentAudioRegion writes 0 here and stops.
    bits.PutBit(1);
    bits.PutBit(format.channels == 2 ? 1 : 0);
    bits.PutBit(wide ? 1 : 0);
    WriteAudioTrees(bits, trees, treeFrame);
    WriteFirstSamples(bits, deltas.samples, format);
    // Starts after the first samples, exactly as the counting loop in DeltasOf does, so each byte
    // coded here was counted when its tree was built. Changing one loop means changing the other.
    for (size_t i = format.channels; i < deltas.samples.size(); ++i) {
        const size_t channel = i % format.channels;
        trees.low[channel].Encode(bits, deltas.differences[i] & 0xFF);
        if (wide) {
            trees.high[channel].Encode(bits, static_cast<uint8_t>(deltas.differences[i] >> 8));
        }
    }
    return bits.Bytes();
}

Bytes SilentAudioRegion(uint32_t unpackedLength)
{
    BitWriter bits;
    bits.PutBits(unpackedLength, 32);
    bits.PutBit(0);
    return bits.Bytes();
}

Bytes AudioChunk(const Bytes& region)
{
    Bytes out;
    out.reserve(region.size() + 4);
    // The size word counts its own four bytes: a region of 10 bytes is announced as 14.
    AppendU32(out, static_cast<uint32_t>(region.size() + 4));
    out.insert(out.end(), region.begin(), region.end());
    return out;
}

// ---------------------------------------------------------------- video

uint32_t RunLengthForIndex(unsigned index)
{
    if (index > 63) {
        throw std::invalid_argument("RunLengthForIndex: index above 63");
    }
    return format::kRunLengths[index];
}

// Searches the table for an exact match. A length that is not in it gives an empty result, so a
// caller has to compose such a run from several.
std::optional<unsigned> RunIndexForLength(uint32_t length)
{
    for (unsigned index = 0; index < 64; ++index) {
        if (RunLengthForIndex(index) == length) {
            return index;
        }
    }
    return std::nullopt;
}

uint16_t TypeCode(BlockType type, unsigned runIndex, uint8_t solidColor)
{
    if (runIndex > 63) {
        throw std::invalid_argument("TypeCode: run index above 63");
    }
    // Bits 0-1 hold the type, bits 2-7 the run index and bits 8-15 the colour. Type value 3, index
    // 5 and colour 0x10 give 3 | 20 | 0x1000 = 0x1017.
    return static_cast<uint16_t>(static_cast<unsigned>(type) | (runIndex << 2) | (solidColor << 8));
}

// Construction restarts the trees' recent values, so creating a second writer on the same trees
// midway through a frame would upset the first one's coding.
VideoRegionWriter::VideoRegionWriter(BlockTrees& trees, bool version4) : trees_(trees), version4_(version4)
{
    trees_.StartFrame();
}

void VideoRegionWriter::TypeCode(uint16_t code) { trees_.type.Encode(bits_, code); }

void VideoRegionWriter::FullSubMode(unsigned subMode)
{
    if (subMode > 2) {
        throw std::invalid_argument("VideoRegionWriter::FullSubMode: sub-mode above 2");
    }
    // Without SMK4 the stream has no sub-mode bits, so sub-mode 0 is accepted and writes nothing.
    if (!version4_) {
        if (subMode != 0) {
            throw std::invalid_argument("VideoRegionWriter::FullSubMode: only sub-mode 0 without SMK4");
        }
        return;
    }
    // A prefix code of one or two bits: sub-mode 1 is "1", sub-mode 0 is "00" and sub-mode 2 is
    // "01".
    if (subMode == 1) {
        bits_.PutBit(1);
    } else {
        bits_.PutBit(0);
        bits_.PutBit(subMode == 2 ? 1 : 0);
    }
}

// The colour pair precedes the map in the stream, although the tree block stores the map tree
// first.
void VideoRegionWriter::MonoBlock(uint16_t colorPair, uint16_t map)
{
    trees_.monoColor.Encode(bits_, colorPair);
    trees_.monoMap.Encode(bits_, map);
}

void VideoRegionWriter::FullValue(uint16_t pixelPair) { trees_.full.Encode(bits_, pixelPair); }

Bytes VideoRegionWriter::Finish(size_t padToMultipleOf) const
{
    Bytes out = bits_.Bytes();
    if (padToMultipleOf > 1) {
        // Rounds up with zero bytes: 10 bytes padded to a multiple of 4 become 12. Arguments 0 and
        // 1 leave the length alone, which also keeps the division from seeing a zero.
        out.resize((out.size() + padToMultipleOf - 1) / padToMultipleOf * padToMultipleOf, 0);
    }
    return out;
}

// ---------------------------------------------------------------- packets, file

uint8_t FramePacket::Flags() const
{
    uint8_t flags = paletteChunk ? kFrameFlagPalette : 0;
    for (size_t track = 0; track < kTrackCount; ++track) {
        // Presence of the chunk decides, not its length. Serialize uses the same test, so flags
        // and contents agree.
        if (audioChunks[track]) {
            flags |= FrameFlagAudio(track);
        }
    }
    return flags;
}

// The decoder finds the parts by position: palette first, then audio in track order, then video,
// which has no length of its own and takes the rest of the packet.
Bytes FramePacket::Serialize() const
{
    Bytes out;
    if (paletteChunk) {
        out.insert(out.end(), paletteChunk->begin(), paletteChunk->end());
    }
    for (const auto& chunk : audioChunks) {
        if (chunk) {
            out.insert(out.end(), chunk->begin(), chunk->end());
        }
    }
    out.insert(out.end(), video.begin(), video.end());
    if (padToWord) {
        out.resize((out.size() + 3) / 4 * 4, 0);
    }
    return out;
}

FrameIndexEntry FramePacket::IndexEntry() const
{
    // Padding to whole words leaves the two low bits of the size free for other use. A 10-byte
    // packet padded to 12 with low bits 1 gives the size word 13.
    return {static_cast<uint32_t>(Serialize().size()) | (sizeWordLowBits & 3u), Flags()};
}

Bytes FileImage::Serialize() const
{
    Bytes out = header.Serialize();
    const Bytes indexBytes = SerializeFrameIndex(index);
    out.insert(out.end(), indexBytes.begin(), indexBytes.end());
    out.insert(out.end(), treeBlock.begin(), treeBlock.end());
    out.insert(out.end(), packets.begin(), packets.end());
    return out;
}

// Overwrites the frame count and tree block size in its own copy of the header; the other fields,
// tree and audio sizes among them, must be set by the caller.
FileImage AssembleFile(Header header, const Bytes& treeBlock, const std::vector<FramePacket>& packets)
{
    const bool ring = header.flags & kHeaderFlagRingFrame;
    if (ring && packets.empty()) {
        throw std::invalid_argument("AssembleFile: a ring frame needs a packet");
    }
    // The ring frame has a packet and an index entry but is not counted: five packets with the
    // ring flag give 4 frames and 5 entries. The check above keeps this subtraction from wrapping
    // below zero.
    header.frames = static_cast<uint32_t>(packets.size() - (ring ? 1 : 0));
    header.treeBlockSize = static_cast<uint32_t>(treeBlock.size());
    FileImage image;
    image.header = header;
    image.treeBlock = treeBlock;
    for (const auto& packet : packets) {
        const Bytes bytes = packet.Serialize();
        // Index entries and packet bytes are added in the same order. Packets are located by
        // summing the sizes before them, so the two must not diverge.
        image.index.push_back(packet.IndexEntry());
        image.packets.insert(image.packets.end(), bytes.begin(), bytes.end());
    }
    return image;
}

}  // namespace reelkit::encoder
