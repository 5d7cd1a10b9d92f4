// SPDX-License-Identifier: Zlib
#ifndef REELKIT_DECODER_HEADER_FLAGS_H
#define REELKIT_DECODER_HEADER_FLAGS_H

#include <cstdint>

namespace reelkit {

// The header's flags word (the ring-frame flag among them) as the latest
// SmackerDecoder::Open on the calling thread read it; 0 when that open
// failed before the word. The decoder's public class only counts the ring
// frame into frameCount, so the playback object asks here right after
// opening instead of reading the header a second time.
uint32_t LastOpenedHeaderFlags();

}  // namespace reelkit

#endif
