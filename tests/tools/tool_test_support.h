// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTS_TOOL_TEST_SUPPORT_H
#define REELKIT_TESTS_TOOL_TEST_SUPPORT_H

// What the tool tests share: running a tool, writing input pictures and
// sound, reading back what the tools wrote.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "file_bytes.h"
#include "smk_encoder.h"
#include "tool_support.h"

namespace reelkit::testkit {

using namespace reelkit::encoder;

namespace fs = std::filesystem;
using reelkit::encoder::Bytes;
using reelkit::encoder::Palette;

const std::string kEncode = REELKIT_ENCODE;
const std::string kDump = REELKIT_DUMP;

struct Outcome {
    int status = -1;
    std::string output;  // standard output and error together, unless RunToolSeparately
    std::string errors;  // standard error, from RunToolSeparately only
};

// Runs a shell command line with standard error joined to standard output.
Outcome RunTool(const std::string& command);
// Runs it with standard error kept apart (written through `stderrPath`).
Outcome RunToolSeparately(const std::string& command, const std::string& stderrPath);
std::string Quote(const std::string& text);

struct Clip {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Bytes> frames;
    std::vector<Palette> palettes;
};

// Frames that give every block kind something to do: a still corner (skips),
// flat areas (solid), two-colour stripes (mono) and noise (full blocks). The
// palette changes on frames 0 and 3 only.
Clip MakeClip(uint32_t width, uint32_t height, uint32_t frameCount);

void SaveBmp(const std::string& path, uint32_t width, uint32_t height, const Bytes& pixels, const Palette& palette);

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes pixels;
    Palette palette{};
};
// Loads a dumped frame, which must be a paletted PNG.
::testing::AssertionResult LoadPng(const std::string& path, Picture& picture);

struct Sound {
    SDL_AudioSpec wav{};
    Bytes pcm;
};
::testing::AssertionResult LoadWav(const std::string& path, Sound& sound);

Bytes NoiseAudio(size_t bytes, uint32_t seed);
Bytes ReadFileBytes(const std::string& path);
// "frame-00012.png", as the dump names frame 12.
std::string FramePngName(size_t frame);

// A fresh folder per test, removed afterwards.
class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/reelkit-tools-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes the clip's frames as BMPs; answers their paths for a command line.
    std::string WriteFrames(const Clip& clip)
    {
        std::string list;
        for (size_t f = 0; f < clip.frames.size(); ++f) {
            const std::string path = Path("frame" + std::to_string(f) + ".bmp");
            SaveBmp(path, clip.width, clip.height, clip.frames[f], clip.palettes[f]);
            list += " " + Quote(path);
        }
        return list;
    }

    std::string WriteWav(const std::string& name, uint32_t rate, unsigned channels, unsigned bits, const Bytes& pcm)
    {
        std::string error;
        EXPECT_TRUE(reelkit::tools::WriteWav(Path(name), rate, channels, bits, pcm, error)) << error;
        return Path(name);
    }

    std::string dir_;
};

}  // namespace reelkit::testkit

#endif
