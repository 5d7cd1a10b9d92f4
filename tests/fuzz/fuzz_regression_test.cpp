// SPDX-License-Identifier: Zlib
// Replays every input the fuzzers ever saved (crashers/) and the hand-made
// hostile files (hostile/, hostile-small/) through the decoding the fuzzers
// drive: over a plain memory stream, over streams that misbehave, with the
// checks of the fault target after every call, and through both decoding
// paths side by side. One test per file and check, without a time limit of
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "differential_harness.h"
#include "fuzz_harness.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> KeptInputs()
{
    std::vector<std::string> paths;
    for (const char* dir : {REELKIT_CRASHERS_DIR, REELKIT_HOSTILE_DIR, REELKIT_HOSTILE_SMALL_DIR}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file() && entry.path().filename() != "README") {
                paths.push_back(entry.path().string());
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Faults that every kept input meets besides its own hashed ones: each kind
// alone, at places where a decoder is most likely to trip over it.
std::vector<reelkit::testkit::StreamFaults> FixedFaults(size_t size)
{
    std::vector<reelkit::testkit::StreamFaults> plans;
    auto add = [&plans](auto change) {
        reelkit::testkit::StreamFaults f;
        change(f);
        plans.push_back(f);
    };
    add([](reelkit::testkit::StreamFaults& f) { f.shortReadEvery = 2; });
    add([](reelkit::testkit::StreamFaults& f) {
        f.shortReadEvery = 3;
        f.seeksPastEnd = true;
    });
    for (uint64_t n : {0, 1, 5, 30, 200}) {
        add([n](reelkit::testkit::StreamFaults& f) { f.readsBeforeFailure = n; });
    }
    for (uint64_t n : {0, 2, 10}) {
        add([n](reelkit::testkit::StreamFaults& f) { f.seeksBeforeFailure = n; });
    }
    add([](reelkit::testkit::StreamFaults& f) { f.tellFails = true; });
    for (int64_t lie : {int64_t(-1), int64_t(0), static_cast<int64_t>(size / 2), int64_t(1) << 40}) {
        add([lie](reelkit::testkit::StreamFaults& f) {
            f.sizeAnswer = lie;
            f.seeksPastEnd = true;
        });
    }
    return plans;
}

class KeptInput : public ::testing::TestWithParam<std::string> {};

TEST_P(KeptInput, DecodesCleanlyOverPlainAndFaultyStreams)
{
    const std::vector<uint8_t> bytes = ReadFile(GetParam());
    reelkit::fuzz::DecodeEverything(bytes.data(), bytes.size());
    // Variant 0 is what the fault fuzzer itself used on this input.
    for (uint32_t variant = 0; variant < 4; variant++) {
        reelkit::fuzz::DecodeWithFaults(bytes.data(), bytes.size(),
                                        reelkit::fuzz::FaultsFor(bytes.data(), bytes.size(), variant));
    }
    for (const reelkit::testkit::StreamFaults& faults : FixedFaults(bytes.size())) {
        reelkit::fuzz::DecodeWithFaults(bytes.data(), bytes.size(), faults);
    }
}

// What the differential fuzzer checks: both decoding paths give the same
// answers and state after every call.
TEST_P(KeptInput, DecodesTheSameThroughTablesAndBitByBit)
{
    const std::vector<uint8_t> bytes = ReadFile(GetParam());
    reelkit::fuzz::DecodeBothWays(bytes.data(), bytes.size());
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info)
{
    const fs::path path(info.param);
    std::string name = path.parent_path().filename().string() + "_" + path.filename().string();
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInput, ::testing::ValuesIn(KeptInputs()), TestName);

}  // namespace
