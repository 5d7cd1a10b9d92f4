// SPDX-License-Identifier: Zlib
// Opening: the header, the frame index, the tree block's place, the audio
// buffers sized from frame 0, and every reason opening is refused.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

#include <reelkit/smacker_decoder.h>

#include "recording_rwops.h"
#include "smk_writer.h"

using namespace reelkit::encoder;
using namespace reelkit::testkit;

namespace {

// A file of `header` followed by the given packets, with an empty tree block.
Bytes FileOf(Header header, const std::vector<FramePacket>& packets)
{
    // AssembleFile builds the index from the packets, so a header passed in here need not set its
    // own frame count. A test that wants the two to disagree has to change the assembled image
    // instead.
    return AssembleFile(header, {}, packets).Serialize();
}

// Sixteen by eight is 128 pixels, few enough to compare the whole frame buffer one byte at a time.
Header SmallHeader()
{
    Header h;
    h.width = 16;
    h.height = 8;
    return h;
}

// Opens a file held in memory and keeps that memory alive. SDL_RWFromConstMem does not copy, so
// the decoder's stream points into `bytes`. Members are destroyed in reverse order, which means
// `bytes` must stay declared before `decoder`: the decoder closes its stream while the data still
// exists.
struct Opened {
    Bytes bytes;
    std::unique_ptr<SmackerDecoder> decoder = std::make_unique<SmackerDecoder>();
    bool ok = false;
    explicit Opened(Bytes data) : bytes(std::move(data))
    {
        // The last error is shared by all decoders. It is overwritten before each open, because
        // neighbouring cases expect the same text and a message left by the one before could
        // otherwise pass for this one's.
        SmackerCommon::LogError("");
        ok = decoder->Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
    }
};

}  // namespace

TEST(Open, ReadsTheHeaderAndTheFrameIndex)
{
    Header h = SmallHeader();
    h.signature = kSignatureSmk4;
    // A positive code is the frame's length in milliseconds: 1000 / 67 is 14.9, cut down to 14.
    h.frameRateCode = 67;
    h.flags = kHeaderFlagRingFrame;
    std::vector<FramePacket> packets(4);
    for (size_t i = 0; i < packets.size(); i++) {
        packets[i].video = Bytes(4 * (i + 1), 0);
        // Video lengths are multiples of four, which leaves the two low bits of the size word
        // free. Packet 1 has 8 bytes and low bits 1, so its word is 9; packet 3 has 16 and 3, so
        // 19.
        packets[i].sizeWordLowBits = static_cast<uint8_t>(i & 3);
    }
    Opened o(FileOf(h, packets));
    ASSERT_TRUE(o.ok);
    SmackerDecoder& d = *o.decoder;
    // The four signature bytes in file order, the first one highest: 0x53 is 'S' and 0x34 is '4'.
    EXPECT_EQ(d.signature, 0x534D4B34u);
    EXPECT_TRUE(d.isVersion4);
    EXPECT_EQ(d.width, 16u);
    EXPECT_EQ(d.height, 8u);
    EXPECT_EQ(d.frameCount, 4u);  // three frames and the ring frame
    EXPECT_EQ(d.framesPerSecond, 14u);
    ASSERT_EQ(d.frameSizes.size(), 4u);
    ASSERT_EQ(d.frameFlags.size(), 4u);
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(d.frameSizes[i], 4 * (i + 1) | (i & 3)) << "size word kept as stored";
    }
    // Each index entry takes five bytes: a four-byte size word and a flag byte. The size words of
    // all frames come first, then all the flags.
    EXPECT_EQ(d.firstFramePos, 124u);  // 104 + 5 x 4, empty tree block
    // Opening looks into frame 0 for its audio sizes, yet frame 0 must still be the first packet
    // to be decoded.
    EXPECT_EQ(d.nextFramePos, d.firstFramePos);
    EXPECT_EQ(d.currentFrame, 0u);
    for (size_t i = 0; i < 16 * 8; i++) {
        ASSERT_EQ(d.frameBuffer[i], 0);
    }
    for (uint8_t p : d.palette) {
        ASSERT_EQ(p, 0);
    }
    // This holds because the decoder is new. Open itself does not clear the flag, as the last test
    // in the file shows.
    EXPECT_FALSE(d.paletteChanged);
}

