// SPDX-License-Identifier: Zlib
// Audio chunks: sample formats and byte orders, wrap-around, the refusals,
// the capacity fixed at open, and what GetAudioData hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "failing_trees.h"
#include "smk_writer.h"

using namespace reelkit::encoder;

namespace {

// A decoder whose stream holds one audio region followed by a marker byte,
// and a track of the given format and capacity.
struct Chunk {
    Bytes bytes;
    SmackerDecoder decoder;
    SmackerAudioTrack& track = decoder.audioTracks[0];

    Chunk(const Bytes& region, uint32_t channels, uint32_t bufferSize) : bytes(region)
    {
        bytes.push_back(0xEE);
        decoder.stream.Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
        track.channelCount = channels;
        track.bufferSize = bufferSize;
        track.buffer = new uint8_t[bufferSize]();
    }
    int Decode() { return decoder.DecodeAudio(static_cast<uint32_t>(bytes.size() - 1), track); }
    bool AtRegionEnd() { return decoder.stream.GetPosition() == static_cast<int64_t>(bytes.size() - 1); }
    Bytes Output() { return Bytes(track.buffer, track.buffer + track.bytesInBuffer); }
};

Bytes Le16(std::initializer_list<uint16_t> samples)
{
    Bytes out;
    for (uint16_t s : samples) {
        out.push_back(static_cast<uint8_t>(s));
        out.push_back(static_cast<uint8_t>(s >> 8));
    }
    return out;
}

// Sample i of what GetAudioData handed out: 16-bit samples come least
// significant byte first on every host.
int16_t SampleAt(const int16_t* samples, size_t i)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(samples) + 2 * i;
    return static_cast<int16_t>(bytes[0] | bytes[1] << 8);
}

// The chunk header bits up to the first trees: unpacked length and the three flags.
void PutChunkStart(BitWriter& w, uint32_t unpacked, bool present, bool stereo, bool sixteen)
{
    w.PutBits(unpacked, 32);
    w.PutBit(present);
    w.PutBit(stereo);
    w.PutBit(sixteen);
}

void PutSingleLeafTree(BitWriter& w, uint8_t value)
{
    w.PutBit(0);  // leading bit
    w.PutBit(0);  // leaf
    w.PutBits(value, 8);
    w.PutBit(0);  // closing bit
}

}  // namespace

TEST(Audio, DecodesEveryFormatExactly)
{
    struct Case {
        const char* name;
        AudioFormat format;
        Bytes pcm;
    };
    const Case cases[] = {
        {"8-bit mono", {1, 8}, {128, 130, 120, 250, 4, 0, 255, 1}},
        {"8-bit stereo", {2, 8}, {10, 200, 11, 190, 250, 180, 4, 170}},
        {"16-bit mono", {1, 16}, Le16({0x1234, 0xFFFF, 0x0001, 0x8000, 0x7FFF})},
        {"16-bit stereo", {2, 16}, Le16({0x0102, 0xF0F0, 0x0203, 0xE0E0, 0xFFFF, 0x0000, 0x0001, 0xFFFE})},
    };
    for (const Case& c : cases) {
        Chunk chunk(EncodeAudioRegion(c.pcm, c.format), c.format.channels, 64);
        EXPECT_EQ(chunk.Decode(), 0) << c.name;
        EXPECT_EQ(chunk.Output(), c.pcm) << c.name;
        EXPECT_TRUE(chunk.AtRegionEnd()) << c.name;
    }
}

TEST(Audio, SixteenBitFirstSamplesArriveHighByteFirst)
{
    BitWriter w;
    PutChunkStart(w, 2, true, false, true);
    PutSingleLeafTree(w, 0);
    PutSingleLeafTree(w, 0);
    w.PutBits(0x12, 8);
    w.PutBits(0x34, 8);
    Chunk chunk(w.Bytes(), 1, 16);
    EXPECT_EQ(chunk.Decode(), 0);
    EXPECT_EQ(chunk.Output(), (Bytes{0x34, 0x12}));
}

TEST(Audio, StereoFirstSamplesArriveChannelOneFirst)
{
    BitWriter w;
    PutChunkStart(w, 4, true, true, false);
    PutSingleLeafTree(w, 0);
    PutSingleLeafTree(w, 0);
    w.PutBits(0x11, 8);  // channel 1
    w.PutBits(0x22, 8);  // channel 0
    Chunk chunk(w.Bytes(), 2, 16);
    EXPECT_EQ(chunk.Decode(), 0);
    EXPECT_EQ(chunk.Output(), (Bytes{0x22, 0x11, 0x22, 0x11}));
}

