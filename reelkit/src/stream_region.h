#ifndef REELKIT_STREAM_REGION_H
#define REELKIT_STREAM_REGION_H

#include <cstdint>

#include <reelkit/smacker_common.h>

namespace reelkit {

// Absolute seek that also reaches offsets beyond 2 GiB.
void SeekAbsolute(SmackerCommon::FileStream& stream, uint64_t position);

// Moves the stream forward by count bytes, but never past the end of the
// stream: the place a read of that many bytes would leave it.
void SkipForward(SmackerCommon::FileStream& stream, uint64_t count);

// Leaves the stream at the end of the reader's region (or at the end of the
// stream if that comes first), as consuming every unread bit of the region
// would, without walking a huge region bit by bit. Does nothing when decoding
// has already read past the region.
void FinishRegion(SmackerCommon::BitReader& reader);

}  // namespace reelkit

#endif
