// SPDX-License-Identifier: Zlib
#include "smk_writer.h"

#include <gtest/gtest.h>

#include "reference_reader.h"

namespace reelkit::testkit {

using namespace reelkit::encoder;
namespace {

// Checks the writer's output at the level of bytes and bits: header fields, file layout, palette
// chunks, audio regions, and run and type codes. Byte layouts are compared with literal offsets
// and values, while audio and sub-mode bits are read back with the reference reader. U32At
// assembles little-endian words for these checks, and its at() calls make a result that is too
// short throw instead of being read past its end.
uint32_t U32At(const Bytes& bytes, size_t offset)
{
    return bytes.at(offset) | (bytes.at(offset + 1) << 8) | (bytes.at(offset + 2) << 16) |
           (static_cast<uint32_t>(bytes.at(offset + 3)) << 24);
}

TEST(HeaderTest, EveryFieldLandsAtItsOffsetLittleEndian)
{
    Header header;
    header.signature = kSignatureSmk4;
    header.width = 0x01020304;
    header.height = 0x05060708;
    header.frames = 0x090A0B0C;
    header.frameRateCode = -6667;
    header.flags = kHeaderFlagRingFrame;
    for (size_t k = 0; k < kTrackCount; ++k) {
        // Each track gets a value of its own, so that swapped or shifted entries show up.
        header.audioSizes[k] = 0x1000 + static_cast<uint32_t>(k);
        header.audioFlags[k] = 0x2000 + static_cast<uint32_t>(k);
    }
    header.treeBlockSize = 0xA1;
    header.monoMapTreeSize = 0xA2;
    header.monoColorTreeSize = 0xA3;
    header.fullTreeSize = 0xA4;
    header.typeTreeSize = 0xA5;
    header.reserved = 0xDEADBEEF;

    const Bytes bytes = header.Serialize();
    ASSERT_EQ(bytes.size(), kHeaderSize);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{'S', 'M', 'K', '4'}));
    EXPECT_EQ(bytes[4], 0x04);  // least significant byte first
    EXPECT_EQ(U32At(bytes, 4), 0x01020304u);
    EXPECT_EQ(U32At(bytes, 8), 0x05060708u);
    EXPECT_EQ(U32At(bytes, 12), 0x090A0B0Cu);
    // The negative code is compared as the unsigned word with the same 32 bits.
    EXPECT_EQ(U32At(bytes, 16), static_cast<uint32_t>(-6667));
    EXPECT_EQ(U32At(bytes, 20), 1u);
    for (size_t k = 0; k < kTrackCount; ++k) {
        // With seven tracks the sizes fill bytes 24 to 51 and the flag words 72 to 99; the five
        // tree fields sit between the two arrays.
        EXPECT_EQ(U32At(bytes, 24 + 4 * k), 0x1000 + k);
        EXPECT_EQ(U32At(bytes, 72 + 4 * k), 0x2000 + k);
    }
    EXPECT_EQ(U32At(bytes, 52), 0xA1u);
    EXPECT_EQ(U32At(bytes, 56), 0xA2u);
    EXPECT_EQ(U32At(bytes, 60), 0xA3u);
    EXPECT_EQ(U32At(bytes, 64), 0xA4u);
    EXPECT_EQ(U32At(bytes, 68), 0xA5u);
    EXPECT_EQ(U32At(bytes, 100), 0xDEADBEEFu);
    // The low part is the sample rate, 0xAC44 being 44100. Stereo and 16-bit set one high bit
    // each, so the mono 8-bit word below is the bare rate 22050.
    EXPECT_EQ(AudioFlagWord(44100, 2, 16), 0x3000AC44u);
    EXPECT_EQ(AudioFlagWord(22050, 1, 8), 0x00005622u);
}

