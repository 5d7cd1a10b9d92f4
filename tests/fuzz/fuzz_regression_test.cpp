// Replays every input the fuzzer ever crashed on through the same decoding
// the fuzzer drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_harness.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FuzzRegression, EveryKeptInputDecodesCleanly)
{
    size_t replayed = 0;
    {
        for (const auto& entry : fs::directory_iterator(REELKIT_CRASHERS_DIR)) {
            if (!entry.is_regular_file() || entry.path().filename() == "README") {
                continue;
            }
            SCOPED_TRACE(entry.path().string());
            std::vector<uint8_t> bytes = ReadFile(entry.path());
            smkfuzz::DecodeEverything(bytes.data(), bytes.size());
            replayed++;
        }
    }
    EXPECT_GT(replayed, 0u);
}
