// SPDX-License-Identifier: Zlib
#include <algorithm>
#include <cstring>
#include <new>

#include <reelkit/smacker_decoder.h>

#include "trees/byte_tree.h"
#include "stream/force_inline.h"
#include "trees/code_tables.h"
#include "trees/code_walk.h"
#include "frames/decoding_state.h"
#include "decoder/out_of_memory.h"
#include "stream/stream_region.h"

using SmackerCommon::BitReader;

namespace {

inline void PutSample16(uint8_t* at, uint32_t value)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    std::memcpy(at, bytes, 2);
}

// A sample's low byte, then its high byte. Not a lambda, so that it can be
// forced inline: at -O2 it stays a call otherwise, and the reader with it
// in memory.
template <class Pair>
REELKIT_FORCE_INLINE void Sample16(uint8_t* at, uint32_t& running, uint32_t c, Pair& pair)
{
    running += pair(static_cast<int>(c * 2), static_cast<int>(c * 2 + 1));
    PutSample16(at, running);
}

// Samples after the first ones: one difference per sample, added to the
// running value of its channel; in stereo the channels take turns, channel 0
// first. `code(tree)` decodes one value of a tree; `pair(first, second)` one
// value of each of two trees, in this order, the first's in bits 0-7 of its
// answer and the second's in bits 8-15. `fill()` comes before each step of
// the loops, which decodes at most two pairs or one code.
template <class Fill, class Code, class Pair>
REELKIT_FORCE_INLINE void DecodeSamples(uint8_t* out, uint32_t samples, uint32_t channels, uint32_t is16Bit,
                                        const uint32_t* firstSamples, Fill&& fill, Code&& code, Pair&& pair)
{
    // Only the low 8 or 16 bits of the running values are ever stored.
    uint32_t running[2] = {firstSamples[0], firstSamples[1]};
    if (is16Bit) {
        // Counted in bytes: one count for the loop and the stores.
        size_t at = 2 * size_t{channels};
        const size_t end = 2 * size_t{samples};
        if (channels == 1) {
            for (; at < end; at += 2) {
                fill();
                Sample16(out + at, running[0], 0, pair);
            }
            return;
        }
        for (; at + 2 < end; at += 4) {
            fill();
            Sample16(out + at, running[0], 0, pair);
            Sample16(out + at + 2, running[1], 1, pair);
        }
        if (at < end) {
            fill();
            Sample16(out + at, running[0], 0, pair);
        }
        return;
    }
    // Two samples a step: channel 0's and channel 1's, or two of the one
    // channel (whose second then adds to the first).
    const uint32_t second = channels - 1;
    uint32_t i = channels;
    for (; i + 1 < samples; i += 2) {
        fill();
        const uint32_t both = pair(0, static_cast<int>(second));
        running[0] += both;
        out[i] = static_cast<uint8_t>(running[0]);
        running[second] += both >> 8;
        out[i + 1] = static_cast<uint8_t>(running[second]);
    }
    if (i < samples) {
        fill();
        running[0] += code(0);
        out[i] = static_cast<uint8_t>(running[0]);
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
    void Plan(uint32_t, uint32_t, uint32_t) {}
    void ReadTree(int t)
    {
        trees[t].nodes.reserve(511);
        // A tree cut short by "Tree size exceeded!" decodes as far as it was read.
        d.DecodeTree(reader, &trees[t]);
    }
    void Samples(uint8_t* out, uint32_t samples, uint32_t channels, uint32_t is16Bit, const uint32_t* running)
    {
        auto code = [&](int tree) { return static_cast<uint32_t>(d.GetCode(reader, trees[tree].nodes, nullptr)); };
        DecodeSamples(
            out, samples, channels, is16Bit, running, [] {}, code,
            [&](int first, int second) {
                const uint32_t value = code(first);
                return value | code(second) << 8;
            });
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
    // The joint lookups' width, 0 without them (the trees' leaves are then
    // not kept); trees they leave without lookup entries of their own.
    unsigned jointBits = 0;
    bool withLookup[4] = {true, true, true, true};

    void Plan(uint32_t samples, uint32_t channels, uint32_t is16Bit);
    void ReadTree(int t);
    template <bool kWithLookup, bool kForJoint>
    void ReadTreeInto(int t);
    void Samples(uint8_t* out, uint32_t samples, uint32_t channels, uint32_t is16Bit, const uint32_t* running);
    void SamplesCodeByCode(uint8_t* out, uint32_t samples, uint32_t channels, uint32_t is16Bit,
                           const uint32_t* running);
};

// Words into one row of AudioTrees, with the lookup entries of the codes
// that end within the lookup's width filled as their leaves arrive (unless
// the joint entries leave them unused), and the leaves and nodes the joint
// entries are filled from.
template <bool kWithLookup, bool kForJoint>
struct TableSink {
    static constexpr unsigned kLookup = reelkit::CodeTable::kAudioLookupBits;
    static constexpr unsigned kJointBits = reelkit::AudioTrees::kJointBits;
    static constexpr unsigned kCodeBits = std::max(kLookup, kJointBits);
    int32_t (&words)[reelkit::kByteTreeMaxWords];
    reelkit::CodeTable::Entry* entries;
    // Where the next leaf of each code length goes.
    reelkit::AudioTrees::Leaf* nextLeaf[kJointBits + 1];
    uint16_t (&longCodes)[reelkit::kByteTreeMaxWords];
    uint16_t (&longNodes)[reelkit::kByteTreeMaxWords];
    uint32_t& longCodeCount;

    void Node(size_t index, uint32_t code, unsigned depth)
    {
        if (kForJoint && depth == kJointBits) {
            longCodes[longCodeCount] = static_cast<uint16_t>(code);
            longNodes[longCodeCount++] = static_cast<uint16_t>(index);
        }
        if (kWithLookup && depth == kLookup) {
            entries[code] = reelkit::MakeEntry(static_cast<uint32_t>(index), kLookup, reelkit::CodeTable::kNode);
        }
        words[index] = 0;
    }
    void Leaf(size_t index, uint32_t value, uint32_t code, unsigned depth)
    {
        if (kWithLookup && depth <= kLookup) {
            const reelkit::CodeTable::Entry entry = reelkit::MakeEntry(value, depth, reelkit::CodeTable::kValue);
            for (uint32_t high = 0; high < (1u << (kLookup - depth)); high++) {
                entries[code | high << depth] = entry;
            }
        }
        if (kForJoint && depth <= kJointBits) {
            *nextLeaf[depth]++ = {static_cast<uint16_t>(code), static_cast<uint16_t>(value)};
        }
        words[index] = static_cast<int32_t>(value);
    }
    void Close(size_t index, int32_t word) { words[index] = word; }
};

void TabledChunk::ReadTree(int t)
{
    if (jointBits == 0) {
        ReadTreeInto<true, false>(t);
    } else if (withLookup[t]) {
        ReadTreeInto<true, true>(t);
    } else {
        ReadTreeInto<false, true>(t);
    }
}

template <bool kWithLookup, bool kForJoint>
void TabledChunk::ReadTreeInto(int t)
{
    using reelkit::CodeTable;
    using Sink = TableSink<kWithLookup, kForJoint>;
    Sink sink{trees.words[t], trees.entries[t], {}, trees.longCodes[t], trees.longNodes[t], trees.longCodeCounts[t]};
    for (unsigned d = 0; d <= Sink::kJointBits; d++) {
        sink.nextLeaf[d] = trees.leaves[t][d];
    }
    sink.longCodeCount = 0;
    size_t size = 0;
    int32_t leaves = 0;
    // The reader's state in a local, as in Samples.
    reelkit::MemoryBits local = bits;
    const int result = reelkit::ReadByteTree(local, sink, size, leaves);
    bits = local;
    trees.complete[t] = result == 0;
    if (result == 0) {
        for (unsigned d = 0; d <= Sink::kJointBits; d++) {
            trees.leafCounts[t][d] = static_cast<uint32_t>(sink.nextLeaf[d] - trees.leaves[t][d]);
        }
        trees.tables[t].Adopt(sink.words, size, Sink::kLookup, sink.entries);
        return;
    }
    // Decoding goes on with the words read so far, as the walk would; the
    // codes of the leaves read are not those of these words.
    std::fill_n(trees.leafCounts[t], Sink::kJointBits + 1, 0u);
    sink.longCodeCount = 0;
    trees.tables[t].Build(sink.words, size, nullptr, Sink::kLookup, sink.entries, CodeTable::kExactWidth);
}

// The joint entries of two trees for `bits` of index. Each first code that
// ends within them has its entries, those whose index begins with it: they
// continue with any second code, whose part is the same for all first codes
// of its length. A second tree that failed has no leaves: all its parts are
// fall-backs.
[[gnu::noinline]] void FillJoint(reelkit::AudioTrees& trees, int slot, int first, int second, unsigned bits)
{
    using reelkit::AudioTrees;
    using Entry = reelkit::CodeTable::Entry;
    constexpr unsigned kBits = AudioTrees::kJointBits;
    Entry* const joint = trees.joint[slot];
    if (!trees.complete[first] || bits < kBits) {
        // Where the first code ends past the index: all fall-backs, but for
        // the nodes kJointBits deep, whose codes are known.
        std::fill_n(joint, 1u << bits, AudioTrees::kJointFallBack);
        if (!trees.complete[first]) {
            return;
        }
    } else {
        for (uint32_t k = 0; k < trees.longCodeCounts[first]; k++) {
            joint[trees.longCodes[first][k]] =
                reelkit::MakeEntry(trees.longNodes[first][k], kBits, reelkit::CodeTable::kValue) |
                AudioTrees::kJointWalk;
        }
    }
    uint32_t secondCounts[kBits + 1];
    std::copy_n(trees.leafCounts[second], kBits + 1, secondCounts);
    for (unsigned d1 = 0; d1 <= bits; d1++) {
        const uint32_t n1 = trees.leafCounts[first][d1];
        if (n1 == 0) {
            continue;
        }
        const unsigned width = bits - d1;
        Entry* const row = trees.rows + (1u << width);
        std::fill_n(row, 1u << width, AudioTrees::kJointFirstOnly);
        for (unsigned d2 = 0; d2 <= width; d2++) {
            const AudioTrees::Leaf* bs = trees.leaves[second][d2];
            for (uint32_t n = 0; n < secondCounts[d2]; n++) {
                const Entry part = uint32_t{bs[n].value} << 24 | d2;
                for (uint32_t r = bs[n].code; r < (1u << width); r += 1u << d2) {
                    row[r] = part;
                }
            }
        }
        // The first code's length, at most kBits, adds to the second's or
        // to kJointFirstOnly without reaching bit 5.
        static_assert(AudioTrees::kJointFallBack == 0x20 && kBits < 0x20, "lengths stay below bit 5");
        const AudioTrees::Leaf* as = trees.leaves[first][d1];
        const size_t step = size_t(1) << d1;
        const Entry* const rowEnd = row + (1u << width);
        for (uint32_t k = 0; k < n1; k++) {
            const Entry part = uint32_t{as[k].value} << 16 | d1;
            Entry* at = joint + as[k].code;
            const Entry* from = row;
            if (width < 2) {
                for (; from < rowEnd; from++, at += step) {
                    *at = *from + part;
                }
                continue;
            }
            // Rows of 4 and more entries, 4 at a time.
            for (; from < rowEnd; from += 4, at += 4 * step) {
                at[0] = from[0] + part;
                at[step] = from[1] + part;
                at[2 * step] = from[2] + part;
                at[3 * step] = from[3] + part;
            }
        }
    }
}

// The value a walk on from word `node` ends on; one that leaves the table
// ends on 0.
uint32_t WalkedValue(reelkit::MemoryBits& bits, const reelkit::CodeTable& table, uint32_t node)
{
    const int64_t leaf = table.Walk(bits, node);
    return leaf < 0 ? 0u : static_cast<uint32_t>(table.words[leaf]);
}

// A code through its tree's own lookup, walking on where that stops.
uint32_t OneCode(reelkit::MemoryBits& bits, const reelkit::CodeTable& table)
{
    using reelkit::CodeTable;
    constexpr uint32_t kMask = (1u << CodeTable::kAudioLookupBits) - 1;
    const CodeTable::Entry e = table.entries[bits.Peek() & kMask];
    bits.ConsumeEntry(e);
    if (!(e & CodeTable::kSpecial)) {
        return e >> 8;
    }
    const uint32_t value = WalkedValue(bits, table, e >> 8);
    bits.Fill();
    return value;
}

struct Codes {
    reelkit::MemoryBits bits;
    uint32_t value;
};

// The codes a joint entry `e` leaves, the first tree's (unless the entry
// holds it) and then the second's (none if negative) in bits 8-15. Out of
// line and on a copy of the reader, as in the block decoders, so that the
// loop's own stays in registers.
[[gnu::noinline]] Codes OneByOne(reelkit::MemoryBits bits, const reelkit::CodeTable* tables,
                                 reelkit::CodeTable::Entry e, int first, int second)
{
    using reelkit::AudioTrees;
    uint32_t value;
    if ((e & AudioTrees::kJointFirstOnly) == AudioTrees::kJointFirstOnly) {
        bits.Consume(e & 31);
        value = e >> 16 & 0xFF;
    } else if ((e & AudioTrees::kJointWalk) == AudioTrees::kJointWalk) {
        // The first tree may have no lookup entries of its own.
        bits.Consume(e & 31);
        value = WalkedValue(bits, tables[first], e >> 8);
    } else {
        bits.Fill();
        value = OneCode(bits, tables[first]);
    }
    if (second >= 0) {
        bits.Fill();
        value |= OneCode(bits, tables[second]) << 8;
    }
    return {bits, value};
}

// A code through its tree's own lookup where that stops short of its leaf:
// the walk on, out of line and on a copy of the reader.
[[gnu::noinline]] Codes WalkOn(reelkit::MemoryBits bits, const reelkit::CodeTable& table, reelkit::CodeTable::Entry e)
{
    bits.ConsumeEntry(e);
    const uint32_t value = WalkedValue(bits, table, e >> 8);
    bits.Fill();
    return {bits, value};
}

constexpr unsigned kJointBits8 = 10;

// Two codes through a joint lookup. A functor rather than a lambda, so
// that it can be forced inline: as a call the reader would live in memory.
// The index width is a constant, so that its mask takes no register.
template <unsigned kIndexBits>
struct JointPairs {
    static constexpr uint32_t jointMask = (1u << kIndexBits) - 1;
    reelkit::MemoryBits& bits;
    const reelkit::CodeTable* tables;
    const reelkit::CodeTable::Entry* joint[2];

    REELKIT_FORCE_INLINE uint32_t operator()(int first, int second)
    {
        using reelkit::AudioTrees;
        using reelkit::CodeTable;
        const CodeTable::Entry e = joint[first >> 1][bits.Peek() & jointMask];
        if (REELKIT_LIKELY(!(e & AudioTrees::kJointFallBack))) {
            bits.ConsumeEntry(e);
            return e >> 16;
        }
        // The first code in the entry, the second longer than the index
        // leaves it: sound whose codes take about 11 bits a sample comes
        // this way often enough for the second code's own lookup to be made
        // here, wherever the cache holds enough bits for it.
        constexpr unsigned kSecondBits = CodeTable::kAudioLookupBits;
        if ((e & AudioTrees::kJointFirstOnly) == AudioTrees::kJointFirstOnly &&
            bits.Cached() >= (e & 31) + kSecondBits) {
            bits.Consume(e & 31);
            const CodeTable::Entry s = tables[second].entries[bits.Peek() & ((1u << kSecondBits) - 1)];
            if (!(s & CodeTable::kSpecial)) {
                bits.ConsumeEntry(s);
                return (e >> 16 & 0xFF) | (s >> 8) << 8;
            }
            const Codes codes = WalkOn(bits, tables[second], s);
            bits = codes.bits;
            return (e >> 16 & 0xFF) | codes.value << 8;
        }
        const Codes codes = OneByOne(bits, tables, e, first, second);
        bits = codes.bits;
        return codes.value;
    }
};

// One lookup per code, in a loop of its own: the walks' copies of the reader
// then cannot keep the joint loop's reader in memory.
[[gnu::noinline]] void TabledChunk::SamplesCodeByCode(uint8_t* out, uint32_t samples, uint32_t channels,
                                                      uint32_t is16Bit, const uint32_t* running)
{
    using reelkit::CodeTable;
    reelkit::MemoryBits local = bits;
    const CodeTable* tables = trees.tables;
    const CodeTable::Entry* entries[4] = {tables[0].entries, tables[1].entries, tables[2].entries, tables[3].entries};
    constexpr uint32_t kMask = (1u << CodeTable::kAudioLookupBits) - 1;
    auto code = [&](int tree) {
        const CodeTable::Entry e = entries[tree][local.Peek() & kMask];
        local.ConsumeEntry(e);
        if (!(e & CodeTable::kSpecial)) {
            return e >> 8;
        }
        // As in the block decoders: a copy for the walk.
        reelkit::MemoryBits copy = local;
        const uint32_t value = WalkedValue(copy, tables[tree], e >> 8);
        copy.Fill();
        local = copy;
        return value;
    };
    // A fill before each pair of codes, at most 18 bits from their lookups
    // (a walk refills on its own), and before a last lone code.
    DecodeSamples(
        out, samples, channels, is16Bit, running, [&] { local.Fill(); }, code,
        [&](int first, int second) {
            local.Fill();
            const uint32_t value = code(first);
            return value | code(second) << 8;
        });
    bits = local;
}

void TabledChunk::Plan(uint32_t samples, uint32_t channels, uint32_t is16Bit)
{
    using reelkit::AudioTrees;
    // 16-bit samples take the widest index; two 8-bit samples need fewer
    // bits, and as many entries as a 16-bit sample's pay less over a chunk's
    // half as many steps.
    const unsigned bits = is16Bit ? AudioTrees::kJointBits : kJointBits8;
    // The joint entries pay for their fill only over enough samples, a
    // third of their number; shorter chunks look each code up on its own.
    const uint32_t uses = is16Bit ? samples / channels : samples / 2;
    jointBits = uint64_t{uses} * 3 >= (1u << bits) ? bits : 0;
    // A 16-bit sample's first code is looked up on its own only where it is
    // longer than the joint index, and then walked from the node the index
    // leads to: its tree needs no lookup entries.
    withLookup[0] = withLookup[2] = !(is16Bit && jointBits == AudioTrees::kJointBits);
}

void TabledChunk::Samples(uint8_t* out, uint32_t samples, uint32_t channels, uint32_t is16Bit, const uint32_t* running)
{
    using reelkit::AudioTrees;
    using reelkit::CodeTable;
    if (jointBits == 0) {
        SamplesCodeByCode(out, samples, channels, is16Bit, running);
        return;
    }
    for (uint32_t c = 0; c < (is16Bit ? channels : 1); c++) {
        const int first = is16Bit ? static_cast<int>(c * 2) : 0;
        FillJoint(trees, static_cast<int>(c), first, is16Bit ? first + 1 : static_cast<int>(channels - 1), jointBits);
    }
    // Hot state in locals: the sample stores cannot then alias it.
    reelkit::MemoryBits local = bits;
    const CodeTable* tables = trees.tables;
    // One fill serves a step: its two joint lookups take at most
    // 2 * kJointBits bits; fall-backs fill on their own.
    auto one = [&](int tree) {
        const Codes codes = OneByOne(local, tables, AudioTrees::kJointFallBack, tree, -1);
        local = codes.bits;
        return codes.value;
    };
    // Each sample width with its own loop: the width then is a constant.
    if (is16Bit) {
        static_assert(AudioTrees::kJointBits <= 16, "two joint lookups fit the bits of a fill");
        JointPairs<AudioTrees::kJointBits> pairs{local, tables, {trees.joint[0], trees.joint[1]}};
        DecodeSamples(
            out, samples, channels, 1, running, [&] { local.Fill(); }, one, pairs);
    } else {
        JointPairs<kJointBits8> pairs{local, tables, {trees.joint[0], trees.joint[1]}};
        DecodeSamples(
            out, samples, channels, 0, running, [&] { local.Fill(); }, one, pairs);
    }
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

    const uint32_t channels = stereo + 1;
    const uint32_t bytesPerSample = is16Bit + 1;
    // A chunk may announce more than frame 0 made room for: it is cut at
    // the buffer's capacity and reports what was written.
    uint32_t samples = is16Bit ? unpackedLength / 2 : unpackedLength;
    uint32_t bytesInBuffer = unpackedLength;
    if (unpackedLength > track.bufferSize) {
        samples = std::min(samples, track.bufferSize / bytesPerSample);
        bytesInBuffer = samples * bytesPerSample;
    }
    chunk.Plan(samples, channels, is16Bit);

    const int treeCount = 1 << (stereo + is16Bit);
    for (int t = 0; t < treeCount; t++) {
        chunk.SkipBit();
        chunk.ReadTree(t);
        chunk.SkipBit();
    }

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
