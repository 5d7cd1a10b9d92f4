// SPDX-License-Identifier: Zlib
#ifndef REELKIT_BENCH_ALLOCATION_COUNT_H
#define REELKIT_BENCH_ALLOCATION_COUNT_H

#include <atomic>
#include <cstdint>

namespace reelkit::bench {

// Every operator new the process makes, the library's among them: a
// benchmark that links allocation_count.cpp replaces the global allocator.
extern std::atomic<uint64_t> allocations;

}  // namespace reelkit::bench

#endif
