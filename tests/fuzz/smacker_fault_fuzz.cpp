// SPDX-License-Identifier: Zlib
// libFuzzer entry point for decoding over a misbehaving stream: short reads,
// reads that fail after a while, failing seeks and position queries, a size
// that lies. The faults come from the input's hash (FaultsFor).
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reelkit::fuzz::DecodeWithFaults(data, size, reelkit::fuzz::FaultsFor(data, size, 0));
    return 0;
}
