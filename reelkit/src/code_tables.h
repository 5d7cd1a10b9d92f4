#ifndef REELKIT_CODE_TABLES_H
#define REELKIT_CODE_TABLES_H

// Table-driven decoding: a lookup on the next bits of the reader's cache
// resolves most codes in one step. An entry names a table position rather
// than a value, because the words that hold recent values change while a
// frame is decoded.
//
// The reader must fetch exactly what GetCode would fetch, when it would:
// a code that runs past the cached bits needs at least one more bit, so the
// refill GetCode would make is made at once and the lookup goes on over the
// old and the new bits together. Codes longer than the lookup, codes near
// the region's end and damaged tables fall back to the bit-at-a-time walk.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <reelkit/smacker_decoder.h>

#include "code_walk.h"

namespace reelkit {

// A reader's hot state in locals: stores through decoded pixels or samples
// could otherwise alias it and force a reload after every write. The bit
// position is not counted bit by bit: while bits come from fetched bytes it
// is the bits fetched less those still cached, plus a fixed offset.
struct LocalBits {
    SmackerCommon::BitReader& reader;
    uint32_t cache;
    uint32_t bitsLeft;
    uint32_t positionOffset;

    explicit LocalBits(SmackerCommon::BitReader& r) : reader(r) { Load(); }
    void Store()
    {
        reader.cache = cache;
        reader.bitsLeft = bitsLeft;
        reader.bitPosition = positionOffset + 8 * reader.bytesRead - bitsLeft;
    }
    void Load()
    {
        cache = reader.cache;
        bitsLeft = reader.bitsLeft;
        positionOffset = reader.bitPosition - (8 * reader.bytesRead - bitsLeft);
    }
    void Consume(uint32_t bits)
    {
        cache >>= bits;
        bitsLeft -= bits;
    }
    // BitReader::FillCache with the stream reads made directly: the same
    // SDL_RWread calls, the same results, without the layers in between.
    // Answers whether anything was left in the region to fetch.
    bool Refill()
    {
        const uint32_t remaining = reader.sizeInBytes - reader.bytesRead;
        SmackerCommon::FileStream& stream = reader.stream;
        if (remaining > 4) {
            uint8_t b[4];
            const size_t got = SDL_RWread(stream.rwops, b, 1, 4);
            stream.endOfStream = (got == 0);
            cache = got < 4 ? 0 : uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
            bitsLeft = 32;
            reader.bytesRead += 4;
            return true;
        }
        if (remaining > 0) {
            uint8_t b = 0;
            const size_t got = SDL_RWread(stream.rwops, &b, 1, 1);
            stream.endOfStream = (got == 0);
            cache = got < 1 ? 0 : b;
            bitsLeft = 8;
            reader.bytesRead += 1;
            return true;
        }
        return false;
    }
    uint32_t Bit()
    {
        if (bitsLeft == 0 && !Refill()) {
            positionOffset++;  // a 0 bit from past the region's end
            return 0;
        }
        const uint32_t bit = cache & 1;
        Consume(1);
        return bit;
    }
};

class CodeTable {
public:
    // An entry: bits 0-4 the bits the lookup consumes, bits 5-6 the kind,
    // bits 8-31 the leaf word, or the node the walk goes on from.
    using Entry = uint32_t;
    enum Kind : uint32_t { kLeaf = 0, kNode = 1, kOutside = 2 };  // kOutside: the walk left the table, value 0
    static constexpr size_t kMaxIndexedWords = size_t(1) << 24;

    // `entries` must hold 1 << lookupBits entries and outlive the table.
    void Build(int32_t* words, size_t size, unsigned lookupBits, Entry* entries);

    bool Describes(const std::vector<int32_t>& table) const
    {
        return words_ == table.data() && size_ == table.size();
    }
    int32_t* Words() const { return words_; }
    size_t Size() const { return size_; }

    // The value GetCode would answer, after consuming the same bits.
    int32_t Decode(LocalBits& bits) const
    {
        const Entry e = entries_[bits.cache & mask_];
        const uint32_t length = e & 31;
        if (length <= bits.bitsLeft) {
            bits.Consume(length);
            return Resolve(bits, e);
        }
        return DecodeAcrossRefill(bits);
    }

private:
    // The common case of a code running past the cached bits, kept inline:
    // GetCode would fetch the next bytes right after the cached bits, so
    // they are fetched now and the old and new bits looked up as one.
    int32_t DecodeAcrossRefill(LocalBits& bits) const
    {
        const uint32_t oldBits = bits.bitsLeft;
        const uint32_t old = bits.cache;
        bits.Consume(oldBits);
        // (Empty and oversized tables never get here: their entries take no bits.)
        if (bits.Refill()) {
            const uint64_t joined = old | static_cast<uint64_t>(bits.cache) << oldBits;
            const Entry e = entries_[joined & mask_];
            const uint32_t length = e & 31;
            if (length - oldBits <= bits.bitsLeft) {
                bits.Consume(length - oldBits);
                return Resolve(bits, e);
            }
        }
        bits.Store();
        const int32_t value = FinishNearRegionEnd(bits.reader, old, oldBits);
        bits.Load();
        return value;
    }
    // The slow paths work on the reader itself, so that the local copy of
    // its state never has its address taken and can stay in registers.
    int32_t WalkOn(LocalBits& bits, size_t index) const
    {
        bits.Store();
        const int32_t value = WalkFromOutOfLine(bits.reader, index);
        bits.Load();
        return value;
    }

    int32_t Resolve(LocalBits& bits, Entry e) const
    {
        const uint32_t kind = (e >> 5) & 3;
        if (kind == kLeaf) {
            return words_[e >> 8];
        }
        if (kind == kOutside) {
            return 0;
        }
        return WalkOn(bits, e >> 8);
    }
    int32_t FinishNearRegionEnd(SmackerCommon::BitReader& reader, uint32_t old, uint32_t oldBits) const;
    int32_t WalkFromOutOfLine(SmackerCommon::BitReader& reader, size_t index) const;
    void Fill(size_t index, unsigned depth, uint32_t code);
    void FillRange(uint32_t code, unsigned depth, Entry entry);

    int32_t* words_ = nullptr;
    size_t size_ = 0;
    Entry* entries_ = nullptr;
    unsigned lookupBits_ = 0;
    uint32_t mask_ = 0;
    // Where nothing but 0 bits leads from the root, and how many it takes.
    size_t zeroPathLeaf_ = 0;
};

// Lookup tables of the four block trees, built with the trees.
struct BlockCodeTables {
    static constexpr unsigned kLookupBits = 12;

    CodeTable monoMap, monoColor, full, type;
    std::vector<CodeTable::Entry> storage[4];

    void Build(SmackerDecoder& decoder);
    bool Describe(SmackerDecoder& decoder) const;
};

}  // namespace reelkit

#endif
