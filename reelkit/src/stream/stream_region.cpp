// SPDX-License-Identifier: Zlib
#include "stream/stream_region.h"

namespace reelkit {

namespace {

// Reads and drops up to count bytes, stopping at the first read that brings
// nothing: where a reader of those bytes would leave the stream, found
// without asking it where it stands or how long it is.
void DiscardBytes(SDL_RWops* ops, uint64_t count)
{
    uint8_t scratch[4096];
    while (count > 0) {
        const size_t ask = count < sizeof scratch ? static_cast<size_t>(count) : sizeof scratch;
        const size_t got = SDL_RWread(ops, scratch, 1, ask);
        if (got == 0) {
            return;
        }
        count -= got;
    }
}

}  // namespace

void SeekAbsolute(SmackerCommon::FileStream& stream, uint64_t position)
{
    SDL_RWseek(stream.rwops, static_cast<Sint64>(position), RW_SEEK_SET);
}

void SkipForward(SmackerCommon::FileStream& stream, uint64_t count)
{
    if (count == 0) {
        return;
    }
    SDL_RWops* ops = stream.rwops;
    const Sint64 here = SDL_RWtell(ops);
    const Sint64 size = here >= 0 ? SDL_RWsize(ops) : -1;
    if (here >= 0 && size >= here) {
        const uint64_t wanted = static_cast<uint64_t>(here) + count;
        const uint64_t target = wanted < static_cast<uint64_t>(size) ? wanted : static_cast<uint64_t>(size);
        if (SDL_RWseek(ops, static_cast<Sint64>(target), RW_SEEK_SET) >= 0) {
            return;
        }
    }
    // A stream that cannot tell its position or size, that seeks no more, or
    // whose size lies behind its position (a wrong answer, or a position
    // already past the end, where a read brings nothing at once): reading is
    // the only way to learn how far the bytes go, and it costs no more than
    // the bytes the stream really has.
    DiscardBytes(ops, count);
}

void FinishRegion(SmackerCommon::BitReader& reader)
{
    uint64_t regionBits = static_cast<uint64_t>(reader.sizeInBytes) * 8;
    if (reader.bitPosition >= regionBits) {
        return;
    }
    // Consuming the rest bit by bit would fetch exactly the unread bytes.
    SkipForward(reader.stream, reader.sizeInBytes - reader.bytesRead);
    reader.bytesRead = reader.sizeInBytes;
    reader.bitPosition = static_cast<uint32_t>(regionBits);
    reader.cache = 0;
    reader.bitsLeft = 0;
}

uint32_t PacketPosition(SmackerCommon::FileStream& stream)
{
    const int64_t here = stream.GetPosition();
    if (here < 0 || here > int64_t(0xFFFFFFFF)) {
        return 0xFFFFFFFF;
    }
    return static_cast<uint32_t>(here);
}

}  // namespace reelkit
