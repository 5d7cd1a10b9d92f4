// SPDX-License-Identifier: Zlib
// The tools with the user's own files and slips: inputs are never
// overwritten, other files only when asked, messages name the file and the
// system's reason, and input the dump cannot use is refused as such.

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace {

using namespace reelkit::testkit;

std::map<std::string, Bytes> FolderContents(const std::string& dir)
{
    std::map<std::string, Bytes> contents;
    for (const auto& entry : fs::directory_iterator(dir)) {
        contents[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    }
    return contents;
}

// `reelkit-encode -o frames/*.bmp` makes the first frame the output name.
TEST_F(ToolsTest, EncoderNeverReplacesItsInputsAndOtherFilesOnlyWhenForced)
{
    const Clip clip = MakeClip(8, 8, 4);
    WriteFrames(clip);
    WriteWav("s.wav", 8000, 1, 8, NoiseAudio(8000, 3));
    const std::map<std::string, Bytes> before = FolderContents(dir_);
    const std::string f0 = Quote(Path("frame0.bmp")), f1 = Quote(Path("frame1.bmp")), f2 = Quote(Path("frame2.bmp"));
    struct Slip {
        std::string arguments;
        std::string message;
    };
    const Slip slips[] = {
        {"-o " + f0 + " " + f1 + " " + f2, "exists and is not a video"},
        {"-o " + f1 + " --force " + f0 + " " + f1 + " " + f2, "one of the input files"},
        {"-o " + Quote(dir_ + "/./frame2.bmp") + " --force " + f0 + " " + f2, "one of the input files"},
        {"-o " + Quote(Path("s.wav")) + " --force --audio " + Quote(Path("s.wav")) + " " + f0,
         "one of the input files"},
    };
    for (const Slip& slip : slips) {
        const Outcome outcome = RunTool(Quote(kEncode) + " " + slip.arguments);
        EXPECT_EQ(outcome.status, 1) << slip.arguments << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(slip.message), std::string::npos) << slip.arguments << ": " << outcome.output;
        EXPECT_TRUE(FolderContents(dir_) == before) << slip.arguments << ": the folder changed";
    }

    // A video is replaced without asking; another file only with --force.
    const std::string video = Path("v.smk");
    ASSERT_EQ(RunTool(Quote(kEncode) + " -o " + Quote(video) + " " + f0).status, 0);
    const Outcome replaced = RunTool(Quote(kEncode) + " -o " + Quote(video) + " " + f0 + " " + f1);
    EXPECT_EQ(replaced.status, 0) << replaced.output;
    const std::string notes = Path("notes.txt");
    WriteFileBytes(notes, Bytes{'h', 'i', '\n'});
    const Outcome refused = RunTool(Quote(kEncode) + " -o " + Quote(notes) + " " + f0);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("give --force"), std::string::npos) << refused.output;
    EXPECT_EQ(ReadFileBytes(notes), (Bytes{'h', 'i', '\n'}));
    const Outcome forced = RunTool(Quote(kEncode) + " --force -o " + Quote(notes) + " " + f0);
    EXPECT_EQ(forced.status, 0) << forced.output;
    const Bytes written = ReadFileBytes(notes);
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "SMK4");
    // Nothing is left behind from writing beside the target.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".smk."), std::string::npos) << entry.path();
    }
}

TEST_F(ToolsTest, EncoderMessagesNameTheFileAndTheReason)
{
    const Clip clip = MakeClip(8, 8, 1);
    const std::string good = WriteFrames(clip);
    fs::create_directory(Path("folder"));
    // A PNG by its signature, and nothing after it.
    WriteFileBytes(Path("f.png"), Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0});
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::string out = " -o " + Quote(Path("out.smk")) + " ";
    const Case cases[] = {
        {out + Quote(Path("f-0003.bmp")), "cannot open '" + Path("f-0003.bmp") + "': No such file or directory"},
        {out + "--audio " + Quote(Path("gone.wav")) + good,
         "cannot open '" + Path("gone.wav") + "': No such file or directory"},
        {out + Quote(Path("folder")), "the folder '" + Path("folder") + "' holds no .png or .bmp pictures"},
        {"-o " + Quote(Path("nowhere/out.smk")) + good, "the folder '" + Path("nowhere") + "' does not exist"},
        {"-o " + Quote(Path("folder")) + good, "it is a folder"},
        {out + Quote(Path("f.png")), "cannot read '" + Path("f.png") + "' as a picture"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunTool(Quote(kEncode) + " " + c.arguments);
        EXPECT_EQ(outcome.status, 1) << c.arguments << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.arguments << ": " << outcome.output;
        EXPECT_FALSE(fs::exists(Path("out.smk"))) << c.arguments;
    }
}

