// SPDX-License-Identifier: Zlib
#include "stream/region_reader.h"

#include <algorithm>
#include <cstring>

#include "stream/stream_region.h"

namespace reelkit {

namespace {

// While more of the region may follow, the data of a full window is taken
// to end this far before the window does: loads (8 bytes, starting up to 8
// past the data's end) then stay clear of its last 9 bytes, among which the
// end of the stream may yet cut a 4-byte word, which then reads as zeros.
constexpr size_t kUnloadedTail = 24;

// The region's bytes (from its start) that a word-at-a-time reader fetches
// as 4-byte words: while more than four bytes remain, it takes a word; the
// last one to four bytes come singly.
uint64_t WordBytes(uint32_t size) { return size > 4 ? (uint64_t(size) - 4 + 3) / 4 * 4 : 0; }

// The bytes of `size` that a stream holding `available` bytes from the
// region's start hands a word-at-a-time reader: a word cut short by the end
// of the stream arrives as zeros.
uint64_t BytesAWordReaderSees(uint32_t size, uint64_t available)
{
    if (available >= size) {
        return size;
    }
    return available < WordBytes(size) ? available / 4 * 4 : available;
}

}  // namespace

RegionBuffer::RegionBuffer() : window_(kWindowBytes + kRegionPadding) {}

MemoryBits RegionBuffer::Read(SmackerCommon::FileStream& stream, uint32_t size)
{
    stream_ = &stream;
    size_ = size;
    delivered_ = 0;
    ended_ = false;
    readable_ = size;
    SDL_RWops* ops = stream.rwops;
    const Sint64 here = SDL_RWtell(ops);
    const Sint64 end = SDL_RWsize(ops);
    if (here >= 0 && end >= 0) {
        readable_ = std::min<uint64_t>(readable_, end > here ? uint64_t(end - here) : 0);
    }
    return MemoryBits(Fill(0));
}

WindowView RegionBuffer::Fill(size_t kept)
{
    uint8_t* const bytes = window_.data();
    size_t have = kept;
    // A stream may answer with fewer bytes than asked before its end (a
    // caller's own SDL_RWops, an archive reader): ask again until the window
    // is full or a read brings nothing.
    while (!ended_ && have < kWindowBytes) {
        if (delivered_ >= readable_) {
            ended_ = true;
            break;
        }
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(kWindowBytes - have, readable_ - delivered_));
        const size_t got = SDL_RWread(stream_->rwops, bytes + have, 1, ask);
        if (got == 0) {
            ended_ = true;
            break;
        }
        have += got;
        delivered_ += got;
    }
    ended_ = ended_ || delivered_ >= readable_;

    // The region's offset of the window's first byte.
    const uint64_t first = delivered_ - have;
    const uintptr_t origin = reinterpret_cast<uintptr_t>(bytes) - static_cast<uintptr_t>(first);
    if (!ended_) {
        return WindowView{bytes, origin, bytes + have - kUnloadedTail, this};
    }
    // The region ends in this window. Zeros for a cut word (never loaded
    // yet: it lies in a previous window's unloaded tail or in this one) and
    // for the padding; trailing zeros are left out of the data, so that
    // decoding knows early that only zeros follow.
    const uint64_t seen = std::max(BytesAWordReaderSees(size_, delivered_), first);
    size_t dataEnd = static_cast<size_t>(seen - first);
    std::fill(bytes + dataEnd, bytes + have + kRegionPadding, uint8_t(0));
    while (dataEnd > 0 && bytes[dataEnd - 1] == 0) {
        dataEnd--;
    }
    return WindowView{bytes, origin, bytes + dataEnd, nullptr};
}

WindowView MoveWindow(RegionBuffer& buffer, const uint8_t* next)
{
    uint8_t* const bytes = buffer.window_.data();
    // A window that the region goes on behind is full. Everything before
    // `next` is in the reader's cache already.
    const size_t kept = static_cast<size_t>(bytes + RegionBuffer::kWindowBytes - next);
    std::memmove(bytes, next, kept);
    return buffer.Fill(kept);
}

void RegionBuffer::SetEndOfStream(uint64_t bitsConsumed) const
{
    // As for every read of the stream, the flag tells whether the latest
    // read brought nothing. The reads are those of a word-at-a-time reader
    // of the bits consumed: its first fetch comes before any bit is taken,
    // each further one when a bit beyond the fetched ones is wanted.
    if (size_ == 0) {
        return;
    }
    const uint64_t lastBit = bitsConsumed > 0 ? bitsConsumed - 1 : 0;
    const uint64_t byte = std::min<uint64_t>(lastBit / 8, size_ - 1);
    const uint64_t fetchStart = byte < WordBytes(size_) ? byte / 4 * 4 : byte;
    stream_->endOfStream = ended_ && fetchStart >= delivered_;
}

void RegionBuffer::Finish(uint64_t bitsConsumed)
{
    SetEndOfStream(bitsConsumed);
    SmackerCommon::FileStream& stream = *stream_;
    const uint64_t regionBits = uint64_t(size_) * 8;
    // The word-at-a-time reader counts bits in 32 bits, and passes the
    // region's end over only while it has not counted past it...
    if (static_cast<uint32_t>(bitsConsumed) >= regionBits) {
        return;
    }
    // ...and while it has bytes left to fetch: its last fetch is the
    // region's last byte on its own. (Bits from that byte were consumed, so
    // this reader has read to the region's end or the stream's end too.)
    if (size_ < 2 || bitsConsumed > regionBits - 8) {
        return;
    }
    const uint64_t unread = size_ - delivered_;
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
