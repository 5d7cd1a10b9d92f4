// SPDX-License-Identifier: Zlib
#include <cstring>

#include <SDL_endian.h>
#include <reelkit/smacker_decoder.h>

#include "stream/force_inline.h"
#include "trees/code_tables.h"
#include "trees/code_walk.h"
#include "frames/decoding_state.h"
#include "reelkit_format.h"
#include "stream/stream_region.h"

using SmackerCommon::BitReader;

namespace {

using namespace reelkit::format;

void ResetRecent(std::vector<int32_t>& table, const int32_t* recent)
{
    reelkit::RecentWords(table.data(), table.size(), recent).Reset();
}

// Four pixels as one little-endian word, stored at once.
inline void PutRow(uint8_t* row, uint32_t pixels)
{
    pixels = SDL_SwapLE32(pixels);
    std::memcpy(row, &pixels, 4);
}

// For each nibble of a mono block's map, 0xFF in the bytes of the pixels
// that take the block's second colour.
struct MonoMasks {
    uint32_t mask[16];
    constexpr MonoMasks() : mask()
    {
        for (uint32_t n = 0; n < 16; n++) {
            for (uint32_t bit = 0; bit < 4; bit++) {
                if (n & (1u << bit)) {
                    mask[n] |= 0xFFu << (8 * bit);
                }
            }
        }
    }
};
constexpr MonoMasks kMonoMasks;

// Values through GetCode, one bit per step: the reference the tables must match.
struct WalkedCodes {
    SmackerDecoder* d;
    BitReader* reader;
    WalkedCodes(SmackerDecoder& decoder, BitReader& r) : d(&decoder), reader(&r) {}
    uint32_t Type() { return static_cast<uint32_t>(d->GetCode(*reader, d->typeTree, d->typeRecent)); }
    uint32_t MonoColor() { return static_cast<uint32_t>(d->GetCode(*reader, d->monoColorTree, d->monoColorRecent)); }
    uint32_t MonoMap() { return static_cast<uint32_t>(d->GetCode(*reader, d->monoMapTree, d->monoMapRecent)); }
    uint32_t Full() { return static_cast<uint32_t>(d->GetCode(*reader, d->fullTree, d->fullRecent)); }
    uint32_t Bit() { return reader->GetBit(); }
    void Fill() {}
    // A full run's sub-mode in an "SMK4" file: 1 after a 1 bit, 2 after
    // the bits 0 1, 0 after 0 0.
    uint32_t SubMode()
    {
        if (Bit()) {
            return 1;
        }
        return Bit() ? 2 : 0;
    }
    static constexpr bool kMayRepeat = false;
    bool InZeroZone() const { return false; }
};

// The three recent values of a tree in registers, written back to the
// table words once per frame. Exact for three distinct slots, for three
// slots naming one word (the last write, slot 0's, is the one that stays)
// and for slots naming no word (nothing is ever read or written).
struct RegisterRecent {
    const reelkit::CodeTable* table;
    int32_t r0, r1, r2;

    RegisterRecent(const reelkit::CodeTable& t, const int32_t* words) : table(&t)
    {
        r0 = t.slots[0] >= 0 ? words[t.slots[0]] : 0;
        r1 = t.slots[1] >= 0 ? words[t.slots[1]] : 0;
        r2 = t.slots[2] >= 0 ? words[t.slots[2]] : 0;
    }
    static bool Fits(const reelkit::CodeTable& t)
    {
        const int32_t* s = t.slots;
        const bool distinct = s[0] >= 0 && s[1] >= 0 && s[2] >= 0 && s[0] != s[1] && s[0] != s[2] && s[1] != s[2];
        const bool oneWord = s[0] >= 0 && s[0] == s[1] && s[1] == s[2];
        const bool none = s[0] < 0 && s[1] < 0 && s[2] < 0;
        return distinct || oneWord || none;
    }
    int32_t Slot(uint32_t k) const { return k == 0 ? r0 : (k == 1 ? r1 : r2); }
    // Without a branch: whether a value repeats is as good as random.
    void Shift(int32_t value)
    {
        const bool differs = value != r0;
        r2 = differs ? r1 : r2;
        r1 = differs ? r0 : r1;
        r0 = value;
    }
    void Save(int32_t out[3]) const
    {
        out[0] = r0;
        out[1] = r1;
        out[2] = r2;
    }
    void Store(int32_t* words) const
    {
        if (table->slots[2] >= 0) words[table->slots[2]] = r2;
        if (table->slots[1] >= 0) words[table->slots[1]] = r1;
        if (table->slots[0] >= 0) words[table->slots[0]] = r0;
    }
};

// Any other arrangement of slots: the values live in the table words, as
// GetCode keeps them.
struct WordRecent {
    reelkit::RecentWords words;

