// SPDX-License-Identifier: Zlib
#include "region_reader.h"

#include <algorithm>

#include "stream_region.h"

namespace reelkit {

namespace {

// First size of the buffer, and the step by which it grows while a stream of
// unknown size keeps delivering: a region's claimed size is never allocated
// before the bytes are there.
constexpr size_t kFirstStep = size_t(64) << 10;

// The bytes of `size` that a stream holding `available` bytes from the
// region's start hands a word-at-a-time reader: whole 4-byte words while
// more than four bytes of the region remain, then single bytes. A word cut
// short by the end of the stream arrives as zeros.
uint64_t BytesAWordReaderSees(uint32_t size, uint64_t available)
{
    if (available >= size) {
        return size;
    }
    const uint64_t wordBytes = size > 4 ? (uint64_t(size) - 4 + 3) / 4 * 4 : 0;
    return available < wordBytes ? available / 4 * 4 : available;
}

}  // namespace

Region RegionBuffer::Read(SmackerCommon::FileStream& stream, uint32_t size)
{
    SDL_RWops* ops = stream.rwops;
    uint64_t wanted = size;
    const Sint64 here = SDL_RWtell(ops);
    const Sint64 end = SDL_RWsize(ops);
    if (here >= 0 && end >= 0) {
        wanted = std::min<uint64_t>(wanted, end > here ? uint64_t(end - here) : 0);
    }

    // A stream may answer with fewer bytes than asked before its end (a
    // caller's own SDL_RWops, an archive reader): ask again until the region
    // is complete or a read brings nothing.
    uint64_t got = 0;
    while (got < wanted) {
        if (storage_.size() < got + kRegionPadding + 1) {
            const uint64_t grown = std::max<uint64_t>(storage_.size() * 2, got + kFirstStep);
            storage_.resize(static_cast<size_t>(std::min<uint64_t>(grown, wanted) + kRegionPadding));
        }
        const size_t room = storage_.size() - kRegionPadding - static_cast<size_t>(got);
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(room, wanted - got));
        const size_t n = SDL_RWread(ops, storage_.data() + got, 1, ask);
        if (n == 0) {
            break;
        }
        got += n;
    }
    if (storage_.size() < got + kRegionPadding) {
        storage_.resize(static_cast<size_t>(got + kRegionPadding));
    }
    // Fewer bytes than the region means the stream ended inside it.
    stream.endOfStream = got < size;

    Region region;
    region.bytes = storage_.data();
    region.size = size;
    region.delivered = got;
    size_t dataEnd = static_cast<size_t>(BytesAWordReaderSees(size, got));
    while (dataEnd > 0 && storage_[dataEnd - 1] == 0) {
        dataEnd--;
    }
    region.dataEnd = dataEnd;
    // Zeros where the reader may load past the data: a cut word, and the
    // bytes a previous, longer region left behind.
    std::fill_n(storage_.begin() + static_cast<std::ptrdiff_t>(dataEnd), kRegionPadding, uint8_t(0));
    return region;
}

void FinishReadRegion(SmackerCommon::FileStream& stream, const Region& region, uint64_t bitsConsumed)
{
    const uint64_t regionBits = uint64_t(region.size) * 8;
    // The word-at-a-time reader counts bits in 32 bits, and passes the
    // region's end over only while it has not counted past it...
    if (static_cast<uint32_t>(bitsConsumed) >= regionBits) {
        return;
    }
    // ...and while it has bytes left to fetch: its last fetch is the
    // region's last byte on its own.
    if (region.size < 2 || bitsConsumed > regionBits - 8) {
        return;
    }
    const uint64_t unread = region.size - region.delivered;
    if (unread > 0) {
        SkipForward(stream, unread);
    } else {
        // Everything is read already; the seek it would make lands here.
        const Sint64 here = SDL_RWtell(stream.rwops);
        if (here >= 0) {
            SeekAbsolute(stream, static_cast<uint64_t>(here));
        }
    }
}

}  // namespace reelkit
