// SPDX-License-Identifier: Zlib
// libFuzzer entry point: build with REELKIT_FUZZ=ON (clang), run e.g.
//   smacker_fuzz -max_total_time=120 -timeout=1 corpus/ seeds/
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reelkit::fuzz::DecodeEverything(data, size);
    return 0;
}