    WordRecent(const reelkit::CodeTable& t, int32_t* tableWords) : words(tableWords, t.size, t.slots) {}
    int32_t Slot(uint32_t k) const { return *words.slot[k]; }
    void Shift(int32_t value) { words.Shift(value); }
    void Save(int32_t out[3]) const
    {
        for (int k = 0; k < 3; k++) {
            out[k] = words.slot[k] ? *words.slot[k] : 0;
        }
    }
    void Store(int32_t*) const {}
};

// kSecondInLine: codes past the first lookup take their second-level
// lookup here rather than in CodeTable::Longer (worth it for the full tree,
// whose long codes are common enough in noisy pictures).
template <class Recent, bool kSecondInLine = false>
struct TreeCodes {
    const reelkit::CodeTable* table;
    const reelkit::CodeTable::Entry* entries;
    uint32_t mask;
    Recent recent;

    TreeCodes(const reelkit::CodeTable& t, std::vector<int32_t>& words)
        : table(&t), entries(t.entries), mask(t.mask), recent(t, words.data())
    {
    }
    // The caller has made sure of at least 14 bits in the cache.
    REELKIT_FORCE_INLINE uint32_t Next(reelkit::MemoryBits& bits)
    {
        const reelkit::CodeTable::Entry e = entries[bits.Peek() & mask];
        bits.ConsumeEntry(e);
        int32_t value;
        if (!(e & reelkit::CodeTable::kSpecial)) {
            value = static_cast<int32_t>(e >> 8);
        } else if ((e & reelkit::CodeTable::kSpecial) == reelkit::CodeTable::kSlot) {
            value = recent.Slot(e >> 8);
        } else if (kSecondInLine && (e & reelkit::CodeTable::kSpecial) == reelkit::CodeTable::kSubTable &&
                   SecondLevel(bits, e, value)) {
        } else {
            // The slow path works on a copy, so the decoder's own state never
            // has its address taken and stays in registers. (Handing the
            // copy back inside a returned struct costs GCC half a per cent
            // here.)
            reelkit::MemoryBits copy = bits;
            const int32_t r = table->Longer(copy, e);
            copy.Fill();
            bits = copy;
            value = r >= 0 ? r : recent.Slot(static_cast<uint32_t>(~r));
        }
        recent.Shift(value);
        return static_cast<uint32_t>(value);
    }
    // A value or recent slot from the second-level table that `e` names; false
    // (and nothing taken) where it names a node to walk on from.
    REELKIT_FORCE_INLINE bool SecondLevel(reelkit::MemoryBits& bits, reelkit::CodeTable::Entry e, int32_t& value)
    {
        bits.Fill();
        const uint32_t sub = e >> 8;
        const reelkit::CodeTable::Entry s = entries[(sub >> 4) + (bits.Peek() & ((1u << (sub & 15)) - 1))];
        if (!(s & reelkit::CodeTable::kSpecial)) {
            value = static_cast<int32_t>(s >> 8);
        } else if ((s & reelkit::CodeTable::kSpecial) == reelkit::CodeTable::kSlot) {
            value = recent.Slot(s >> 8);
        } else {
            return false;
        }
        bits.ConsumeEntry(s);
        return true;
    }
};

// The type and mono trees' state, kept in memory: only the full tree's
// codes come often enough to earn registers, and with all four trees'
// state as locals the compiler spilled the full tree's mask and entries
// in the loops that read nothing else.
template <class Recent>
struct SideTrees {
    TreeCodes<Recent> type, monoColor, monoMap;

    SideTrees(SmackerDecoder& d, const reelkit::BlockTables& t)
        : type(t.type, d.typeTree), monoColor(t.monoColor, d.monoColorTree), monoMap(t.monoMap, d.monoMapTree)
    {
    }
};

template <class Recent>
struct TabledCodes {
    reelkit::MemoryBits bits;
    TreeCodes<Recent, true> full;
    SideTrees<Recent>* side;