TEST(Audio, ShortLengthsStillWriteTheFirstSamples)
{
    // Unpacked length 1, 8-bit mono: just the first sample, no code read.
    Chunk one(EncodeAudioRegion({77}, {1, 8}), 1, 16);
    EXPECT_EQ(one.Decode(), 0);
    EXPECT_EQ(one.Output(), Bytes{77});

    // 16-bit mono with unpacked length 0: the first sample lands in the
    // buffer, but there is nothing to hand out.
    Chunk zero(EncodeAudioRegion(Le16({0xABCD}), {1, 16}, 0u), 1, 16);
    EXPECT_EQ(zero.Decode(), 0);
    EXPECT_EQ(zero.track.bytesInBuffer, 0u);
    EXPECT_EQ(zero.track.buffer[0], 0xCD);
    int16_t out[8];
    EXPECT_EQ(zero.decoder.GetAudioData(0, out), 0u);
}

TEST(Audio, RefusedChunksLeaveTheStreamAtTheRegionEnd)
{
    struct Case {
        const char* name;
        Bytes region;
        uint32_t channels;
        uint32_t bufferSize;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"capacity of 4", EncodeAudioRegion({1, 2, 3}, {1, 8}), 1, 4, -1, "packet is too small"},
        {"capacity of 2^31", EncodeAudioRegion({1, 2, 3}, {1, 8}), 1, 0x80000000u, -1, "packet is too small"},
        {"stereo chunk on a mono track", EncodeAudioRegion({1, 2}, {2, 8}), 1, 16, -1, "channels mismatch"},
        {"mono chunk on a stereo track", EncodeAudioRegion({1, 2}, {1, 8}), 2, 16, -1, "channels mismatch"},
        {"no data present", SilentAudioRegion(8), 1, 16, 1, ""},
    };
    for (const Case& c : cases) {
        Chunk chunk(c.region, c.channels, c.bufferSize == 0x80000000u ? 8 : c.bufferSize);
        chunk.track.bufferSize = c.bufferSize;
        SmackerCommon::LogError("");
        EXPECT_EQ(chunk.Decode(), c.result) << c.name;
        EXPECT_EQ(SmackerCommon::GetLastError(), c.message) << c.name;
        EXPECT_EQ(chunk.track.bytesInBuffer, 0u) << c.name;
        EXPECT_TRUE(chunk.AtRegionEnd()) << c.name;
        chunk.track.bufferSize = 8;
    }
    Chunk five(EncodeAudioRegion({1, 2, 3, 4, 5}, {1, 8}), 1, 5);
    EXPECT_EQ(five.Decode(), 0);
}

TEST(Audio, ChunksLargerThanTheBufferAreCutAtItsCapacity)
{
    struct Case {
        AudioFormat format;
        uint32_t capacity;
        uint32_t expected;
    };
    for (Case c : {Case{{1, 8}, 7, 7}, Case{{1, 16}, 7, 6}, Case{{2, 16}, 9, 8}, Case{{2, 8}, 5, 5}}) {
        Bytes pcm(40);
        for (size_t i = 0; i < pcm.size(); i++) {
            pcm[i] = static_cast<uint8_t>(i * 7);
        }
        Chunk chunk(EncodeAudioRegion(pcm, c.format), c.format.channels, c.capacity);
        EXPECT_EQ(chunk.Decode(), 0);
        EXPECT_EQ(chunk.track.bytesInBuffer, c.expected);
        EXPECT_EQ(chunk.Output(), Bytes(pcm.begin(), pcm.begin() + c.expected));
        EXPECT_TRUE(chunk.AtRegionEnd());
        std::vector<int16_t> out(64, 0x5555);
        EXPECT_EQ(chunk.decoder.GetAudioData(0, out.data()), c.expected);
        // Nothing beyond what was answered is touched.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(out.data())[c.expected], 0x55);
    }
}

TEST(Audio, GetAudioDataAndDetails)
{
    Chunk chunk(EncodeAudioRegion(Le16({1, 2, 3, 4}), {2, 16}), 2, 8);
    chunk.track.sampleRate = 44100;
    chunk.track.bitsPerSample = 16;
    SmackerAudioDetails d = chunk.decoder.GetAudioTrackDetails(0);
    EXPECT_EQ(d.sampleRate, 44100u);
    EXPECT_EQ(d.channelCount, 2u);
    EXPECT_EQ(d.bitsPerSample, 16u);
    EXPECT_EQ(d.bufferSize, 8u);

    int16_t out[4] = {};
    EXPECT_EQ(chunk.decoder.GetAudioData(0, out), 0u);  // nothing decoded yet
    ASSERT_EQ(chunk.Decode(), 0);
    EXPECT_EQ(chunk.decoder.GetAudioData(0, nullptr), 0u);
    EXPECT_EQ(chunk.decoder.GetAudioData(0, out), 8u);
    EXPECT_EQ(SampleAt(out, 3), 4);
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(chunk.decoder.GetAudioData(0, out), 8u);  // reading does not consume
    EXPECT_EQ(SampleAt(out, 2), 3);
    EXPECT_EQ(chunk.decoder.GetAudioData(7, out), 0u);
    SmackerAudioDetails none = chunk.decoder.GetAudioTrackDetails(7);
    EXPECT_EQ(none.sampleRate + none.channelCount + none.bitsPerSample + none.bufferSize, 0u);
}