TEST(FileLayoutTest, IndexTreeBlockAndPacketsFollowTheHeaderInOrder)
{
    FramePacket first;
    // Each Skip(128) is the single byte 0xFF, so the chunk is a length byte, two commands and one
    // byte of padding.
    first.paletteChunk = PaletteChunk(PaletteCommands().Skip(128).Skip(128).bytes);
    first.audioChunks[1] = AudioChunk({1, 2, 3, 4, 5});
    first.video = {0xAA};
    // Packet sizes are multiples of 4, which leaves the two lowest bits of the size word free: 16
    // and 3 share one word as 19.
    first.sizeWordLowBits = 3;
    FramePacket ring;
    ring.audioChunks[6] = AudioChunk({9});

    Header header;
    header.flags = kHeaderFlagRingFrame;
    const Bytes treeBlock = {0x10, 0x20, 0x30};
    const Bytes file = AssembleFile(header, treeBlock, {first, ring}).Serialize();

    EXPECT_EQ(U32At(file, 12), 1u);  // the ring frame is not counted
    EXPECT_EQ(U32At(file, 52), 3u);
    // Packet 0: palette chunk (4) + audio chunk (9) + video (1) padded to 16.
    EXPECT_EQ(U32At(file, 104), 16u | 3u);
    // The ring packet is one audio chunk of 4 + 1 = 5 bytes, padded to 8.
    EXPECT_EQ(U32At(file, 108), 8u);
    // Two size words end at 112, then come two flag bytes and three tree bytes, so the packets
    // start at 117.
    EXPECT_EQ(file[112], kFrameFlagPalette | FrameFlagAudio(1));
    EXPECT_EQ(file[113], 0x80);
    EXPECT_EQ(Bytes(file.begin() + 114, file.begin() + 117), treeBlock);
    const Bytes packet0(file.begin() + 117, file.begin() + 133);
    EXPECT_EQ(packet0, (Bytes{1, 0xFF, 0xFF, 0, 9, 0, 0, 0, 1, 2, 3, 4, 5, 0xAA, 0, 0}));
    EXPECT_EQ(Bytes(file.begin() + 133, file.end()), (Bytes{5, 0, 0, 0, 9, 0, 0, 0}));
}

TEST(PaletteTest, LevelTableRepeatsTheTopBitsAndInvertsExactly)
{
    // The rows follow six * 4 + six / 16: 16 gives 64 + 1 = 65, and 63 gives 252 + 3 = 255.
    const std::pair<unsigned, uint8_t> rows[] = {{0, 0},    {1, 4},    {15, 60},  {16, 65},
                                                 {31, 125}, {32, 130}, {48, 195}, {63, 255}};
    for (const auto& [six, level] : rows) {
        EXPECT_EQ(PaletteLevel(six), level) << six;
    }
    int representable = 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (auto six = PaletteSixBit(static_cast<uint8_t>(byte))) {
            EXPECT_EQ(PaletteLevel(*six), byte);
            ++representable;
        }
    }
    // One byte for each 6-bit value, so no two of them share a level.
    EXPECT_EQ(representable, 64);
}

TEST(PaletteTest, ChunkLengthCountsItsOwnByteInWholeWords)
{
    // 1 + 3 = 4 bytes make one word; 1 + 4 = 5 bytes are rounded up to two words, or 8 bytes.
    EXPECT_EQ(PaletteChunk(Bytes(3, 0x80)).size(), 4u);
    EXPECT_EQ(PaletteChunk(Bytes(3, 0x80))[0], 1u);
    EXPECT_EQ(PaletteChunk(Bytes(4, 0x80)).size(), 8u);
    EXPECT_EQ(PaletteChunk(Bytes(4, 0x80))[0], 2u);
}

TEST(PaletteTest, CopyRunsReadThePaletteFromBeforeTheChunk)
{
    Palette before{};
    before[0] = 8;
    // The first three bytes set entry 0 to red 5, level 20. Then 0x40 0x00 copies one entry from
    // old entry 0 into entry 1, whose red is byte 3. It must be the old 8; reading the palette
    // being built would give 20.
    const Palette after = ApplyPaletteCommands(before, {0x05, 0x00, 0x00, 0x40, 0x00, 0xFF});
    EXPECT_EQ(after[0], 20);
    EXPECT_EQ(after[3], 8);
    // Bits 6 and 7 of green and blue are ignored; red is taken as 6 bits too.
    EXPECT_EQ(ApplyPaletteCommands(before, {0x3F, 0xFF, 0x00, 0xFF, 0xFF})[1], 255);
}