    TabledCodes(SmackerDecoder& d, const reelkit::BlockTables& t, const reelkit::MemoryBits& b,
                SideTrees<Recent>& sideTrees)
        : bits(b), full(t.full, d.fullTree), side(&sideTrees)
    {
    }
    // Forced inline: at -O2 and under clang they stay calls otherwise, every
    // code one, which halves the speed of those builds.
    REELKIT_FORCE_INLINE uint32_t Type() { return side->type.Next(bits); }
    REELKIT_FORCE_INLINE uint32_t MonoColor() { return side->monoColor.Next(bits); }
    REELKIT_FORCE_INLINE uint32_t MonoMap() { return side->monoMap.Next(bits); }
    REELKIT_FORCE_INLINE uint32_t Full() { return full.Next(bits); }
    // After a Fill, two codes or a type code and two bits need no more.
    REELKIT_FORCE_INLINE void Fill() { bits.Fill(); }
    // Both sub-mode bits looked at once, without a branch.
    REELKIT_FORCE_INLINE uint32_t SubMode()
    {
        static constexpr uint8_t kMode[4] = {0, 1, 2, 1};
        static constexpr uint8_t kBitsTaken[4] = {2, 1, 2, 1};
        const uint32_t two = bits.Peek() & 3;
        bits.Consume(kBitsTaken[two]);
        return kMode[two];
    }

    static constexpr bool kMayRepeat = true;
    bool InZeroZone() const { return bits.InZeroZone(); }

    // Everything that decides the values still to come once only 0 bits
    // are left.
    struct State {
        int32_t words[12];
        bool operator==(const State& o) const { return std::memcmp(words, o.words, sizeof words) == 0; }
    };
    State Save() const
    {
        State s;
        side->type.recent.Save(s.words);
        side->monoColor.recent.Save(s.words + 3);
        side->monoMap.recent.Save(s.words + 6);
        full.recent.Save(s.words + 9);
        return s;
    }
    void Store(SmackerDecoder& d) const
    {
        side->type.recent.Store(d.typeTree.data());
        side->monoColor.recent.Store(d.monoColorTree.data());
        side->monoMap.recent.Store(d.monoMapTree.data());
        full.recent.Store(d.fullTree.data());
    }
};

// A block's place in the frame: the pointer to its top-left pixel and the
// end of its block row, so that stepping on is one add and one compare.
struct BlockCursor {
    uint8_t* out;
    uint8_t* rowEnd;  // just past the last block of the block row
    size_t stride;
    size_t rowBytes;  // the block row's blocks, 4 bytes each
    uint32_t perRow;

    BlockCursor(uint8_t* frame, uint32_t block, uint32_t blocksPerRow, size_t rowStride)
        : stride(rowStride), rowBytes(size_t(4) * blocksPerRow), perRow(blocksPerRow)
    {
        uint8_t* rowStart = frame + static_cast<size_t>(block / blocksPerRow) * 4 * rowStride;
        out = rowStart + static_cast<size_t>(block % blocksPerRow) * 4;
        rowEnd = rowStart + rowBytes;
    }
    uint8_t* At() const { return out; }
    void Next()
    {
        out += 4;
        if (out == rowEnd) {
            rowEnd += 4 * stride;
            out = rowEnd - rowBytes;
        }
    }
    void Skip(uint32_t blocks)
    {
        const size_t column = static_cast<size_t>(perRow) - static_cast<size_t>(rowEnd - out) / 4 + blocks;
        rowEnd += column / perRow * 4 * stride;
        out = rowEnd - rowBytes + column % perRow * 4;
    }
};

template <class Codes>
class BlockDecoder {
public:
    explicit BlockDecoder(SmackerDecoder& d)
        : isVersion4(d.signature == kSignatureSmk4),
          blocksPerRow(d.width / 4),
          blockCount(blocksPerRow * (d.height / 4)),
          stride(d.width),
          frame(d.frameBuffer)
    {
    }

    // The code source is a local here and is handed to the cold path by
    // value: with its address never taken, it can live in registers across
    // the pixel stores. So do the frame's layout and the cursor, which as
    // members would be read again after every store.
    void Run(Codes& source)
    {
        if (blockCount == 0) {
            return;
        }
        Codes codes = source;
        BlockCursor at(frame, 0, blocksPerRow, stride);
        const Layout layout{blockCount, isVersion4};
        uint32_t block = 0;
        while (block < layout.blocks) {
            if constexpr (Codes::kMayRepeat) {
                if (codes.InZeroZone()) {
                    codes = RepeatZeroTail(codes, block, at);
                    break;
                }
            }
            block = DecodeRun(codes, layout, block, at);
        }
        source = codes;
    }

private:
    struct Layout {
        uint32_t blocks;
        bool isVersion4;
    };

