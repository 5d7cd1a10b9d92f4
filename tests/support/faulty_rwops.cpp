// SPDX-License-Identifier: Zlib
#include "faulty_rwops.h"

#include <algorithm>
#include <cstring>

namespace reelkit::testkit {

// Serves a byte buffer through SDL stream callbacks and injects the configured faults. Open stores
// this object's address in the SDL_RWops and each callback that needs state gets it back through
// Of, so position and call counts live here and can still be read after the stream is closed.
FaultyStream::FaultyStream(const uint8_t* data, size_t size, const StreamFaults& faults)
    : data_(data), size_(size), faults_(faults)
{
}

SDL_RWops* FaultyStream::Open()
{
    SDL_RWops* ops = SDL_AllocRW();
    if (!ops) {
        return nullptr;
    }
    ops->type = SDL_RWOPS_UNKNOWN;
    ops->size = SizeOf;
    ops->seek = SeekIn;
    ops->read = ReadFrom;
    ops->write = WriteTo;
    ops->close = CloseIt;
    ops->hidden.unknown.data1 = this;
    // Only the position restarts; the call counts run on, so the failure limits span all openings.
    position_ = 0;
    return ops;
}

FaultyStream* FaultyStream::Of(SDL_RWops* ops) { return static_cast<FaultyStream*>(ops->hidden.unknown.data1); }

Sint64 FaultyStream::SizeOf(SDL_RWops* ops)
{
    FaultyStream* s = Of(ops);
    if (s->faults_.sizeAnswer != StreamFaults::kTrueSize) {
        return s->faults_.sizeAnswer;
    }
    return static_cast<Sint64>(s->size_);
}

Sint64 FaultyStream::SeekIn(SDL_RWops* ops, Sint64 offset, int whence)
{
    FaultyStream* s = Of(ops);
    // Counted before any check, so failed seeks count too: with a limit of 2, the third call
    // fails.
    s->seeks_++;
    if (s->seeks_ > s->faults_.seeksBeforeFailure) {
        return SDL_SetError("seek failed");
    }
    if (s->faults_.tellFails && offset == 0 && whence == RW_SEEK_CUR) {
        return SDL_SetError("position unknown");
    }
    Sint64 base = 0;
    if (whence == RW_SEEK_CUR) {
        base = static_cast<Sint64>(s->position_);
    } else if (whence == RW_SEEK_END) {
        base = static_cast<Sint64>(s->size_);
    } else if (whence != RW_SEEK_SET) {
        return SDL_SetError("bad origin");
    }
    // Tested before adding: from position 10, an offset of -11 is refused because 10 < 11.
    if (offset < 0 ? base < -offset : offset > INT64_MAX - base) {
        return SDL_SetError("seek out of range");
    }
    uint64_t target = static_cast<uint64_t>(base + offset);
    if (!s->faults_.seeksPastEnd) {
        target = std::min<uint64_t>(target, s->size_);
    }
    s->position_ = target;
    return static_cast<Sint64>(target);
}

size_t FaultyStream::ReadFrom(SDL_RWops* ops, void* destination, size_t size, size_t count)
{
    FaultyStream* s = Of(ops);
    s->reads_++;
    // The position can lie past the end when seeksPastEnd is set; stopping here keeps the
    // subtraction below from wrapping, and a size of 0 from reaching the division.
    if (size == 0 || count == 0 || s->reads_ > s->faults_.readsBeforeFailure || s->position_ >= s->size_) {
        return 0;
    }
    // Whole objects only: with 10 bytes left and size 4, two are delivered and the last 2 bytes
    // stay unread.
    size_t objects = std::min<uint64_t>(count, (s->size_ - s->position_) / size);
    if (s->faults_.shortReadEvery && s->reads_ % s->faults_.shortReadEvery == 0 && objects > 1) {
        objects /= 2;
    }
    std::memcpy(destination, s->data_ + s->position_, objects * size);
    s->position_ += objects * size;
    return objects;
}

size_t FaultyStream::WriteTo(SDL_RWops*, const void*, size_t, size_t)
{
    SDL_SetError("read-only stream");
    return 0;
}

int FaultyStream::CloseIt(SDL_RWops* ops)
{
    Of(ops)->closes_++;
    SDL_FreeRW(ops);
    return 0;
}

}  // namespace reelkit::testkit
