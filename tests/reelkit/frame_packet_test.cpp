// SPDX-License-Identifier: Zlib
// Frame packets: their parts and sizes, palette chunks with all three
// commands, the per-packet audio, the end of the video and rewinding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "smk_writer.h"
#include "video_playback.h"

using namespace reelkit::encoder;
using reelkit::testkit::OpenedVideo;

namespace {

// Builds tiny videos in memory with the writer, plays them through the library calls and checks
// what each packet leaves behind. A test fills FramePacket values, AssembleFile turns them into a
// file image, and OpenedVideo opens its serialized bytes. Each Smacker_GetNextFrame then consumes
// one packet, after which the palette, audio and frame number are queried. Where those answers
// don't show enough, the tests read the decoder's own stream position and nextFramePos, or alter
// the image before it is serialized.
Header Tiny()
{
    Header h;
    h.width = 4;
    h.height = 4;
    return h;
}

// A palette whose entry i is (level[i % 64], level[(i / 4) % 64], level[63 - i % 64]).
PaletteCommands Gradient()
{
    PaletteCommands c;
    for (unsigned i = 0; i < 256; i++) {
        // Entry 70 gets levels (6, 17, 57). Red repeats after 64 entries, but green has moved on
        // by 16 there, so no two entries are alike and a copy from the wrong place shows up.
        c.Color(static_cast<uint8_t>(i % 64), static_cast<uint8_t>((i / 4) % 64), static_cast<uint8_t>(63 - i % 64));
    }
    return c;
}

// What the writer's own model makes of Gradient, starting from zeros; the decoder's palette is
// compared with it.
Palette GradientPalette() { return ApplyPaletteCommands(Palette{}, Gradient().bytes); }

std::array<uint8_t, 3> Entry(const Palette& p, unsigned i) { return {p[i * 3], p[i * 3 + 1], p[i * 3 + 2]}; }

}  // namespace

TEST(FramePackets, FramesAreNumberedUntilTheEnd)
{
    OpenedVideo v(AssembleFile(Tiny(), {}, std::vector<FramePacket>(3)).Serialize());
    ASSERT_TRUE(v.handle.isOpen);
    // Three packets give 0, 1 and 2; both calls after that give 3, the frame count.
    for (uint32_t expected : {0u, 1u, 2u, 3u, 3u}) {
        EXPECT_EQ(Smacker_GetNextFrame(v.handle), expected);
    }
    EXPECT_EQ(Smacker_GetCurrentFrameNum(v.handle), 3u);
    // Taken before the extra ReadPacket, which must answer 1 and leave the stream where it is.
    const int64_t position = v.Decoder().stream.GetPosition();
    EXPECT_EQ(v.Decoder().ReadPacket(), 1);
    EXPECT_EQ(v.Decoder().stream.GetPosition(), position);
}

TEST(FramePackets, PaletteCommands)
{
    const Palette before = GradientPalette();
    struct Case {
        const char* name;
        Bytes commands;
        std::vector<std::pair<unsigned, std::array<uint8_t, 3>>> expected;  // entries that must hold these
    };
    // The commands of a case account for all 256 entries, such as a copy of 4 followed by skips of
    // 128 and 124. The exception is the copy of 64 at entry 254, which has room for two. In the
    // last case the sources 252 to 255 fill entries 0 to 3, and entries 4 to 7 would need sources
    // from 256 on, so they keep their colours.
    const Case cases[] = {
        {"two skip runs of 128",
         PaletteCommands().Skip(128).Skip(128).bytes,
         {{0, Entry(before, 0)}, {255, Entry(before, 255)}}},
        {"copy of four from entry 10",
         PaletteCommands().Copy(4, 10).Skip(128).Skip(124).bytes,
         {{0, Entry(before, 10)}, {3, Entry(before, 13)}, {4, Entry(before, 4)}}},
        {"copy sees the palette from before the chunk",
         PaletteCommands().Color(5, 0, 0).Copy(1, 0).Skip(128).Skip(126).bytes,
         {{0, {20, 0, 0}}, {1, Entry(before, 0)}}},
        {"top bits of green and blue are ignored",
         [] {
             PaletteCommands c;
             // Without its top two bits green 0xFF is 0x3F, the same level as red, so both become
             // 255.
             c.Color(0x3F, 0xFF, 0x00).Skip(128).Skip(127);
             return c.bytes;
         }(),
         {{0, {255, 255, 0}}}},
        {"copy of 64 at entry 254 stops at 255",
         PaletteCommands().Skip(128).Skip(126).Copy(64, 7).bytes,
         {{253, Entry(before, 253)}, {254, Entry(before, 7)}, {255, Entry(before, 8)}}},
        {"copy from past entry 255 keeps the entries",
         PaletteCommands().Copy(8, 252).Skip(128).Skip(120).bytes,
         {{0, Entry(before, 252)}, {3, Entry(before, 255)}, {4, Entry(before, 4)}, {7, Entry(before, 7)}}},
    };
    for (const Case& c : cases) {
        std::vector<FramePacket> packets(2);
        // The first packet loads the gradient, so that the second has known colours to skip over
        // and copy from.
        packets[0].paletteChunk = PaletteChunk(Gradient().bytes);
        packets[1].paletteChunk = PaletteChunk(c.commands);
        OpenedVideo v(AssembleFile(Tiny(), {}, packets).Serialize());
        ASSERT_TRUE(v.handle.isOpen);
        Smacker_GetNextFrame(v.handle);
        ASSERT_EQ(v.CurrentPalette(), before);
        EXPECT_TRUE(Smacker_DidPaletteChange(v.handle));
        // The query above cleared the flag, so the next true answer can only come from the second
        // packet.
        EXPECT_FALSE(Smacker_DidPaletteChange(v.handle));
        Smacker_GetNextFrame(v.handle);
        // Holds even for the two skip runs, which alter no colour: the flag reports a palette
        // chunk, not a difference.
        EXPECT_TRUE(Smacker_DidPaletteChange(v.handle)) << c.name;
        const Palette after = v.CurrentPalette();
        for (const auto& [entry, rgb] : c.expected) {
            EXPECT_EQ(Entry(after, entry), rgb) << c.name << ", entry " << entry;
        }
        // The case is recognised by its name, so renaming it would send its commands to the model.
        if (std::string(c.name).find("past entry 255") == std::string::npos) {  // the writer's model refuses those
            EXPECT_EQ(after, ApplyPaletteCommands(before, c.commands)) << c.name;
        }
    }
}

