// SPDX-License-Identifier: Zlib
#ifndef REELKIT_MEMORY_BITS_H
#define REELKIT_MEMORY_BITS_H

// A region in memory, handed out least significant bit first from a 64-bit
// cache. Every bit past the region's data reads as 0, however far a damaged
// file drives the decoder: those bits are counted, not stored.
//
// A region larger than the buffer it is read into arrives a window at a
// time: as the cache nears the window's end, the window moves on through the
// stream (RegionBuffer), so a damaged size word costs no more reading than
// the codes consume.
//
// Decoders keep a MemoryBits as a local whose address is never taken, so
// that it lives in registers across the pixel and sample stores; slow paths
// work on a copy and hand the state back.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <SDL_endian.h>

#include "stream/force_inline.h"

namespace reelkit {

// Zero bytes that must follow a region's data: a refill loads 8 bytes at a
// time and may start up to 8 bytes past the data.
constexpr size_t kRegionPadding = 16;

class RegionBuffer;

// Where a region's bytes stand in memory, as MemoryBits reads them.
struct WindowView {
    const uint8_t* next;  // the first byte not yet loaded
    // The address the region's first byte would have if the whole region
    // lay in memory: positions are counted from it.
    uintptr_t origin;
    // While more of the region is to come, loads stay before the window's
    // last bytes (the end of the stream may yet cut the word they belong
    // to); once the window holds the region's end, the data ends here and
    // kRegionPadding zeros follow.
    const uint8_t* dataEnd;
    RegionBuffer* more;  // null once the window holds the region's end
};

// Keeps the bytes from `next` on and reads on behind them (region_reader.cpp).
[[gnu::cold]] WindowView MoveWindow(RegionBuffer& buffer, const uint8_t* next);

class MemoryBits {
public:
    explicit MemoryBits(const WindowView& view)
        : next_(view.next), origin_(view.origin), dataEnd_(view.dataEnd), more_(view.more)
    {
    }

    // Copied field by field: a block copy would keep a hot loop's reader in
    // memory, where every pixel or sample store makes the compiler reload it.
    MemoryBits(const MemoryBits& o)
        : next_(o.next_),
          origin_(o.origin_),
          dataEnd_(o.dataEnd_),
          more_(o.more_),
          cache_(o.cache_),
          overrun_(o.overrun_),
          count_(o.count_)
    {
    }
    MemoryBits& operator=(const MemoryBits& o)
    {
        next_ = o.next_;
        origin_ = o.origin_;
        dataEnd_ = o.dataEnd_;
        more_ = o.more_;
        cache_ = o.cache_;
        overrun_ = o.overrun_;
        count_ = o.count_;
        return *this;
    }

    // Bits handed out so far.
    uint64_t Position() const { return Offset(next_) * 8 + overrun_ - count_; }
    // From here on only 0 bits follow.
    // (The cache is loaded from the data's end onwards only near that zone.)
    bool InZeroZone() const { return !more_ && next_ >= dataEnd_ && Position() >= Offset(dataEnd_) * 8; }

    // At least 32 bits in the cache afterwards. Forced inline, and Refill
    // with it: a call would take the reader's address and move a hot loop's
    // reader out of its registers into memory.
    REELKIT_FORCE_INLINE void Fill()
    {
        if (count_ < 32) {
            Refill();
        }
    }
    // The bits in the cache, which Peek and Consume may take without a Fill.
    unsigned Cached() const { return count_; }
    uint32_t Peek() const { return static_cast<uint32_t>(cache_); }
    // At most the bits in the cache.
    void Consume(unsigned bits)
    {
        cache_ >>= bits;
        count_ -= bits;
    }
    // The code a lookup entry stands for, whose bits 0-5 count its bits
    // and whose bit 5 is 0: the shift takes the entry itself, as a 64-bit
    // shift masks its count to six bits anyway, and only the count's update
    // masks it (with 31, so that no compiler shares one mask between the
    // two and puts it back on the chain from one lookup to the next).
    void ConsumeEntry(uint32_t entry)
    {
        cache_ >>= entry & 63;
        count_ -= entry & 31;
    }
    uint32_t Bit()
    {
        Fill();
        const uint32_t bit = static_cast<uint32_t>(cache_ & 1);
        Consume(1);
        return bit;
    }
    // Up to 32 bits, the first in bit 0.
    uint32_t Bits(unsigned bits)
    {
        Fill();
        const uint32_t value = static_cast<uint32_t>(cache_ & ((uint64_t(1) << bits) - 1));
        Consume(bits);
        return value;
    }
    // 8 bits right after a Bit(), whose fill left enough for them.
    uint32_t ByteAfterBit()
    {
        const uint32_t value = static_cast<uint32_t>(cache_ & 0xFF);
        Consume(8);
        return value;
    }
    // Any number of bits that are known to be 0 (in the zero zone).
    void SkipZeros(uint64_t bits)
    {
        if (bits <= count_) {
            cache_ = bits >= 64 ? 0 : cache_ >> bits;
            count_ -= static_cast<unsigned>(bits);
            return;
        }
        overrun_ += bits - count_;
        cache_ = 0;
        count_ = 0;
    }

private:
    uint64_t Offset(const uint8_t* at) const { return reinterpret_cast<uintptr_t>(at) - origin_; }

    REELKIT_FORCE_INLINE void Refill()
    {
        const unsigned bytes = (63 - count_) >> 3;
        if (next_ > dataEnd_ + 8) {
            if (!more_) {
                // Past the data and its padding: zeros, counted but not loaded.
                overrun_ += 8 * bytes;
                count_ += 8 * bytes;
                return;
            }
            // Only the view is handed over, so this reader's own address
            // is never taken.
            const WindowView view = MoveWindow(*more_, next_);
            next_ = view.next;
            origin_ = view.origin;
            dataEnd_ = view.dataEnd;
            more_ = view.more;
        }
        uint64_t word;
        std::memcpy(&word, next_, 8);
        word = LittleEndian(word);
        cache_ |= word << count_;
        next_ += bytes;
        count_ += 8 * bytes;
    }
    static uint64_t LittleEndian(uint64_t word) { return SDL_SwapLE64(word); }

    const uint8_t* next_;
    uintptr_t origin_;
    const uint8_t* dataEnd_;
    RegionBuffer* more_;
    uint64_t cache_ = 0;
    uint64_t overrun_ = 0;
    unsigned count_ = 0;
};

}  // namespace reelkit

#endif