// A failing byte tree keeps every word it read, on both paths, after each
// word count it can reach. The last of 767 words once landed past the row
// of tree 3, on the first lookup entry of tree 0: channel 0 then lost its
// differences on the table-driven path.
TEST(Audio, ByteTreesFailingAfterAnyWordCountDecodeAlikeOnBothPaths)
{
    using reelkit::testkit::FailingByteTree;
    constexpr uint32_t kUnpacked = 64;  // 16 stereo samples
    for (const FailingByteTree& tree : reelkit::testkit::EveryFailingByteTree()) {
        const bool kept = tree.cause == FailingByteTree::Cause::kNesting ? tree.count > 0 : true;
        // With only 0 bits left, tree 3 decodes its first leaf, 1, or (no
        // node closed) an unfinished node: 0.
        const uint32_t channel1Step = 0x22 + (kept ? 0x100 : 0);
        Bytes expected;
        for (uint32_t k = 0; k < kUnpacked / 4; k++) {
            for (uint32_t sample : {0x5678 + 0x11 * k, 0x1234 + channel1Step * k}) {
                expected.push_back(static_cast<uint8_t>(sample));
                expected.push_back(static_cast<uint8_t>(sample >> 8));
            }
        }
        for (bool reference : {false, true}) {
            Chunk chunk(reelkit::testkit::ChunkEndingInFailingTree(tree, kUnpacked), 2, kUnpacked);
            chunk.decoder.useReferenceDecoding = reference;
            SmackerCommon::LogError("");
            EXPECT_EQ(chunk.Decode(), 0);
            EXPECT_EQ(SmackerCommon::GetLastError(), "Tree size exceeded!");
            EXPECT_TRUE(chunk.AtRegionEnd());
            EXPECT_EQ(chunk.Output(), expected) << tree.Words() << " words, reference path: " << reference;
        }
    }
}

namespace {

// A byte tree for the joint lookups' tests: a comb of `leaves` leaves
// (leaf k, k < leaves - 1, has the code of k 1 bits and a 0 bit; the last
// one leaves - 1 1 bits), a single leaf (leaves 1, a code of no bits), or a
// tree that fails by nesting (leaves 0).
struct ShapedTree {
    uint32_t leaves;
    uint8_t firstValue;

    uint8_t Value(uint32_t k) const { return static_cast<uint8_t>(firstValue + 37 * k); }
    void Write(BitWriter& w) const
    {
        w.PutBit(0);  // leading bit
        if (leaves == 0) {
            reelkit::testkit::FailingByteTree{reelkit::testkit::FailingByteTree::Cause::kNesting, 0}.Write(w, 0);
        } else {
            for (uint32_t k = 0; k + 1 < leaves; k++) {
                w.PutBit(1);
                w.PutBit(0);
                w.PutBits(Value(k), 8);
            }
            w.PutBit(0);
            w.PutBits(Value(leaves - 1), 8);
        }
        w.PutBit(0);  // closing bit
    }
    // Leaf k's code; returns its value.
    uint32_t PutCode(BitWriter& w, uint32_t k) const
    {
        if (leaves <= 1) {
            return leaves == 1 ? Value(0) : 0;
        }
        k %= leaves;
        for (uint32_t i = 0; i < k && i + 1 < leaves - 1; i++) {
            w.PutBit(1);
        }
        w.PutBit(k + 1 < leaves ? 0 : 1);
        return Value(k);
    }
};

}  // namespace

