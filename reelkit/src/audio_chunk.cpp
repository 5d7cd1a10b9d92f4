// SPDX-License-Identifier: Zlib
#include <algorithm>
#include <cstring>
#include <new>

#include <reelkit/smacker_decoder.h>

#include "byte_tree.h"
#include "code_tables.h"
#include "code_walk.h"
#include "decoding_state.h"
#include "out_of_memory.h"
#include "stream_region.h"

using SmackerCommon::BitReader;

namespace {

inline void PutSample16(uint8_t* at, uint32_t value)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    std::memcpy(at, bytes, 2);
}

// Samples after the first ones: one difference per sample, added to the
// running value of its channel; in stereo the channels take turns, channel 0
// first. `code(tree)` decodes one value of a tree; `fill()` comes before the
// codes of each sample.
template <class Fill, class Code>
[[gnu::always_inline]] inline void DecodeSamples(uint8_t* out, uint32_t samples, uint32_t channels, uint32_t is16Bit,
                                                 const uint32_t* firstSamples, Fill&& fill, Code&& code)
{
    uint32_t running[2] = {firstSamples[0], firstSamples[1]};
    auto sample8 = [&](uint32_t i, uint32_t c) {
        fill();
        running[c] = (running[c] + code(static_cast<int>(c))) & 0xFF;
        out[i] = static_cast<uint8_t>(running[c]);
    };
    auto sample16 = [&](uint32_t i, uint32_t c) {
        fill();
        const uint32_t low = code(static_cast<int>(c * 2));
        const uint32_t high = code(static_cast<int>(c * 2 + 1));
        running[c] = (running[c] + low + 256 * high) & 0xFFFF;
        PutSample16(out + i * 2, running[c]);
    };
    auto decodeAll = [&](auto&& sample) {
        if (channels == 1) {
            for (uint32_t i = 1; i < samples; i++) {
                sample(i, 0);
            }
            return;
        }
        uint32_t i = 2;
        for (; i + 1 < samples; i += 2) {
            sample(i, 0);
            sample(i + 1, 1);
        }
        if (i < samples) {
            sample(i, 0);
        }
    };
    if (is16Bit) {
        decodeAll(sample16);
    } else {
        decodeAll(sample8);
    }
}

// The chunk read bit by bit through a BitReader, with DecodeTree and GetCode.
struct WalkedChunk {
    SmackerDecoder& d;
    BitReader& reader;
    HuffContext trees[4];

    uint32_t Bits(uint32_t count) { return reader.GetBits(count); }
    uint32_t Bit() { return reader.GetBit(); }
    void SkipBit() { reader.SkipBits(1); }
    void ReadTree(int t)
    {
        trees[t].nodes.reserve(511);
        // A tree cut short by "Tree size exceeded!" decodes as far as it was read.
        d.DecodeTree(reader, &trees[t]);
    }
    void Samples(uint8_t* out, uint32_t samples, uint32_t channels, uint32_t is16Bit, const uint32_t* running)
    {
        DecodeSamples(
            out, samples, channels, is16Bit, running, [] {},
            [&](int tree) { return static_cast<uint32_t>(d.GetCode(reader, trees[tree].nodes, nullptr)); });
    }
};

// The chunk read from memory, its trees into fixed arrays with their lookup
// entries filled while they are read.
struct TabledChunk {
    reelkit::MemoryBits bits;
    reelkit::AudioTrees& trees;

    uint32_t Bits(uint32_t count) { return bits.Bits(count); }
    uint32_t Bit() { return bits.Bit(); }
    void SkipBit() { bits.Bit(); }
    void ReadTree(int t);
    void Samples(uint8_t* out, uint32_t samples, uint32_t channels, uint32_t is16Bit, const uint32_t* running);
};

// Words into one row of AudioTrees, with the lookup entries of the codes
// that end within the lookup's width filled as their leaves arrive.
struct TableSink {
    static constexpr unsigned kLookup = reelkit::CodeTable::kAudioLookupBits;
    static constexpr unsigned kCodeBits = kLookup;
    int32_t (&words)[reelkit::kByteTreeMaxWords];
    reelkit::CodeTable::Entry* entries;

    void Node(size_t index, uint32_t code, unsigned depth)
    {
        if (depth == kLookup) {
            entries[code] = reelkit::MakeEntry(static_cast<uint32_t>(index), kLookup, reelkit::CodeTable::kNode);
        }
        words[index] = 0;
    }
    void Leaf(size_t index, uint32_t value, uint32_t code, unsigned depth)
    {
        if (depth <= kLookup) {
            const reelkit::CodeTable::Entry entry = reelkit::MakeEntry(value, depth, reelkit::CodeTable::kValue);
            for (uint32_t high = 0; high < (1u << (kLookup - depth)); high++) {
                entries[code | high << depth] = entry;
            }
        }
        words[index] = static_cast<int32_t>(value);
    }
    void Close(size_t index, int32_t word) { words[index] = word; }
};

void TabledChunk::ReadTree(int t)
{
    using reelkit::CodeTable;
    TableSink sink{trees.words[t], trees.entries[t]};
    size_t size = 0;
    int32_t leaves = 0;
    // The reader's state in a local, as in Samples.
    reelkit::MemoryBits local = bits;
    const int result = reelkit::ReadByteTree(local, sink, size, leaves);
    bits = local;
    if (result == 0) {
        trees.tables[t].Adopt(sink.words, size, TableSink::kLookup, sink.entries);
        return;
    }
    // Decoding goes on with the words read so far, as the walk would.
    trees.tables[t].Build(sink.words, size, nullptr, TableSink::kLookup, sink.entries, CodeTable::kExactWidth);
}