// Three rules are covered. A positive code gives 1000 / code, a negative one 100000 / -code, and 0
// stands for 10 frames per second. Division cuts off, so -6667 gives 14 (14.999) and anything
// slower than one frame per second gives 0: 1001 and -100001 are the first codes past that edge on
// either side.
TEST(Open, FrameRateCodes)
{
    struct Case {
        int32_t code;
        uint32_t fps;
    };
    // INT32_MIN has no positive counterpart in 32 bits, so negating it as an int32_t would
    // overflow. The expected result is still 0.
    for (Case c : {Case{100, 10}, Case{67, 14}, Case{0, 10}, Case{-6667, 14}, Case{-10000, 10}, Case{1500, 0},
                   Case{1000, 1}, Case{1001, 0}, Case{-100000, 1}, Case{-100001, 0}, Case{INT32_MIN, 0},
                   Case{INT32_MAX, 0}, Case{1, 1000}, Case{-1, 100000}}) {
        Header h = SmallHeader();
        h.frameRateCode = c.code;
        Opened o(FileOf(h, std::vector<FramePacket>(1)));
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.decoder->framesPerSecond, c.fps) << "code " << c.code;
    }
}

// The low 24 bits of the word are the rate: 0xAC44 is 44100 and 0x5622 is 22050. Bits 28 and 29
// select stereo and 16-bit samples, and without them the track is mono with 8 bits.
TEST(Open, AudioFlagWords)
{
    struct Case {
        uint32_t flags;
        uint32_t rate;
        uint32_t channels;
        uint8_t bits;
    };
    const Case cases[] = {
        {0x3000AC44, 44100, 2, 16},
        {0x00005622, 22050, 1, 8},
        {0xC000AC44, 44100, 1, 8},  // bits 30 and 31 are not consulted
        {0x30000000, 0, 0, 0},      // no rate: nothing of the format is set
    };
    Header h = SmallHeader();
    for (size_t k = 0; k < 4; k++) {
        h.audioFlags[k] = cases[k].flags;
        h.audioSizes[k] = 1000 + static_cast<uint32_t>(k);
    }
    Opened o(FileOf(h, std::vector<FramePacket>(1)));
    ASSERT_TRUE(o.ok);
    for (size_t k = 0; k < 4; k++) {
        const SmackerAudioTrack& t = o.decoder->audioTracks[k];
        EXPECT_EQ(t.flags, cases[k].flags);
        EXPECT_EQ(t.sizeFromHeader, 1000 + k);
        // For track 3 the expected zeros are the new decoder's starting values. On a decoder used
        // before, the older format would still be there.
        EXPECT_EQ(t.sampleRate, cases[k].rate) << k;
        EXPECT_EQ(t.channelCount, cases[k].channels) << k;
        EXPECT_EQ(t.bitsPerSample, cases[k].bits) << k;
        // The sizes of 1000 to 1003 in the header are only recorded. Buffers come from audio
        // chunks in frame 0, and this packet has none.
        EXPECT_EQ(t.buffer, nullptr);
        EXPECT_EQ(t.bufferSize, 0u);
    }
}

TEST(Open, RefusalsAndTheirMessages)
{
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // The header is changed after assembly, so that it may contradict the rest.
    auto withHeader = [](auto change) {
        FileImage image = AssembleFile(SmallHeader(), {}, std::vector<FramePacket>(1));
        change(image.header);
        return image.Serialize();
    };
    Bytes smk3 = withHeader([](Header&) {});
    smk3[3] = '3';
    Bytes lower = withHeader([](Header&) {});
    // The comparison is case-sensitive: the version digit is left as it was, and the letters alone
    // cause the refusal.
    lower[0] = 's', lower[1] = 'm', lower[2] = 'k';
    // The ring frame is added before the count is checked: 0xFFFFFF + 1 is one too many, and
    // 0xFFFFFFFF + 1 wraps to 0 and is reported as no frames. A header cut short reads as zeros,
    // so it ends in the same message. 65536 x 65536 is 2^32, which would be 0 in 32-bit arithmetic
    // and slip under the limit. 8192 x 8193 is one row above the largest picture accepted.
    const Case cases[] = {
        {"SMK3", smk3, "Unknown Smacker signature"},
        {"smk2", lower, "Unknown Smacker signature"},
        {"cut inside the signature", Bytes{'S', 'M'}, "Unknown Smacker signature"},
        {"too many frames with the ring frame",
         withHeader([](Header& h) { h.frames = 0xFFFFFF, h.flags = kHeaderFlagRingFrame; }), "Too many frames!"},
        {"no frames", withHeader([](Header& h) { h.frames = 0; }), "Smacker video has no frames"},
        {"frame count wraps to 0", withHeader([](Header& h) { h.frames = 0xFFFFFFFF, h.flags = kHeaderFlagRingFrame; }),
         "Smacker video has no frames"},
        {"cut before the frame count", Bytes{'S', 'M', 'K', '2', 16, 0, 0, 0, 8}, "Smacker video has no frames"},
        {"product beyond 32 bits", withHeader([](Header& h) { h.width = 65536, h.height = 65536; }),
         "Frame size too large"},
        {"above the pixel limit", withHeader([](Header& h) { h.width = 8192, h.height = 8193; }),
         "Frame size too large"},
    };
    for (const Case& c : cases) {
        Opened o(c.bytes);
        EXPECT_FALSE(o.ok) << c.name;
        EXPECT_EQ(SmackerCommon::GetLastError(), c.message) << c.name;
    }

    // Opened always builds a stream, so the null case needs a decoder of its own. Its message
    // differs from those above and cannot be a leftover.
    SmackerDecoder decoder;
    EXPECT_FALSE(decoder.Open(nullptr));
    EXPECT_EQ(SmackerCommon::GetLastError(), "Can't open Smacker video");
}