    // Four pixels from two full codes, the right pair first.
    REELKIT_FORCE_INLINE static uint32_t PairsRow(Codes& codes)
    {
        codes.Fill();
        const uint32_t right = codes.Full();
        const uint32_t left = codes.Full();
        return (left & 0xFFFF) | right << 16;
    }
    REELKIT_FORCE_INLINE static void FullRow(Codes& codes, uint8_t* out) { PutRow(out, PairsRow(codes)); }
    // Two rows of two 2x2 squares from one full code.
    REELKIT_FORCE_INLINE static void SquaresRow(Codes& codes, uint8_t* out, size_t stride)
    {
        codes.Fill();
        const uint32_t pair = codes.Full();
        const uint32_t row = (pair & 0xFF) * 0x0101u | ((pair >> 8) & 0xFF) * 0x01010000u;
        PutRow(out, row);
        PutRow(out + stride, row);
    }
    // Two equal rows from two full codes.
    REELKIT_FORCE_INLINE static void DoubledRow(Codes& codes, uint8_t* out, size_t stride)
    {
        const uint32_t row = PairsRow(codes);
        PutRow(out, row);
        PutRow(out + stride, row);
    }

    // One type code and the blocks of its run; answers the block after it.
    REELKIT_FORCE_INLINE static uint32_t DecodeRun(Codes& codes, const Layout& layout, uint32_t block, BlockCursor& at,
                                                   uint32_t* typeOut = nullptr)
    {
        codes.Fill();
        const uint32_t typeCode = codes.Type();
        const uint32_t type = TypeOf(typeCode);
        const uint32_t run = kRunLengths[RunIndexOf(typeCode)];
        const uint32_t left = layout.blocks - block;
        const uint32_t count = run < left ? run : left;
        if (typeOut) {
            *typeOut = type;
        }
        if (type == kSkip) {
            // Nothing to read or write: move past the whole run at once.
            at.Skip(count);
            return block + count;
        }
        const size_t stride = at.stride;
        // One loop per block kind: the kind stays the same for the whole run.
        if (type == kMono) {
            for (uint32_t n = count; n; n--, at.Next()) {
                uint8_t* out = at.At();
                codes.Fill();
                const uint32_t colors = codes.MonoColor();
                const uint32_t map = codes.MonoMap();
                const uint32_t clear = (colors & 0xFF) * 0x01010101u;
                const uint32_t flip = clear ^ ((colors >> 8) & 0xFF) * 0x01010101u;
                PutRow(out, clear ^ (flip & kMonoMasks.mask[map & 15]));
                PutRow(out + stride, clear ^ (flip & kMonoMasks.mask[(map >> 4) & 15]));
                PutRow(out + 2 * stride, clear ^ (flip & kMonoMasks.mask[(map >> 8) & 15]));
                PutRow(out + 3 * stride, clear ^ (flip & kMonoMasks.mask[(map >> 12) & 15]));
            }
            return block + count;
        }
        if (type == kSolid) {
            const uint32_t row = SolidColourOf(typeCode) * 0x01010101u;
            for (uint32_t n = count; n; n--, at.Next()) {
                uint8_t* out = at.At();
                PutRow(out, row);
                PutRow(out + stride, row);
                PutRow(out + 2 * stride, row);
                PutRow(out + 3 * stride, row);
            }
            return block + count;
        }
        const uint32_t fullMode = layout.isVersion4 ? codes.SubMode() : 0;
        if (fullMode == 0) {
            for (uint32_t n = count; n; n--, at.Next()) {
                uint8_t* out = at.At();
                // Unrolled by hand: a row counter would take a register the
                // codes need.
                FullRow(codes, out);
                FullRow(codes, out + stride);
                FullRow(codes, out + 2 * stride);
                FullRow(codes, out + 3 * stride);
            }
        } else if (fullMode == 1) {
            for (uint32_t n = count; n; n--, at.Next()) {
                uint8_t* out = at.At();
                SquaresRow(codes, out, stride);
                SquaresRow(codes, out + 2 * stride, stride);
            }
        } else {
            for (uint32_t n = count; n; n--, at.Next()) {
                uint8_t* out = at.At();
                DoubledRow(codes, out, stride);
                DoubledRow(codes, out + 2 * stride, stride);
            }
        }
        return block + count;
    }

