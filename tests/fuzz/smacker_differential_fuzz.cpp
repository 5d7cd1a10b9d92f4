// SPDX-License-Identifier: Zlib
// libFuzzer entry point: each input decoded through the lookup tables and
// bit by bit, compared after every call. Build with REELKIT_FUZZ=ON (clang),
// run e.g. smacker_differential_fuzz -max_total_time=90 corpus/ seeds/
#include <cstring>
#include <random>
#include <vector>

#include "differential_harness.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t kHeaderBits = 104 * 8;

bool BitAt(const std::vector<uint8_t>& bytes, size_t bit) { return (bytes[bit / 8] >> (bit % 8)) & 1; }

void SetBit(uint8_t* data, size_t bit, bool value)
{
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    data[bit / 8] = static_cast<uint8_t>(value ? data[bit / 8] | mask : data[bit / 8] & ~mask);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reelkit::fuzz::DecodeBothWays(data, size);
    return 0;
}

// Trees and codes are bit streams that no byte boundary lines up with: a
// node or a leaf more or less is a bit inserted or removed, which byte
// mutations rarely make. So half the mutations insert or delete 1 to 9 bits
// after the header, shifting what follows (the file keeps its size: bits
// fall off the end or zeros come in); the other half are libFuzzer's own.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand rng(seed);
    if (size * 8 <= kHeaderBits || rng() % 2 == 0) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    const size_t bits = size * 8;
    const size_t at = kHeaderBits + rng() % (bits - kHeaderBits);
    const size_t count = 1 + rng() % 9;
    const std::vector<uint8_t> before(data, data + size);
    const bool insert = rng() % 2 == 0;
    const uint32_t inserted = static_cast<uint32_t>(rng());
    for (size_t bit = at; bit < bits; bit++) {
        bool value = false;
        if (insert) {
            value = bit < at + count ? (inserted >> (bit - at)) & 1 : BitAt(before, bit - count);
        } else {
            value = bit + count < bits && BitAt(before, bit + count);
        }
        SetBit(data, bit, value);
    }
    return size;
}