// Chunks long enough for the table-driven path to pair codes in one lookup
// (a 16-bit sample's low and high code, two 8-bit samples): comb trees have
// codes of every length, so that pairs end just within the lookup, just past
// it, or at its last bit, first codes end past it, second codes need a walk.
// Both paths must decode what was written, take the same bits, and leave
// the stream at the region's end.
TEST(Audio, PairedCodesOfEveryLengthDecodeAsWritten)
{
    struct Case {
        const char* name;
        AudioFormat format;
        std::vector<ShapedTree> trees;
        uint32_t unpacked;
        uint32_t bufferSize;
        // Codes are written for this many samples; zero bits follow.
        uint32_t written;
    };
    const Case cases[] = {
        {"16-bit stereo, combs", {2, 16}, {{16, 1}, {16, 2}, {15, 3}, {17, 4}}, 12000, 12000, ~0u},
        {"16-bit stereo, odd count", {2, 16}, {{14, 5}, {9, 6}, {13, 7}, {12, 8}}, 4 * 1500 + 2, 8000, ~0u},
        {"16-bit mono, long first codes", {1, 16}, {{20, 9}, {1, 10}}, 4000, 4000, ~0u},
        {"16-bit stereo, single leaves first", {2, 16}, {{1, 11}, {18, 12}, {1, 13}, {3, 14}}, 8000, 8000, ~0u},
        {"16-bit stereo, single leaves", {2, 16}, {{1, 15}, {1, 16}, {1, 17}, {1, 18}}, 8000, 8000, ~0u},
        {"16-bit stereo, codes end early", {2, 16}, {{16, 19}, {16, 20}, {16, 21}, {16, 22}}, 8000, 8000, 700},
        {"16-bit stereo, cut at capacity", {2, 16}, {{13, 23}, {13, 24}, {5, 25}, {11, 26}}, 12000, 6002, ~0u},
        {"16-bit stereo, failing first tree", {2, 16}, {{0, 0}, {12, 27}, {13, 28}, {1, 29}}, 8000, 8000, ~0u},
        {"8-bit mono, combs", {1, 8}, {{14, 30}}, 3001, 4000, ~0u},
        {"8-bit stereo, combs", {2, 8}, {{12, 31}, {7, 32}}, 3001, 4000, ~0u},
        {"8-bit stereo, codes end early", {2, 8}, {{12, 33}, {12, 34}}, 3000, 4000, 500},
    };
    for (const Case& c : cases) {
        const uint32_t channels = c.format.channels;
        const bool sixteen = c.format.bitsPerSample == 16;
        const uint32_t bytesPerSample = sixteen ? 2 : 1;
        BitWriter w;
        PutChunkStart(w, c.unpacked, true, channels == 2, sixteen);
        for (const ShapedTree& tree : c.trees) {
            tree.Write(w);
        }
        uint32_t running[2] = {0x1234, 0x8765};
        for (uint32_t ch = channels; ch-- > 0;) {
            if (sixteen) {
                w.PutBits(running[ch] >> 8, 8);
            }
            running[ch] &= sixteen ? 0xFFFF : 0xFF;
            w.PutBits(running[ch] & 0xFF, 8);
        }
        const uint32_t samples = std::min(c.unpacked / bytesPerSample, c.bufferSize / bytesPerSample);
        Bytes expected;
        auto put = [&](uint32_t value) {
            expected.push_back(static_cast<uint8_t>(value));
            if (sixteen) {
                expected.push_back(static_cast<uint8_t>(value >> 8));
            }
        };
        for (uint32_t ch = 0; ch < channels; ch++) {
            put(running[ch]);
        }
        // Leaves are taken in turn, differently per tree, so that every pair
        // of lengths comes up.
        uint32_t k = 0;
        for (uint32_t i = channels; i < samples; i++) {
            const uint32_t ch = i % channels;
            if (i >= c.written) {
                break;
            }
            if (sixteen) {
                const uint32_t low = c.trees[2 * ch].PutCode(w, k);
                const uint32_t high = c.trees[2 * ch + 1].PutCode(w, k / 3 + 7 * ch);
                running[ch] = (running[ch] + low + 256 * high) & 0xFFFF;
            } else {
                running[ch] = (running[ch] + c.trees[ch].PutCode(w, k * 5 / 3)) & 0xFF;
            }
            put(running[ch]);
            k++;
        }
        const bool failing = std::any_of(c.trees.begin(), c.trees.end(), [](const ShapedTree& t) { return !t.leaves; });
        Bytes outputs[2];
        for (bool reference : {false, true}) {
            Chunk chunk(w.Bytes(), channels, c.bufferSize);
            chunk.decoder.useReferenceDecoding = reference;
            SmackerCommon::LogError("");
            EXPECT_EQ(chunk.Decode(), 0) << c.name;
            EXPECT_EQ(SmackerCommon::GetLastError(), failing ? "Tree size exceeded!" : "") << c.name;
            EXPECT_TRUE(chunk.AtRegionEnd()) << c.name;
            outputs[reference] = chunk.Output();
            ASSERT_EQ(outputs[reference].size(), samples * bytesPerSample) << c.name;
            if (c.written >= samples && !failing) {
                EXPECT_EQ(outputs[reference], expected) << c.name << ", reference path: " << reference;
            }
        }
        EXPECT_EQ(outputs[0], outputs[1]) << c.name;
    }
}