TEST(PaletteTest, CommandsForAChangeUseAllThreeKindsAndReproduceThePalette)
{
    Palette before{};
    for (size_t i = 0; i < 256; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            before[3 * i + c] = PaletteLevel(static_cast<unsigned>((i * 7 + c * 13) % 64));
        }
    }
    Palette after = before;
    for (size_t c = 0; c < 30; ++c) {
        after[3 * 10 + c] = before[3 * 200 + c];  // entries 10..19 = old 200..209
    }
    // In the old palette green is 13 steps above red, modulo 64, in every entry, so 1, 2, 3 cannot
    // be copied and needs a literal colour.
    after[3 * 50] = PaletteLevel(1);  // a colour found nowhere in the old palette
    after[3 * 50 + 1] = PaletteLevel(2);
    after[3 * 50 + 2] = PaletteLevel(3);

    const Bytes commands = PaletteCommandsFor(before, after);
    EXPECT_EQ(ApplyPaletteCommands(before, commands), after);
    bool kinds[3] = {false, false, false};
    for (size_t pos = 0; pos < commands.size();) {
        const uint8_t c = commands[pos];
        // The top bit marks a one-byte skip and bit 6 a two-byte copy; anything else is a
        // three-byte colour. The walk has to step by these lengths, or an operand would be taken
        // for a command.
        const int kind = (c & 0x80) ? 0 : (c & 0x40) ? 1 : 2;
        kinds[kind] = true;
        pos += kind == 0 ? 1 : kind == 1 ? 2 : 3;
    }
    EXPECT_TRUE(kinds[0] && kinds[1] && kinds[2]);
    // Writing the ten moved entries as literal colours would alone take 30 bytes, so this bound
    // fails unless they are copied.
    EXPECT_LT(commands.size(), 20u);

    Palette unrepresentable{};
    // Level 1 has no 6-bit form; the levels begin 0, 4.
    unrepresentable[0] = 1;
    EXPECT_THROW(PaletteCommandsFor(before, unrepresentable), std::invalid_argument);
}

TEST(AudioTest, EightBitMonoChunkLayout)
{
    // A lone sample is stored whole as the first sample, so no differences follow and the tree
    // shrinks to a single leaf.
    const Bytes region = EncodeAudioRegion({0x10}, {1, 8});
    reference::Bits bits(region);
    EXPECT_EQ(bits.Take(32), 1u);    // unpacked length
    EXPECT_EQ(bits.Take(3), 1u);     // data present, mono, 8-bit
    EXPECT_EQ(bits.Bit(), 1u);       // leading bit
    // One 0 bit for a leaf, then its 8 value bits.
    EXPECT_EQ(bits.Take(9), 0u);     // a leaf of value 0
    EXPECT_EQ(bits.Bit(), 0u);       // closing bit
    EXPECT_EQ(bits.Take(8), 0x10u);  // first sample
    // 32 + 3 + 1 + 9 + 1 + 8 = 54 bits, rounded up to 7 bytes. The chunk adds a 4-byte length that
    // counts itself, which makes 11.
    EXPECT_EQ(region.size(), 7u);
    EXPECT_EQ(AudioChunk(region).size(), 11u);
    EXPECT_EQ(U32At(AudioChunk(region), 0), 11u);
}

// Decodes a region the way the format describes, for the round trip below.
Bytes DecodeAudioRegion(const Bytes& region)
{
    reference::Bits bits(region);
    const uint32_t length = bits.Take(32);
    if (!bits.Bit()) {
        return {};
    }
    const bool stereo = bits.Bit();
    const bool wide = bits.Bit();
    // One tree for each byte of a sample across the channels: stereo and 16-bit each double the
    // count, giving 1, 2 or 4.
    std::vector<reference::Table> trees(size_t{1} << (stereo + wide));
    for (auto& tree : trees) {
        bits.Bit();
        reference::ReadByteTree(bits, tree);
        bits.Bit();
    }
    const size_t channels = stereo ? 2 : 1;
    std::vector<uint32_t> running(channels);
    for (size_t k = 0; k < channels; ++k) {
        const uint32_t first = wide ? (bits.Take(8) << 8) | bits.Take(8) : bits.Take(8);
        // The first samples are stored from the last channel to the first, so the index is
        // reversed to keep running in channel order.
        running[channels - 1 - k] = first;
    }
    std::vector<uint32_t> samples(running);
    const size_t count = wide ? length / 2 : length;
    // The length counts bytes, and the first sample of each channel has already been taken, so the
    // loop starts behind those.
    for (size_t i = channels; i < count; ++i) {
        const size_t ch = stereo ? i % 2 : 0;
        const size_t per = wide ? 2 : 1;
        uint32_t d = trees[ch * per].Walk(bits);
        if (wide) {
            d += 256 * trees[ch * per + 1].Walk(bits);
        }
        // Differences wrap at the sample width: a fall from 5 to 3 in 8 bits is stored as 254, and
        // (5 + 254) & 0xFF is 3 again.
        running[ch] = (running[ch] + d) & (wide ? 0xFFFF : 0xFF);
        samples.push_back(running[ch]);
    }
    Bytes out;
    for (uint32_t s : samples) {
        out.push_back(static_cast<uint8_t>(s));
        if (wide) {
            out.push_back(static_cast<uint8_t>(s >> 8));
        }
    }
    return out;
}