TEST(Open, LimitsThatStillOpen)
{
    Header most = SmallHeader();
    most.frames = 0xFFFFFF;  // the index itself is cut short: entries read as 0
    // Just the header is written, with no index, tree block or packet after it. Without the ring
    // frame flag, 0xFFFFFF is the highest count accepted.
    Opened o(most.Serialize());
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.decoder->frameCount, 0xFFFFFFu);

    // A picture without pixels is accepted, unlike a video without frames.
    Header empty = SmallHeader();
    empty.width = 0;
    Opened e(FileOf(empty, std::vector<FramePacket>(1)));
    EXPECT_TRUE(e.ok);

    // 8192 x 8192 is 67108864 pixels, exactly the limit.
    Header largest = SmallHeader();
    largest.width = 8192;
    largest.height = 8192;
    Opened l(FileOf(largest, std::vector<FramePacket>(1)));
    EXPECT_TRUE(l.ok);
}

TEST(Open, AudioBuffersAreSizedFromFrameZero)
{
    Header h = SmallHeader();
    h.audioFlags[0] = h.audioFlags[1] = h.audioFlags[2] = AudioFlagWord(22050, 1, 8);
    std::vector<FramePacket> packets(2);
    // The palette chunk comes before the audio, so the scan has to step over it by its length to
    // find the first chunk. The two skips together cover all 256 colors.
    packets[0].paletteChunk = PaletteChunk(PaletteCommands().Skip(128).Skip(128).bytes);
    packets[0].audioChunks[0] = AudioChunk(SilentAudioRegion(300));
    // Found only if the scan moves on by the whole length of track 0's chunk. The buffer size is
    // the unpacked size of 77, not the chunk's length.
    packets[0].audioChunks[1] = AudioChunk(SilentAudioRegion(77));
    packets[1].audioChunks[2] = AudioChunk(SilentAudioRegion(500));  // not in frame 0: never gets a buffer
    Opened o(FileOf(h, packets));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.decoder->audioTracks[0].bufferSize, 300u);
    EXPECT_EQ(o.decoder->audioTracks[1].bufferSize, 77u);
    EXPECT_EQ(o.decoder->audioTracks[2].bufferSize, 0u);
    EXPECT_EQ(o.decoder->audioTracks[2].buffer, nullptr);
    EXPECT_NE(o.decoder->audioTracks[0].buffer, nullptr);
    // No frame has been decoded yet, so the buffer must leave Open already filled with zeros.
    for (uint32_t i = 0; i < 300; i++) {
        ASSERT_EQ(o.decoder->audioTracks[0].buffer[i], 0);
    }
}