TEST_F(ToolsTest, ConflictingOptionsAreNamed)
{
    const Clip clip = MakeClip(8, 8, 1);
    const std::string good = WriteFrames(clip);
    const std::string out = " -o " + Quote(Path("out.smk"));
    struct Case {
        std::string arguments;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {out + " --test-pattern --fps 30", {"--test-pattern", "--fps"}},
        {out + " --test-pattern --audio x.wav", {"--test-pattern", "--audio"}},
        {out + " --test-pattern" + good, {"--test-pattern", "frame"}},
        {out + " --smk2 --smk4" + good, {"--smk2", "--smk4"}},
        {good, {"-o"}},
        {out + " -o " + Quote(Path("other.smk")) + good, {"-o", "twice"}},
        {out + " --fps", {"--fps"}},
        {out + " --frobnicate" + good, {"--frobnicate"}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunTool(Quote(kEncode) + c.arguments);
        EXPECT_EQ(outcome.status, 2) << c.arguments << ": " << outcome.output;
        for (const std::string& name : c.named) {
            EXPECT_NE(outcome.output.find(name), std::string::npos) << c.arguments << ": " << outcome.output;
        }
        EXPECT_FALSE(fs::exists(Path("out.smk"))) << c.arguments;
    }
}

TEST_F(ToolsTest, HelpGoesToStandardOutputAndVersionIsKnown)
{
    for (const std::string& tool : {kEncode, kDump}) {
        const std::string name = fs::path(tool).filename().string();
        const Outcome help = RunToolSeparately(Quote(tool) + " --help", Path("stderr.txt"));
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_EQ(help.output.rfind("usage: " + name, 0), 0u) << name << ": " << help.output;
        EXPECT_EQ(help.errors, "") << name;
        const Outcome version = RunToolSeparately(Quote(tool) + " --version", Path("stderr.txt"));
        EXPECT_EQ(version.status, 0) << name;
        EXPECT_EQ(version.output, name + " (reelkit) " + REELKIT_VERSION + "\n");
    }
}

// Input that is not a seekable file, and outputs that would overwrite the input.
TEST_F(ToolsTest, DumpRefusesUnseekableInputAndOutputsOverItsInput)
{
    const Clip clip = MakeClip(8, 8, 2);
    const std::string frames = WriteFrames(clip);
    const std::string smk = Path("c.smk");
    ASSERT_EQ(RunTool(Quote(kEncode) + " -o " + Quote(smk) + frames).status, 0);
    fs::create_directory(Path("folder"));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    struct Case {
        std::string command;
        std::string message;
    };
    const Case cases[] = {
        {Quote(kDump) + " " + Quote(Path("folder")) + " " + Quote(Path("out")), "is a folder, not a video file"},
        {"cat " + Quote(smk) + " | " + Quote(kDump) + " /dev/stdin " + Quote(Path("out")), "not a regular file"},
        // Nothing ever writes to the named pipe: the dump must refuse it
        // without opening it, or it would wait for a writer forever (the
        // generous limit only turns such a hang into a failure).
        {"timeout 300 " + Quote(kDump) + " " + Quote(Path("fifo")) + " " + Quote(Path("out")), "not a regular file"},
        {Quote(kDump) + " " + Quote(Path("missing.smk")) + " " + Quote(Path("out")),
         Path("missing.smk") + ": cannot open: No such file or directory"},
        {Quote(kDump) + " " + Quote(smk) + " --gif " + Quote(smk), "it is the video being read"},
        {Quote(kDump) + " " + Quote(smk) + " --y4m " + Quote(dir_ + "/./c.smk"), "it is the video being read"},
    };
    const Bytes video = ReadFileBytes(smk);
    for (const Case& c : cases) {
        const Outcome outcome = RunTool(c.command);
        EXPECT_EQ(outcome.status, 1) << c.command << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.command << ": " << outcome.output;
        EXPECT_FALSE(fs::exists(Path("out"))) << c.command;
    }
    EXPECT_EQ(ReadFileBytes(smk), video);
}

// A download that stopped: the frames whose packets are missing decode as
// black, which the dump must not pass off as the video.
TEST_F(ToolsTest, DumpWarnsOnceAboutATruncatedFileAndWritesWhatItCan)
{
    const Clip clip = MakeClip(16, 16, 6);
    const std::string frames = WriteFrames(clip);
    const std::string smk = Path("c.smk");
    ASSERT_EQ(RunTool(Quote(kEncode) + " -o " + Quote(smk) + frames).status, 0);
    Bytes file = ReadFileBytes(smk);
    // Packet sizes from the index (after the 104-byte header); cut inside frame 4.
    auto packetSize = [&](size_t f) {
        const size_t at = 104 + 4 * f;
        return static_cast<size_t>((file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (file[at + 3] << 24)) &
                                   ~3u);
    };
    size_t tail = packetSize(5) + packetSize(4) / 2;
    const size_t whole = file.size();
    file.resize(whole - tail);
    WriteFileBytes(smk, file);

    const Outcome dumped = RunToolSeparately(Quote(kDump) + " " + Quote(smk) + " " + Quote(Path("out")), Path("e.txt"));
    EXPECT_EQ(dumped.status, 0) << dumped.errors;
    const std::string facts = "frames 4 to 5 lie past the end of the file (" + std::to_string(whole - tail) + " of " +
                              std::to_string(whole) + " bytes present)";
    EXPECT_NE(dumped.errors.find(facts), std::string::npos) << dumped.errors;
    EXPECT_EQ(dumped.errors.find("truncated"), dumped.errors.rfind("truncated")) << "once: " << dumped.errors;
    for (size_t f = 0; f < 4; ++f) {
        Picture picture;
        ASSERT_TRUE(LoadPng(Path("out/" + FramePngName(f)), picture));
        EXPECT_EQ(picture.pixels, clip.frames[f]) << "frame " << f;
    }
    EXPECT_TRUE(fs::exists(Path("out/" + FramePngName(5))));
    EXPECT_TRUE(fs::exists(Path("out/contact-sheet.png")));
}

}  // namespace
