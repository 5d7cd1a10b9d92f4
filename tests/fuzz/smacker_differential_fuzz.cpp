// SPDX-License-Identifier: Zlib
// libFuzzer entry point: each input decoded through the lookup tables and
// bit by bit, compared after every call. Build with REELKIT_FUZZ=ON (clang),
// run e.g. smacker_differential_fuzz -max_total_time=90 corpus/ seeds/
#include "differential_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reelkit::fuzz::DecodeBothWays(data, size);
    return 0;
}