TEST(FramePackets, LevelTable)
{
    // Every row fits six * 4 + six / 16 in whole numbers: 15 gives 60 + 0, 16 gives 64 + 1 and 63
    // gives 252 + 3.
    const std::pair<uint8_t, uint8_t> rows[] = {{0, 0},    {1, 4},    {15, 60},  {16, 65},
                                                {31, 125}, {32, 130}, {48, 195}, {63, 255}};
    PaletteCommands c;
    for (auto [six, eight] : rows) {
        c.Color(six, six, six);
    }
    c.Skip(128).Skip(120);
    FramePacket p;
    p.paletteChunk = PaletteChunk(c.bytes);
    OpenedVideo v(AssembleFile(Tiny(), {}, {p}).Serialize());
    Smacker_GetNextFrame(v.handle);
    const Palette palette = v.CurrentPalette();
    for (unsigned i = 0; i < 8; i++) {
        EXPECT_EQ(palette[i * 3], rows[i].second) << int(rows[i].first);
        EXPECT_EQ(palette[i * 3 + 2], rows[i].second) << int(rows[i].first);
    }
}

TEST(FramePackets, ChunksAreReadInOrderAndTheVideoRegionIsTheRest)
{
    // Flag byte 0x03: palette chunk of L = 0xC1 (772 bytes), audio of 1000.
    Header h = Tiny();
    h.audioFlags[0] = AudioFlagWord(22050, 1, 8);
    h.audioFlags[6] = AudioFlagWord(22050, 1, 8);
    FramePacket first;
    Bytes commands = PaletteCommands().Skip(128).Skip(128).bytes;
    first.paletteChunk = PaletteChunkWithLength(0xC1, commands);
    // The length byte counts units of four bytes: 0xC1 is 193, and 193 * 4 = 772. Without the
    // padding the audio would not start where the length byte says.
    first.paletteChunk->resize(772, 0);
    Bytes pcm(900);
    for (size_t i = 0; i < pcm.size(); i++) {
        pcm[i] = static_cast<uint8_t>(i * i);
    }
    Bytes region = EncodeAudioRegion(pcm, {1, 8});
    // Checked before the resize, which would otherwise cut off the end of a longer region
    // unnoticed.
    ASSERT_LE(region.size(), 996u);
    region.resize(996, 0);
    first.audioChunks[0] = AudioChunk(region);
    first.video = Bytes(40, 0);
    FramePacket onlyTrack6;
    onlyTrack6.audioChunks[6] = AudioChunk(EncodeAudioRegion({1, 2, 3}, {1, 8}));
    FramePacket none;
    none.video = Bytes(4096, 0);
    none.sizeWordLowBits = 3;
    FramePacket firstOf6 = onlyTrack6;
    firstOf6.audioChunks[6] = AudioChunk(EncodeAudioRegion(Bytes(50, 9), {1, 8}));
    // Track 6 has 50 bytes here and 3 in the next packet, so the 3 expected there shows that the
    // older audio was replaced.
    first.audioChunks[6] = firstOf6.audioChunks[6];

    FileImage image = AssembleFile(h, {}, {first, onlyTrack6, none});
    OpenedVideo v(image.Serialize());
    ASSERT_TRUE(v.handle.isOpen);
    SmackerDecoder& d = v.Decoder();
    std::vector<int16_t> out(1024);

    uint32_t start = d.nextFramePos;
    Smacker_GetNextFrame(v.handle);
    // The two low bits of the size word are not part of the size, so they are masked off; the
    // third packet sets both and still advances by just 4096.
    EXPECT_EQ(d.nextFramePos, start + (image.index[0].sizeWord & ~3u));
    EXPECT_EQ(Smacker_GetAudioData(v.handle, 0, out.data()), 900u);
    EXPECT_EQ(std::memcmp(out.data(), pcm.data(), 900), 0);

    start = d.nextFramePos;
    Smacker_GetNextFrame(v.handle);
    EXPECT_EQ(d.nextFramePos, start + (image.index[1].sizeWord & ~3u));
    EXPECT_EQ(Smacker_GetAudioData(v.handle, 0, out.data()), 0u) << "audio lives for one packet";
    EXPECT_EQ(Smacker_GetAudioData(v.handle, 6, out.data()), 3u);

    start = d.nextFramePos;
    EXPECT_EQ(image.index[2].sizeWord, 4096u + 3u);
    Smacker_GetNextFrame(v.handle);
    EXPECT_EQ(d.nextFramePos, start + 4096);
    for (uint32_t k = 0; k < 7; k++) {
        EXPECT_EQ(Smacker_GetAudioData(v.handle, k, out.data()), 0u);
    }
}

