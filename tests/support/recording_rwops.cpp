// SPDX-License-Identifier: Zlib
#include "recording_rwops.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace reelkit::testkit {

// Backs an SDL_RWops with a byte vector by installing five static callbacks and storing the stream
// object's address in the ops, so that each callback finds its object again through From(). The
// callbacks share the position and the call log: size, seek, read and write append one record
// each, while close only raises a counter. Open() can be repeated once the earlier SDL_RWops is
// closed; the log and the close count carry over, the position does not.
RecordingStream::RecordingStream(std::vector<uint8_t> data) : data_(std::move(data)) {}

RecordingStream::~RecordingStream()
{
    // A stream still open here would point at freed memory; free the
    // SDL_RWops so that leak checkers point at the test, not at SDL.
    if (live_) {
        SDL_FreeRW(live_);
    }
}

SDL_RWops* RecordingStream::Open()
{
    // Two live SDL_RWops would move one shared position, so a second open is refused.
    if (live_) {
        throw std::logic_error("RecordingStream::Open: previous SDL_RWops still open");
    }
    SDL_RWops* ops = SDL_AllocRW();
    if (!ops) {
        throw std::bad_alloc();
    }
    ops->size = &SizeCallback;
    ops->seek = &SeekCallback;
    ops->read = &ReadCallback;
    ops->write = &WriteCallback;
    ops->close = &CloseCallback;
    ops->type = SDL_RWOPS_UNKNOWN;
    ops->hidden.unknown.data1 = this;
    ops->hidden.unknown.data2 = nullptr;
    position_ = 0;
    live_ = ops;
    return ops;
}

std::vector<RwCall> RecordingStream::Reads() const
{
    std::vector<RwCall> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [](const RwCall& call) { return call.kind == RwCall::Kind::kRead; });
    return out;
}

std::vector<RwCall> RecordingStream::Seeks() const
{
    std::vector<RwCall> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [](const RwCall& call) { return call.kind == RwCall::Kind::kSeek; });
    return out;
}

RecordingStream& RecordingStream::From(SDL_RWops* context)
{
    return *static_cast<RecordingStream*>(context->hidden.unknown.data1);
}

Sint64 RecordingStream::SizeCallback(SDL_RWops* context)
{
    RecordingStream& self = From(context);
    RwCall call{RwCall::Kind::kSize};
    call.result = static_cast<Sint64>(self.data_.size());
    self.calls_.push_back(call);
    return call.result;
}

Sint64 RecordingStream::SeekCallback(SDL_RWops* context, Sint64 offset, int whence)
{
    RecordingStream& self = From(context);
    RwCall call{RwCall::Kind::kSeek};
    call.offset = offset;
    call.whence = whence;
    Sint64 base = 0;
    switch (whence) {
    case RW_SEEK_SET: base = 0; break;
    case RW_SEEK_CUR: base = self.position_; break;
    case RW_SEEK_END: base = static_cast<Sint64>(self.data_.size()); break;
    default:
        // SDL_SetError returns -1, so the refused seek is logged with that result and the position
        // stays as it was.
        call.result = SDL_SetError("RecordingStream: unknown seek origin");
        self.calls_.push_back(call);
        return call.result;
    }
    const Sint64 target = base + offset;
    if (target < 0) {
        call.result = SDL_SetError("RecordingStream: seek before the start");
    } else {
        // Like SDL's memory streams, a seek past the end stops at the end.
        self.position_ = std::min<Sint64>(target, static_cast<Sint64>(self.data_.size()));
        call.result = self.position_;
    }
    self.calls_.push_back(call);
    return call.result;
}

size_t RecordingStream::ReadCallback(SDL_RWops* context, void* ptr, size_t size, size_t maxnum)
{
    RecordingStream& self = From(context);
    RwCall call{RwCall::Kind::kRead};
    call.size = size;
    call.count = maxnum;
    // An object size of 0 would divide by zero below; such a read is logged with zero objects
    // instead.
    if (size != 0) {
        // Seeks clamp to the data and reads advance only by what they deliver, so the position
        // never passes the end and this subtraction cannot wrap.
        const size_t available = self.data_.size() - static_cast<size_t>(self.position_);
        const size_t deliverable = std::min(available, self.maxBytesPerRead_);
        // The division drops a partial object: with 5 bytes left and a cap of 3, size 4 gives 3 /
        // 4 = 0 objects and the position does not move.
        call.objects = std::min(maxnum, deliverable / size);
        call.bytes = call.objects * size;
        if (call.bytes != 0) {
            std::memcpy(ptr, self.data_.data() + self.position_, call.bytes);
        }
        self.position_ += static_cast<int64_t>(call.bytes);
    }
    self.calls_.push_back(call);
    return call.objects;
}

size_t RecordingStream::WriteCallback(SDL_RWops* context, const void*, size_t size, size_t num)
{
    RecordingStream& self = From(context);
    RwCall call{RwCall::Kind::kWrite};
    call.size = size;
    call.count = num;
    self.calls_.push_back(call);
    SDL_SetError("RecordingStream: read-only");
    return 0;
}

int RecordingStream::CloseCallback(SDL_RWops* context)
{
    RecordingStream& self = From(context);
    ++self.closeCount_;
    // Forgetting the pointer before the free keeps the destructor from freeing it again and lets
    // Open() succeed afterwards.
    if (self.live_ == context) {
        self.live_ = nullptr;
    }
    SDL_FreeRW(context);
    // An injected failure changes only this answer; the SDL_RWops is gone either way.
    return self.closeResult_;
}

}  // namespace reelkit::testkit