TEST(AudioTest, EveryFormatDecodesBackThroughAnIndependentReader)
{
    const AudioFormat formats[] = {{1, 8}, {2, 8}, {1, 16}, {2, 16}};
    for (const auto& format : formats) {
        Bytes pcm;
        // 240 is a multiple of 4, the bytes of one 16-bit stereo sample pair, so the same data
        // fits all four formats.
        for (unsigned i = 0; i < 240; ++i) {
            pcm.push_back(static_cast<uint8_t>(i * i * 37 + (i % 3 == 0 ? 250 : 1)));
        }
        const Bytes region = EncodeAudioRegion(pcm, format);
        EXPECT_EQ(DecodeAudioRegion(region), pcm) << format.channels << "ch " << format.bitsPerSample;
    }
}

TEST(AudioTest, SixteenBitStereoFirstSamplesAreChannelOneFirstHighByteFirst)
{
    // Channel 0 = 0x1234, channel 1 = 0x5678.
    const Bytes region = EncodeAudioRegion({0x34, 0x12, 0x78, 0x56}, {2, 16});
    reference::Bits bits(region);
    bits.Take(32);
    EXPECT_EQ(bits.Take(3), 7u);
    // The trees are read only to bring the cursor to the first samples; their contents do not
    // matter here.
    for (int tree = 0; tree < 4; ++tree) {
        bits.Bit();
        reference::Table table;
        reference::ReadByteTree(bits, table);
        bits.Bit();
    }
    EXPECT_EQ(bits.Take(8), 0x56u);
    EXPECT_EQ(bits.Take(8), 0x78u);
    EXPECT_EQ(bits.Take(8), 0x12u);
    EXPECT_EQ(bits.Take(8), 0x34u);
}

TEST(VideoTest, RunLengthTableAndTypeCodes)
{
    // Indices 0 to 58 stand for 1 to 59; from 59 on the lengths are powers of two, 128 to 2048.
    const std::pair<unsigned, uint32_t> rows[] = {{0, 1}, {58, 59}, {59, 128}, {60, 256}, {63, 2048}};
    for (const auto& [index, length] : rows) {
        EXPECT_EQ(RunLengthForIndex(index), length);
        EXPECT_EQ(RunIndexForLength(length), index);
    }
    // 60 lies in the gap between 59 and 128 and has no index.
    EXPECT_FALSE(RunIndexForLength(60));
    // The type takes two bits, the run index the next six, and the colour the high byte: 63 * 4 +
    // 3 is 0xFF, 42 is 0x2A, and a full block with index 2 is 2 * 4 + 1 = 9.
    EXPECT_EQ(TypeCode(BlockType::kSolid, 63, 0), 0x00FF);
    EXPECT_EQ(TypeCode(BlockType::kSolid, 0, 42), 0x2A03);
    EXPECT_EQ(TypeCode(BlockType::kFull, 2), 0x0009);
}

TEST(VideoTest, SubModeBitsOnlyInVersion4)
{
    BlockTrees trees;
    VideoRegionWriter v4(trees, true);
    v4.FullSubMode(1);
    v4.FullSubMode(2);
    v4.FullSubMode(0);
    reference::Bits bits(v4.Bits().Bytes());
    // Take puts the first bit lowest, so the literal shows the written bits from right to left.
    EXPECT_EQ(bits.Take(5), 0b00101u);  // 1, then 0 1, then 0 0
    VideoRegionWriter v2(trees, false);
    // Without sub-mode bits, mode 0 is implied and writes nothing, and another mode cannot be
    // expressed.
    v2.FullSubMode(0);
    EXPECT_EQ(v2.Bits().BitCount(), 0u);
    EXPECT_THROW(v2.FullSubMode(1), std::invalid_argument);
}

}  // namespace
}  // namespace reelkit::testkit
