// SPDX-License-Identifier: Zlib
#ifndef REELKIT_STREAM_REGION_H
#define REELKIT_STREAM_REGION_H

#include <cstdint>

#include <reelkit/smacker_common.h>

namespace reelkit {

// Absolute seek that also reaches offsets beyond 2 GiB.
void SeekAbsolute(SmackerCommon::FileStream& stream, uint64_t position);

// Moves the stream forward by count bytes, but never past the end of the
// stream: the place a read of that many bytes would leave it. Seeks where the
// stream's position and size allow; otherwise reads and drops the bytes.
void SkipForward(SmackerCommon::FileStream& stream, uint64_t count);

// Leaves the stream at the end of the reader's region (or at the end of the
// stream if that comes first), as consuming every unread bit of the region
// would, without walking a huge region bit by bit. Does nothing when decoding
// has already read past the region.
void FinishRegion(SmackerCommon::BitReader& reader);

// The stream's position as the 32-bit offset the decoder keeps for packets.
// A position it cannot hold (unknown, or 4 GiB and beyond) becomes
// 0xFFFFFFFF rather than wrapping to the start of the file: past the end of
// any file the decoder handles, so whatever is read there comes back as zeros.
uint32_t PacketPosition(SmackerCommon::FileStream& stream);

}  // namespace reelkit

#endif