    // Once only 0 bits are left, every code is a function of the recent
    // values alone, so the runs soon repeat: a run that starts from values
    // seen before starts a cycle, which is then copied block by block over
    // the rest of the frame instead of being decoded again.
    [[gnu::noinline]] Codes RepeatZeroTail(Codes codes, uint32_t block, BlockCursor at)
    {
        struct Seen {
            typename Codes::State state;
            uint32_t block;
            uint64_t position;
        };
        struct RunKind {
            bool skip;
            uint32_t blocks;
        };
        constexpr size_t kMaxRuns = 64;
        Seen seen[kMaxRuns];
        RunKind runs[kMaxRuns];
        size_t count = 0;
        while (block < blockCount && count < kMaxRuns) {
            const typename Codes::State state = codes.Save();
            for (size_t i = 0; i < count; i++) {
                if (seen[i].state == state) {
                    // Run i was the first from these values.
                    block = Repeat(codes, block, at, seen[i].block, codes.bits.Position() - seen[i].position, runs + i,
                                   count - i);
                    count = kMaxRuns;  // the rest is decoded as usual
                    break;
                }
            }
            if (count == kMaxRuns || block >= blockCount) {
                break;
            }
            seen[count] = {state, block, codes.bits.Position()};
            uint32_t type = 0;
            const uint32_t end = DecodeRun(codes, Layout{blockCount, isVersion4}, block, at, &type);
            runs[count++] = {type == kSkip, end - block};
            block = end;
        }
        while (block < blockCount) {
            block = DecodeRun(codes, Layout{blockCount, isVersion4}, block, at);
        }
        return codes;
    }

    // Repeats the cycle of runs that began at block `cycleStart` as often as
    // it fits whole; answers the block after the last copy.
    template <class RunKind>
    uint32_t Repeat(Codes& codes, uint32_t block, BlockCursor& at, uint32_t cycleStart, uint64_t cycleBits,
                    const RunKind* runs, size_t runCount)
    {
        const uint32_t cycleBlocks = block - cycleStart;
        const uint32_t cycles = (blockCount - block) / cycleBlocks;
        if (cycles == 0) {
            return block;
        }
        BlockCursor from(frame, cycleStart, blocksPerRow, stride);
        for (uint32_t c = 0; c < cycles; c++) {
            for (size_t r = 0; r < runCount; r++) {
                if (runs[r].skip) {
                    from.Skip(runs[r].blocks);
                    at.Skip(runs[r].blocks);
                    continue;
                }
                for (uint32_t b = 0; b < runs[r].blocks; b++, from.Next(), at.Next()) {
                    const uint8_t* src = from.At();
                    uint8_t* dst = at.At();
                    for (int row = 0; row < 4; row++) {
                        std::memcpy(dst + row * stride, src + row * stride, 4);
                    }
                }
            }
        }
        codes.bits.SkipZeros(cycleBits * cycles);
        return block + cycles * cycleBlocks;
    }

    const bool isVersion4;
    const uint32_t blocksPerRow;
    const uint32_t blockCount;
    const size_t stride;
    uint8_t* const frame;
};

template <class Recent>
uint64_t DecodeTabled(SmackerDecoder& d, const reelkit::BlockTables& tables, const reelkit::MemoryBits& bits)
{
    SideTrees<Recent> side(d, tables);
    TabledCodes<Recent> codes(d, tables, bits, side);
    BlockDecoder<TabledCodes<Recent>>(d).Run(codes);
    codes.Store(d);
    return codes.bits.Position();
}

}  // namespace

int SmackerDecoder::DecodeFrame(unsigned int size)
{
    ResetRecent(monoMapTree, monoMapRecent);
    ResetRecent(monoColorTree, monoColorRecent);
    ResetRecent(fullTree, fullRecent);
    ResetRecent(typeTree, typeRecent);

    reelkit::DecodingState* state = useReferenceDecoding ? nullptr : reelkit::BlockTablesIfMemory(*this);
    if (state) {
        if (!state->blocks.AnySlotOnNode()) {
            const reelkit::MemoryBits bits = state->region.Read(stream, size);
            const reelkit::BlockTables& t = state->blocks;
            const bool inRegisters = RegisterRecent::Fits(t.type) && RegisterRecent::Fits(t.monoColor) &&
                                     RegisterRecent::Fits(t.monoMap) && RegisterRecent::Fits(t.full);
            const uint64_t consumed =
                inRegisters ? DecodeTabled<RegisterRecent>(*this, t, bits) : DecodeTabled<WordRecent>(*this, t, bits);
            state->region.Finish(consumed);
            return 0;
        }
    }
    BitReader reader(stream, size);
    WalkedCodes codes(*this, reader);
    BlockDecoder<WalkedCodes>(*this).Run(codes);
    reelkit::FinishRegion(reader);
    return 0;
}
