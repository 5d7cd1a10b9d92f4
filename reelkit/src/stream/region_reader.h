// SPDX-License-Identifier: Zlib
#ifndef REELKIT_REGION_READER_H
#define REELKIT_REGION_READER_H

// Frame and audio regions are read into a buffer of fixed size that the
// decoder keeps: a region that fits arrives with as few SDL_RWread calls as
// the stream allows, a larger one a window at a time as its bits are
// decoded. Reading and memory follow what decoding uses, not the size a
// damaged or wrapped size word claims.
//
// What the decoder sees is exactly what the word-at-a-time BitReader would
// hand out for a file or memory stream: a 4-byte word that the end of the
// stream cuts short reads as zeros, and everything past the stream's end too.
// The stream is left where that reader leaves it, with the same seeks and
// the same end-of-stream flag.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <reelkit/smacker_common.h>

#include "stream/memory_bits.h"

namespace reelkit {

class RegionBuffer {
public:
    // Large enough that an ordinary frame takes one or two reads, small
    // enough that reading one window too many costs nothing noticeable.
    static constexpr size_t kWindowBytes = size_t(64) << 10;

    RegionBuffer();

    // Starts reading the next `size` bytes of the stream, or what it holds
    // of them; the bits run until Finish.
    MemoryBits Read(SmackerCommon::FileStream& stream, uint32_t size);

    // Leaves the stream at the region's end (or the stream's end if that
    // comes first) after `bitsConsumed` bits were decoded from it.
    void Finish(uint64_t bitsConsumed);

private:
    friend WindowView MoveWindow(RegionBuffer& buffer, const uint8_t* next);

    // Reads behind the `kept` bytes at the start of the window until it is
    // full or the region's bytes run out.
    WindowView Fill(size_t kept);
    void SetEndOfStream(uint64_t bitsConsumed) const;

    std::vector<uint8_t> window_;
    SmackerCommon::FileStream* stream_ = nullptr;
    uint32_t size_ = 0;
    // What a read can bring of the region: its size, or less where the
    // stream tells that it ends first.
    uint64_t readable_ = 0;
    uint64_t delivered_ = 0;
    // No more of the region will come: every byte was read or the stream
    // brought nothing.
    bool ended_ = true;
};

}  // namespace reelkit

#endif
