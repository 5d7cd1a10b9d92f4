// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTKIT_FAULTY_RWOPS_H
#define REELKIT_TESTKIT_FAULTY_RWOPS_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include <SDL_rwops.h>

namespace reelkit::testkit {

// What a stream does wrong. The default is a well-behaved memory stream
// whose seeks stop at the end, as SDL's own do.
struct StreamFaults {
    static constexpr int64_t kTrueSize = std::numeric_limits<int64_t>::min();
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    // Every n-th read (1-based) delivers about half of what was asked, at
    // least one object, although more is there; 0: none.
    uint32_t shortReadEvery = 0;
    // Read calls after this many deliver nothing.
    uint64_t readsBeforeFailure = kNever;
    // Seek calls (position queries included) after this many fail.
    uint64_t seeksBeforeFailure = kNever;
    // Position queries (a seek by 0 from the current position) fail.
    bool tellFails = false;
    // Seeks beyond the end succeed, as on a file; reads there bring nothing.
    bool seeksPastEnd = false;
    // What the size query answers: the truth, or this.
    int64_t sizeAnswer = kTrueSize;
};

// A memory stream that misbehaves as its faults say. The object is the
// record: it must outlive every use of the SDL_RWops, which SDL_RWclose
// frees (so a use after closing is a use after free, for the sanitizer).
class FaultyStream {
public:
    FaultyStream(const uint8_t* data, size_t size, const StreamFaults& faults);
    FaultyStream(const FaultyStream&) = delete;
    FaultyStream& operator=(const FaultyStream&) = delete;

    // A fresh SDL_RWops at byte 0; only one may be open at a time.
    SDL_RWops* Open();

    int CloseCount() const { return closes_; }
    uint64_t ReadCalls() const { return reads_; }
    uint64_t SeekCalls() const { return seeks_; }
    // The position as the stream itself knows it, whatever its answers say.
    uint64_t Position() const { return position_; }

private:
    static FaultyStream* Of(SDL_RWops* ops);
    static Sint64 SizeOf(SDL_RWops* ops);
    static Sint64 SeekIn(SDL_RWops* ops, Sint64 offset, int whence);
    static size_t ReadFrom(SDL_RWops* ops, void* destination, size_t size, size_t count);
    static size_t WriteTo(SDL_RWops* ops, const void* source, size_t size, size_t count);
    static int CloseIt(SDL_RWops* ops);

    const uint8_t* data_;
    size_t size_;
    StreamFaults faults_;
    uint64_t position_ = 0;
    uint64_t reads_ = 0;
    uint64_t seeks_ = 0;
    int closes_ = 0;
};

}  // namespace reelkit::testkit

#endif