void TabledChunk::Samples(uint8_t* out, uint32_t samples, uint32_t channels, uint32_t is16Bit, const uint32_t* running)
{
    using reelkit::CodeTable;
    // Hot state in locals: the sample stores cannot then alias it.
    reelkit::MemoryBits local = bits;
    const CodeTable* tables = trees.tables;
    const CodeTable::Entry* entries[4] = {tables[0].entries, tables[1].entries, tables[2].entries, tables[3].entries};
    constexpr uint32_t kMask = (1u << CodeTable::kAudioLookupBits) - 1;
    // One fill serves a sample: its one or two codes take at most 18 bits
    // from the lookup, and a walk refills on its own.
    DecodeSamples(
        out, samples, channels, is16Bit, running, [&] { local.Fill(); },
        [&](int tree) {
            const CodeTable::Entry e = entries[tree][local.Peek() & kMask];
            local.Consume(e & 31);
            if (!(e & CodeTable::kSpecial)) {
                return e >> 8;
            }
            // As in the block decoders: a copy for the walk, so that the
            // loop's own reader stays in registers.
            reelkit::MemoryBits copy = local;
            const int64_t leaf = tables[tree].Walk(copy, e >> 8);
            copy.Fill();
            local = copy;
            return leaf < 0 ? 0u : static_cast<uint32_t>(tables[tree].words[leaf]);
        });
    bits = local;
}

template <class Chunk>
int DecodeChunk(Chunk& chunk, SmackerAudioTrack& track)
{
    const uint32_t unpackedLength = chunk.Bits(32);
    if (!chunk.Bit()) {
        return 1;
    }
    const uint32_t stereo = chunk.Bit();
    const uint32_t is16Bit = chunk.Bit();
    if ((stereo == 1) != (track.channelCount != 1)) {
        SmackerCommon::LogError("channels mismatch");
        return -1;
    }

    const int treeCount = 1 << (stereo + is16Bit);
    for (int t = 0; t < treeCount; t++) {
        chunk.SkipBit();
        chunk.ReadTree(t);
        chunk.SkipBit();
    }

    const uint32_t channels = stereo + 1;
    const uint32_t bytesPerSample = is16Bit + 1;
    uint8_t* out = track.buffer;
    uint32_t running[2] = {0, 0};
    // Channel 1's first sample comes first in the chunk.
    for (uint32_t c = channels; c-- > 0;) {
        if (is16Bit) {
            const uint32_t high = chunk.Bits(8);
            running[c] = high << 8 | chunk.Bits(8);
            PutSample16(out + c * 2, running[c]);
        } else {
            running[c] = chunk.Bits(8);
            out[c] = static_cast<uint8_t>(running[c]);
        }
    }

    // A chunk may announce more than frame 0 made room for: it is cut at
    // the buffer's capacity and reports what was written.
    uint32_t samples = is16Bit ? unpackedLength / 2 : unpackedLength;
    uint32_t bytesInBuffer = unpackedLength;
    if (unpackedLength > track.bufferSize) {
        samples = std::min(samples, track.bufferSize / bytesPerSample);
        bytesInBuffer = samples * bytesPerSample;
    }
    chunk.Samples(out, samples, channels, is16Bit, running);
    track.bytesInBuffer = bytesInBuffer;
    return 0;
}

}  // namespace

int SmackerDecoder::DecodeAudio(unsigned int size, SmackerAudioTrack& track)
{
    // Compared as signed: sizes of 2^31 and more count as too small too.
    if (static_cast<int32_t>(track.bufferSize) <= 4) {
        SmackerCommon::LogError("packet is too small");
        reelkit::SkipForward(stream, size);
        return -1;
    }
    reelkit::DecodingState* state = useReferenceDecoding ? nullptr : reelkit::StateIfMemory(*this);
    if (!state) {
        BitReader reader(stream, size);
        int result = -1;
        try {
            WalkedChunk chunk{*this, reader, {}};
            result = DecodeChunk(chunk, track);
        } catch (const std::bad_alloc&) {
            // No memory for the chunk's trees: its sound is lost, and the
            // stream still goes on to the chunk's end.
            reelkit::LogOutOfMemory();
        }
        reelkit::FinishRegion(reader);
        return result;
    }
    TabledChunk chunk{state->region.Read(stream, size), state->audio};
    const int result = DecodeChunk(chunk, track);
    state->region.Finish(chunk.bits.Position());
    return result;
}
SmackerAudioDetails SmackerDecoder::GetAudioTrackDetails(unsigned int trackIndex)
{
    if (trackIndex >= 7) {
        return SmackerAudioDetails{0, 0, 0, 0};
    }
    const SmackerAudioTrack& track = audioTracks[trackIndex];
    return SmackerAudioDetails{track.sampleRate, track.channelCount, track.bitsPerSample, track.bufferSize};
}

uint32_t SmackerDecoder::GetAudioData(unsigned int trackIndex, int16_t* data)
{
    if (data == nullptr || trackIndex >= 7) {
        return 0;
    }
    const SmackerAudioTrack& track = audioTracks[trackIndex];
    if (track.bytesInBuffer == 0) {
        return 0;
    }
    std::memcpy(data, track.buffer, std::min(track.bytesInBuffer, track.bufferSize));
    return track.bytesInBuffer;
}