TEST(Open, PaletteLengthZeroMakesTheScanReadAudioFromTheLengthByte)
{
    Header h = SmallHeader();
    h.audioFlags[0] = AudioFlagWord(22050, 1, 8);
    FramePacket p;
    // L = 0 and the skip of -1 step back onto L: the chunk length word is
    // read from L on (0x00, 0x10, 0x00, 0x00) and the next word is 64.
    p.video = {0x00, 0x10, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
    FileImage image = AssembleFile(h, {}, {p});
    // The packet was built as plain video. Setting the flags by hand makes the scan take its first
    // byte as a palette length and go on to look for track 0.
    image.index[0].flags = kFrameFlagPalette | FrameFlagAudio(0);
    Opened o(image.Serialize());
    ASSERT_TRUE(o.ok);
    // Read as little-endian words, the bytes are a chunk length of 0x1000 (4096) and an unpacked
    // size of 0x40 (64). The length exceeds the eight-byte packet, but opening does not fail for
    // that.
    EXPECT_EQ(o.decoder->audioTracks[0].bufferSize, 64u);
}

TEST(Open, AudioBufferLargerThanTheLimitIsRefused)
{
    Header h = SmallHeader();
    h.audioFlags[0] = AudioFlagWord(22050, 1, 8);
    FramePacket p;
    p.audioChunks[0] = AudioChunk(SilentAudioRegion(kSmackerMaxAudioBufferSize + 1));
    Opened o(FileOf(h, {p}));
    // One oversized track refuses the whole video; the track is not merely dropped.
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(SmackerCommon::GetLastError(), "Audio buffer too large");
}

TEST(Open, TheTreeBlockIsPassedOverToItsEnd)
{
    for (uint32_t blockSize : {0u, 3u, 5u, 1000u}) {
        Header h = SmallHeader();
        Opened o(AssembleFile(h, Bytes(blockSize, 0), std::vector<FramePacket>(1)).Serialize());
        ASSERT_TRUE(o.ok);
        // The block's size is used as stored, without rounding up to four: 3 bytes put the first
        // frame at 112, 5 bytes at 114.
        EXPECT_EQ(o.decoder->firstFramePos, 109 + blockSize);  // 104 + 5 x 1 frame
    }
}

// Opening a decoder a second time starts afresh: nothing of the first video
// stays (the leak checker sees buffers that are not released), its stream is
// closed once unless it is handed in again, and the video then opened
// decodes as on a decoder of its own.
TEST(Open, OpeningAgainReleasesWhatTheFirstOpenHeld)
{
    Header h = SmallHeader();
    h.audioFlags[0] = h.audioFlags[3] = AudioFlagWord(22050, 1, 8);
    std::vector<FramePacket> first(3);
    first[0].audioChunks[0] = AudioChunk(SilentAudioRegion(300));
    first[0].audioChunks[3] = AudioChunk(SilentAudioRegion(40));
    const Bytes firstFile = FileOf(h, first);

    // Differs from the first video in width, frame count and audio tracks, so that a value or
    // buffer kept from the first open shows up in the comparison.
    Header other = SmallHeader();
    other.width = 8;
    other.frameRateCode = 50;
    other.audioFlags[1] = AudioFlagWord(11025, 1, 8);
    std::vector<FramePacket> second(2);
    second[0].audioChunks[1] = AudioChunk(SilentAudioRegion(64));
    const Bytes secondFile = FileOf(other, second);

    // Compares a reused decoder with one that has opened nothing else: first the state after Open,
    // then the pictures, frame by frame. Both must be freshly opened on the same file, since the
    // comparison plays them to the end.
    auto expectSame = [](SmackerDecoder& d, SmackerDecoder& fresh) {
        EXPECT_EQ(d.width, fresh.width);
        EXPECT_EQ(d.frameCount, fresh.frameCount);
        EXPECT_EQ(d.framesPerSecond, fresh.framesPerSecond);
        EXPECT_EQ(d.frameSizes, fresh.frameSizes);
        EXPECT_EQ(d.frameFlags, fresh.frameFlags);
        EXPECT_EQ(d.firstFramePos, fresh.firstFramePos);
        EXPECT_EQ(d.nextFramePos, fresh.nextFramePos);
        EXPECT_EQ(d.currentFrame, 0u);
        EXPECT_EQ(d.typeTree, fresh.typeTree);
        for (int t = 0; t < 7; t++) {
            EXPECT_EQ(d.audioTracks[t].bufferSize, fresh.audioTracks[t].bufferSize) << t;
            // Without a rate Open leaves the format alone, so the reused decoder may rightly hold
            // values that the fresh one lacks.
            if (fresh.audioTracks[t].flags & 0xFFFFFF) {
                EXPECT_EQ(d.audioTracks[t].sampleRate, fresh.audioTracks[t].sampleRate) << t;
            }
            EXPECT_EQ(d.audioTracks[t].buffer == nullptr, fresh.audioTracks[t].buffer == nullptr) << t;
        }
        // The fresh decoder leads and the other must follow call for call. GetNextFrame returns 0
        // for a decoded frame and 1 at the end, so the check after the loop catches a frame count
        // left too high.
        while (fresh.GetNextFrame() == 0) {
            ASSERT_EQ(d.GetNextFrame(), 0);
            EXPECT_EQ(std::memcmp(d.frameBuffer, fresh.frameBuffer, size_t(d.width) * d.height), 0);
        }
        EXPECT_EQ(d.GetNextFrame(), 1);
    };

    {
        SCOPED_TRACE("another stream");
        RecordingStream firstStream(firstFile);
        SmackerDecoder d;
        ASSERT_TRUE(d.Open(firstStream.Open()));
        // Moves the decoder off its starting position, so that the second Open has a current frame
        // and a next position to reset.
        d.GetNextFrame();
        ASSERT_TRUE(d.Open(SDL_RWFromConstMem(secondFile.data(), static_cast<int>(secondFile.size()))));
        // Checked while `d` is still alive: the second Open closed the old stream, not the
        // destructor.
        EXPECT_EQ(firstStream.CloseCount(), 1);
        SmackerDecoder fresh;
        ASSERT_TRUE(fresh.Open(SDL_RWFromConstMem(secondFile.data(), static_cast<int>(secondFile.size()))));
        expectSame(d, fresh);
    }
    {
        SCOPED_TRACE("the same stream again, from its start");
        RecordingStream stream(firstFile);
        {
            // The inner scope ends this decoder's life before the last close count is taken, while
            // `stream` outlives it.
            SmackerDecoder d;
            ASSERT_TRUE(d.Open(stream.Open()));
            d.GetNextFrame();
            SDL_RWops* ops = d.stream.rwops;
            // Decoding has left the stream further on, and Open expects the signature where the
            // stream stands.
            SDL_RWseek(ops, 0, RW_SEEK_SET);
            // The decoder already owns this stream. Closing the old one as in the case above would
            // leave Open reading from a closed stream.
            ASSERT_TRUE(d.Open(ops));
            EXPECT_EQ(stream.CloseCount(), 0);
            SmackerDecoder fresh;
            ASSERT_TRUE(fresh.Open(SDL_RWFromConstMem(firstFile.data(), static_cast<int>(firstFile.size()))));
            expectSame(d, fresh);
        }
        EXPECT_EQ(stream.CloseCount(), 1);
    }
}

// Opening sets neither the palette-change flag nor the format of a track
// whose flag word names no rate: what the decoder held there before, set by
// its caller or by an earlier open, stays.
TEST(Open, LeavesThePaletteFlagAndTheFormatOfTracksWithoutARate)
{
    Header h = SmallHeader();
    h.audioFlags[0] = AudioFlagWord(22050, 2, 16);
    h.audioFlags[1] = 0x30000000;  // stereo and 16-bit, but no rate
    const Bytes file = FileOf(h, std::vector<FramePacket>(1));

    Header earlier = SmallHeader();
    for (uint32_t& flags : earlier.audioFlags) {
        flags = AudioFlagWord(11025, 1, 8);
    }
    std::vector<FramePacket> earlierPackets(1);
    // The chunk skips all 256 colors and so alters none, yet decoding it still sets
    // paletteChanged.
    earlierPackets[0].paletteChunk = PaletteChunk(PaletteCommands().Skip(128).Skip(128).bytes);
    const Bytes earlierFile = FileOf(earlier, earlierPackets);

    // Both ways lead to the same state, a set flag and 11025 Hz mono 8-bit on every track, so one
    // set of checks serves for both.
    for (bool byEarlierOpen : {false, true}) {
        SCOPED_TRACE(byEarlierOpen ? "set by an earlier open" : "set by the caller");
        SmackerDecoder d;
        if (byEarlierOpen) {
            ASSERT_TRUE(d.Open(SDL_RWFromConstMem(earlierFile.data(), static_cast<int>(earlierFile.size()))));
            // The flag is set by decoding the frame with the palette chunk, so an open alone would
            // not be enough here.
            ASSERT_EQ(d.GetNextFrame(), 0);
            ASSERT_TRUE(d.paletteChanged);
        } else {
            d.paletteChanged = true;
            for (SmackerAudioTrack& track : d.audioTracks) {
                track.sampleRate = 11025;
                track.channelCount = 1;
                track.bitsPerSample = 8;
            }
        }
        ASSERT_TRUE(d.Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size()))));
        EXPECT_TRUE(d.paletteChanged);
        EXPECT_EQ(d.audioTracks[0].sampleRate, 22050u);
        EXPECT_EQ(d.audioTracks[0].channelCount, 2u);
        EXPECT_EQ(d.audioTracks[0].bitsPerSample, 16);
        // Track 1 has format bits but no rate, and they must not be applied in part: it stays mono
        // with 8 bits.
        for (int t = 1; t < 7; t++) {
            EXPECT_EQ(d.audioTracks[t].sampleRate, 11025u) << t;
            EXPECT_EQ(d.audioTracks[t].channelCount, 1u) << t;
            EXPECT_EQ(d.audioTracks[t].bitsPerSample, 8) << t;
            EXPECT_EQ(d.audioTracks[t].buffer, nullptr) << t;
            EXPECT_EQ(d.audioTracks[t].bufferSize, 0u) << t;
        }
    }
}
