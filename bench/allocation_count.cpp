// SPDX-License-Identifier: Zlib
#include "allocation_count.h"

#include <cstdlib>
#include <new>

std::atomic<uint64_t> reelkit::bench::allocations{0};

// GCC takes the free() of memory from a replaced operator new for a
// mismatch; both sides here use malloc and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    reelkit::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
