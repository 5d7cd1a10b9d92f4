/*
 * Turns skips into absolute seeks clamped to the stream's size, so that leaving a bit reader's
 * region takes one seek over its unfetched bytes, after which the reader's counters are set to
 * match.
 */
#include "stream_region.h"

namespace reelkit {

void SeekAbsolute(SmackerCommon::FileStream& stream, uint64_t position)
{
    SDL_RWseek(stream.rwops, static_cast<Sint64>(position), RW_SEEK_SET);
}

void SkipForward(SmackerCommon::FileStream& stream, uint64_t count)
{
    if (count == 0) {
        return;
    }
    Sint64 here = SDL_RWtell(stream.rwops);
    if (here < 0) {
        return;
    }
    uint64_t target = static_cast<uint64_t>(here) + count;
    Sint64 size = SDL_RWsize(stream.rwops);
    if (size >= 0 && target > static_cast<uint64_t>(size)) {
        // A position already past the end stays put, so the clamp never moves backwards: with 100
        // bytes, skipping 20 from 90 stops at 100, from 120 stays at 120.
        target = static_cast<uint64_t>(size) > static_cast<uint64_t>(here) ? static_cast<uint64_t>(size)
                                                                           : static_cast<uint64_t>(here);
    }
    SeekAbsolute(stream, target);
}

void FinishRegion(SmackerCommon::BitReader& reader)
{
    uint64_t regionBits = static_cast<uint64_t>(reader.sizeInBytes) * 8;
    if (reader.bitPosition >= regionBits) {
        return;
    }
    // Consuming the rest bit by bit would fetch exactly the unread bytes.
    SkipForward(reader.stream, reader.sizeInBytes - reader.bytesRead);
    // Must follow the skip, whose length comes from the old bytesRead.
    reader.bytesRead = reader.sizeInBytes;
    reader.bitPosition = static_cast<uint32_t>(regionBits);
    // Bits still cached belong to bytes already fetched, so they are dropped without adding to the
    // skip.
    reader.cache = 0;
    reader.bitsLeft = 0;
}

}  // namespace reelkit