TEST(FramePackets, PaletteChunkOfLengthZeroEndsOnItsOwnLengthByte)
{
    // L = 0: after the commands the stream returns to L, and the video
    // region, the whole packet, is read from there.
    FramePacket first;
    // Once the palette flag is set below, the leading 0x00 is read as L and each 0xFF as a skip of
    // 128, which together pass over all 256 entries.
    first.video = {0x00, 0xFF, 0xFF, 0x00};
    FramePacket second;
    second.paletteChunk = PaletteChunk(PaletteCommands().Color(1, 2, 3).Skip(128).Skip(127).bytes);
    FileImage image = AssembleFile(Tiny(), {}, {first, second});
    // The packet was given no paletteChunk, so the flag is set by hand, and before Serialize so
    // that it reaches the file.
    image.index[0].flags = kFrameFlagPalette;
    OpenedVideo v(image.Serialize());
    ASSERT_TRUE(v.handle.isOpen);
    const uint32_t start = v.Decoder().nextFramePos;
    Smacker_GetNextFrame(v.handle);
    EXPECT_EQ(v.Decoder().nextFramePos, start + 4);
    EXPECT_TRUE(Smacker_DidPaletteChange(v.handle));
    Smacker_GetNextFrame(v.handle);
    // The second packet decodes properly only if the first one ended at the right byte. Levels 1,
    // 2 and 3 become 4, 8 and 12.
    EXPECT_EQ(Entry(v.CurrentPalette(), 0), (std::array<uint8_t, 3>{4, 8, 12}));
}

TEST(FramePackets, RewindReplaysFromFrameZeroWithPaletteAndPictureKept)
{
    std::vector<FramePacket> packets(2);
    packets[0].paletteChunk = PaletteChunk(PaletteCommands().Skip(128).Skip(128).bytes);
    packets[1].paletteChunk = PaletteChunk(PaletteCommands().Color(63, 0, 0).Skip(128).Skip(127).bytes);
    Header small = Tiny();
    small.width = 2;  // no whole block: decoding never touches the picture
    small.height = 2;
    OpenedVideo v(AssembleFile(small, {}, packets).Serialize());
    Smacker_GetNextFrame(v.handle);
    Smacker_GetNextFrame(v.handle);
    EXPECT_EQ(Smacker_GetNextFrame(v.handle), 2u);
    // Marks the last pixel of the 2 by 2 picture, to be found again after the rewind and the
    // replayed frame.
    v.Decoder().frameBuffer[3] = 77;
    Smacker_Rewind(v.handle);
    EXPECT_EQ(Smacker_GetCurrentFrameNum(v.handle), 0u);
    EXPECT_EQ(v.Decoder().nextFramePos, v.Decoder().firstFramePos);
    EXPECT_TRUE(Smacker_DidPaletteChange(v.handle)) << "rewinding leaves the flag alone";
    EXPECT_EQ(Smacker_GetNextFrame(v.handle), 0u);
    // Packet 0 only skips, so the red set by packet 1 is still there unless rewinding reset the
    // palette.
    EXPECT_EQ(Entry(v.CurrentPalette(), 0), (std::array<uint8_t, 3>{255, 0, 0}));
    uint8_t frame[4];
    Smacker_GetFrame(v.handle, frame);
    EXPECT_EQ(frame[3], 77);
}
