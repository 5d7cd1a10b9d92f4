// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTKIT_RECORDING_RWOPS_H
#define REELKIT_TESTKIT_RECORDING_RWOPS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <SDL_rwops.h>

namespace reelkit::testkit {

// One callback invocation on a recording stream.
struct RwCall {
    enum class Kind { kRead, kSeek, kSize, kWrite };
    Kind kind;
    // kRead / kWrite: object size, object count asked for, objects handled
    // and bytes delivered.
    size_t size = 0;
    size_t count = 0;
    size_t objects = 0;
    size_t bytes = 0;
    // kSeek: offset, origin (RW_SEEK_SET/CUR/END) and the answer.
    Sint64 offset = 0;
    int whence = 0;
    Sint64 result = 0;
};

// A memory stream whose SDL_RWops records every call. The stream object is
// the record: it belongs to the test and outlives the SDL_RWops, which
// SDL_RWclose frees. Only one SDL_RWops from Open() may be live at a time,
// and it must not be used after the stream object is destroyed.
class RecordingStream {
public:
    explicit RecordingStream(std::vector<uint8_t> data);
    ~RecordingStream();
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    // A fresh SDL_RWops over the data, positioned at byte 0. Closing it
    // (SDL_RWclose) counts a close and frees it.
    SDL_RWops* Open();

    const std::vector<RwCall>& Calls() const { return calls_; }
    std::vector<RwCall> Reads() const;
    std::vector<RwCall> Seeks() const;
    int CloseCount() const { return closeCount_; }
    // Whether an SDL_RWops from Open() has not been closed yet.
    bool IsOpen() const { return live_ != nullptr; }
    int64_t Position() const { return position_; }
    void ClearCalls() { calls_.clear(); }

    // Failure injection: the answer of close, and a cap on the bytes one
    // read may deliver (whole objects only, as SDL's memory streams do).
    void SetCloseResult(int result) { closeResult_ = result; }
    void SetMaxBytesPerRead(size_t bytes) { maxBytesPerRead_ = bytes; }

private:
    static Sint64 SizeCallback(SDL_RWops* context);
    static Sint64 SeekCallback(SDL_RWops* context, Sint64 offset, int whence);
    static size_t ReadCallback(SDL_RWops* context, void* ptr, size_t size, size_t maxnum);
    static size_t WriteCallback(SDL_RWops* context, const void* ptr, size_t size, size_t num);
    static int CloseCallback(SDL_RWops* context);
    static RecordingStream& From(SDL_RWops* context);

    std::vector<uint8_t> data_;
    int64_t position_ = 0;
    std::vector<RwCall> calls_;
    int closeCount_ = 0;
    int closeResult_ = 0;
    size_t maxBytesPerRead_ = SIZE_MAX;
    SDL_RWops* live_ = nullptr;
};

}  // namespace reelkit::testkit

#endif
