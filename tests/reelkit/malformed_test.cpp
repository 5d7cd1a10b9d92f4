// SPDX-License-Identifier: Zlib
// Packets whose sizes lie: chunks claiming more than the packet, audio
// lengths below their own length word, chunks announcing more audio than
// the buffer holds, and regions reaching past the end of the file. Each
// packet ends at a defined place and decoding goes on.
#include <gtest/gtest.h>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "endless_rwops.h"
#include "smk_writer.h"
#include "video_playback.h"

using namespace reelkit::encoder;
using namespace reelkit::testkit;

namespace {

Header Picture(uint32_t width = 64, uint32_t height = 48)
{
    Header h;
    h.width = width;
    h.height = height;
    h.audioFlags[0] = AudioFlagWord(22050, 1, 8);
    return h;
}

struct Decoded {
    uint32_t frames = 0;
    std::vector<uint32_t> positions;
};

// Plays the whole file through the handle API, copying everything out as a
// game would, and records where each packet left the stream.
Decoded PlayThrough(SDL_RWops* ops)
{
    Decoded d;
    OpenedVideo video(ops);
    EXPECT_TRUE(video.IsOpen()) << Smacker_GetLastError();
    if (!video.IsOpen()) {
        return d;
    }
    std::vector<int16_t> audio(1 << 16);
    d.frames = video.PlayToTheEnd([&](uint32_t) {
        d.positions.push_back(video.Decoder().nextFramePos);
        video.CurrentPicture();
        video.CurrentPalette();
        for (uint32_t t = 0; t < 7; t++) {
            const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(video.handle, t);
            EXPECT_LE(details.bufferSize, audio.size() * 2);
            EXPECT_LE(Smacker_GetAudioData(video.handle, t, audio.data()), details.bufferSize);
        }
    });
    return d;
}

Decoded PlayThrough(const Bytes& file)
{
    return PlayThrough(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())));
}

}  // namespace

TEST(MalformedPackets, ChunksClaimingMoreThanThePacketEndAtTheEndOfTheFile)
{
    FramePacket p;
    p.audioChunks[0] = AudioChunk(EncodeAudioRegion(Bytes(64, 3), {1, 8}));
    p.video = Bytes(8, 0xFF);
    FileImage image = AssembleFile(Picture(), {}, {p, p, p});
    image.index[1].sizeWord = 8;  // the chunk alone is larger: the video region wraps to nearly 4 GiB
    const Bytes file = image.Serialize();
    Decoded d = PlayThrough(file);
    EXPECT_EQ(d.frames, 3u);
    ASSERT_EQ(d.positions.size(), 3u);
    EXPECT_LT(d.positions[0], file.size());
    EXPECT_EQ(d.positions[1], file.size());
    EXPECT_EQ(d.positions[2], file.size());
}

TEST(MalformedPackets, AudioLengthsBelowFourWrapToTheEndOfTheFile)
{
    for (uint32_t length : {0u, 1u, 3u}) {
        FramePacket first;
        first.audioChunks[0] = AudioChunk(EncodeAudioRegion(Bytes(64, 3), {1, 8}));
        FramePacket bad;
        bad.audioChunks[0] = AudioChunk(EncodeAudioRegion(Bytes(64, 3), {1, 8}));
        FileImage image = AssembleFile(Picture(), {}, {first, bad, first});
        Bytes file = image.Serialize();
        // The second packet's chunk length word.
        const size_t at =
            image.header.Serialize().size() + 5 * 3 + image.treeBlock.size() + (image.index[0].sizeWord & ~3u);
        PutU32At(file, at, length);
        Decoded d = PlayThrough(file);
        EXPECT_EQ(d.frames, 3u);
        ASSERT_EQ(d.positions.size(), 3u);
        EXPECT_EQ(d.positions[1], file.size()) << "length " << length;
    }
}

TEST(MalformedPackets, PacketsReachingPastTheEndOfTheFileReadZeros)
{
    FramePacket p;
    p.paletteChunk = PaletteChunk(PaletteCommands().Color(63, 63, 63).Skip(128).Skip(127).bytes);
    p.audioChunks[0] = AudioChunk(EncodeAudioRegion(Bytes(64, 3), {1, 8}));
    p.video = Bytes(100, 0x55);
    FileImage image = AssembleFile(Picture(), {}, {p, p});
    image.index[1].sizeWord = 0xFFFFFFF0u;
    Bytes file = image.Serialize();
    file.resize(file.size() - 150);  // cuts the second packet short
    Decoded d = PlayThrough(file);
    EXPECT_EQ(d.frames, 2u);
    EXPECT_EQ(d.positions.back(), file.size());
}

TEST(MalformedPackets, AHugeRegionOfOnesIsPassedOverWithoutWalkingIt)
{
    // A gigabyte of 0xFF bytes after the frame index: a tree block of ones
    // (damaged, deeply nested trees) and one video region of nearly 4 GiB.
    Header h = Picture(640, 480);
    h.audioFlags[0] = 0;
    h.frames = 2;
    h.treeBlockSize = 64;
    h.monoMapTreeSize = h.monoColorTreeSize = h.fullTreeSize = h.typeTreeSize = 400;
    Bytes head = h.Serialize();
    AppendU32(head, 0xFFFFFFF0u);
    AppendU32(head, 16);
    head.push_back(0);
    head.push_back(0);
    const uint64_t total = uint64_t(1) << 30;
    Decoded d = PlayThrough(OpenEndlessRWops(0xFF, total, head));
    EXPECT_EQ(d.frames, 2u);
    ASSERT_EQ(d.positions.size(), 2u);
    EXPECT_EQ(d.positions[0], total);
    EXPECT_EQ(d.positions[1], total);
}
