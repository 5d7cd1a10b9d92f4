// SPDX-License-Identifier: Zlib
// The tools with the user's own files and slips: inputs are never
// overwritten, other files only when asked, messages name the file and the
// system's reason, and input the dump cannot use is refused as such.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_files.h"
#include "tool_test_support.h"

namespace {

using namespace reelkit::testkit;

// Snapshot of one folder level, keyed by name. Comparing two of them reveals added, removed and
// changed files alike, whatever order the directory is listed in.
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
    // Taken once all inputs exist and before the first run, so each refused command can be held
    // against the same state.
    const std::map<std::string, Bytes> before = FolderContents(dir_);
    const std::string f0 = Quote(Path("frame0.bmp")), f1 = Quote(Path("frame1.bmp")), f2 = Quote(Path("frame2.bmp"));
    struct Slip {
        std::string arguments;
        std::string message;
    };
    // In the first case the output is an existing picture that is not among the inputs, so only
    // its kind protects it. The others add --force, which must not lift the protection of inputs,
    // whether the name is spelled with an extra /./ or the file is the sound.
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
        // Comparing inside EXPECT_TRUE keeps a failure message to the arguments instead of
        // printing the bytes of every file.
        EXPECT_TRUE(FolderContents(dir_) == before) << slip.arguments << ": the folder changed";
    }

    // A video is replaced without asking; another file only with --force.
    const std::string video = Path("v.smk");
    ASSERT_EQ(RunTool(Quote(kEncode) + " -o " + Quote(video) + " " + f0).status, 0);
    // The target now holds a video from the previous run, and that is enough to let a second run
    // replace it without --force.
    const Outcome replaced = RunTool(Quote(kEncode) + " -o " + Quote(video) + " " + f0 + " " + f1);
    EXPECT_EQ(replaced.status, 0) << replaced.output;
    const std::string notes = Path("notes.txt");
    WriteFileBytes(notes, Bytes{'h', 'i', '\n'});
    const Outcome refused = RunTool(Quote(kEncode) + " -o " + Quote(notes) + " " + f0);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("give --force"), std::string::npos) << refused.output;
    // The exit status alone would not show that the file survived, so its bytes are read again
    // after the refusal.
    EXPECT_EQ(ReadFileBytes(notes), (Bytes{'h', 'i', '\n'}));
    const Outcome forced = RunTool(Quote(kEncode) + " --force -o " + Quote(notes) + " " + f0);
    EXPECT_EQ(forced.status, 0) << forced.output;
    const Bytes written = ReadFileBytes(notes);
    // The length has to be asserted first because the next line builds iterators four bytes into
    // the data.
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "SMK4");
    // Nothing is left behind from writing beside the target.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        // A finished v.smk has no dot after its extension and passes; the search is for names that
        // carry something more behind .smk.
        EXPECT_EQ(entry.path().filename().string().find(".smk."), std::string::npos) << entry.path();
    }
}

TEST_F(ToolsTest, EncoderMessagesNameTheFileAndTheReason)
{
    const Clip clip = MakeClip(8, 8, 1);
    // The returned arguments are appended straight after quoted paths below, so the string must
    // bring its own leading blank.
    const std::string good = WriteFrames(clip);
    // This folder stays empty and serves two cases: as an input without pictures, and as an output
    // name that cannot be written as a file.
    fs::create_directory(Path("folder"));
    // A PNG by its signature, and nothing after it.
    WriteFileBytes(Path("f.png"), Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0});
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::string out = " -o " + Quote(Path("out.smk")) + " ";
    // The messages must contain the full path and, where opening fails, the system's own text for
    // the error. The missing output folder is named by itself, without the file name that was to
    // go into it.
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
        // Trouble with files ends in status 1, unlike the status 2 that bad options give, so
        // scripts can tell the two apart.
        EXPECT_EQ(outcome.status, 1) << c.arguments << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.arguments << ": " << outcome.output;
        // A failed run must not leave a partial or empty output. For the cases that name another
        // output this holds trivially.
        EXPECT_FALSE(fs::exists(Path("out.smk"))) << c.arguments;
    }
}

TEST_F(ToolsTest, ConflictingOptionsAreNamed)
{
    const Clip clip = MakeClip(8, 8, 1);
    const std::string good = WriteFrames(clip);
    const std::string out = " -o " + Quote(Path("out.smk"));
    // Each string in the list has to appear in the output, so a conflict between two options must
    // be reported with both of them.
    struct Case {
        std::string arguments;
        std::vector<std::string> named;
    };
    // Each argument string starts with its own blank, because it is joined directly to the program
    // name. x.wav does not exist, yet status 2 is expected: the conflict has to be noticed before
    // the sound file is opened.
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
        // The usage and version texts are expected to carry the program's file name, so it is
        // taken from the path instead of being spelled out for each tool.
        const std::string name = fs::path(tool).filename().string();
        const Outcome help = RunToolSeparately(Quote(tool) + " --help", Path("stderr.txt"));
        EXPECT_EQ(help.status, 0) << name;
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix: nothing may be printed ahead of the usage line.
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
    // Holds a whole command line and not just arguments, since one case needs a pipe in front of
    // the dump and another a time limit.
    struct Case {
        std::string command;
        std::string message;
    };
    // A shell pipeline ends with the status of its last command, here the dump. timeout passes on
    // its command's status too, but gives 124 when the limit is reached, so a hang fails the check
    // for status 1.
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
        // The refusal has to come before the output folder is made, so a rejected input leaves no
        // empty folder behind.
        EXPECT_FALSE(fs::exists(Path("out"))) << c.command;
    }
    // The last two cases aim an output at the video itself, once under another spelling; comparing
    // once after the loop covers both.
    EXPECT_EQ(ReadFileBytes(smk), video);
}

// Every file under `dir`, by its path below it, with its bytes.
std::map<std::string, Bytes> TreeContents(const std::string& dir)
{
    std::map<std::string, Bytes> contents;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Folders have no bytes to compare and reading a named pipe could block, so only regular
        // files are recorded. A new empty folder therefore does not show up as a difference.
        if (entry.is_regular_file()) {
            contents[fs::relative(entry.path(), dir).string()] = ReadFileBytes(entry.path().string());
        }
    }
    return contents;
}

// Begins like none of the formats the tools write, so it stands for a file that must not be
// replaced unasked.
const Bytes kNotes = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'};

// The shared rule on its own: which existing file each kind of output may
// replace. Files of another of the tools' kinds count as the user's too.
TEST_F(ToolsTest, OnlyAFileOfTheKindBeingWrittenIsReplacedWithoutForce)
{
    using reelkit::tools::FileKind;
    struct Kind {
        FileKind kind;
        Bytes start;
    };
    // Takes the literal as an array and drops only its closing zero. Passing it as a char pointer
    // would end the WAV sample at the first zero byte inside its size field.
    const auto bytes = [](const auto& text) { return Bytes(std::begin(text), std::end(text) - 1); };
    const Kind kinds[] = {
        {FileKind::kVideo, bytes("SMK4 and the rest")},
        {FileKind::kPng, bytes("\x89PNG\r\n\x1a\n and the rest")},
        {FileKind::kGif, bytes("GIF89a and the rest")},
        {FileKind::kY4m, bytes("YUV4MPEG2 W8 H8")},
        {FileKind::kWav, bytes("RIFF\x24\x00\x00\x00WAVEfmt ")},
    };
    WriteFileBytes(Path("notes.txt"), kNotes);
    WriteFileBytes(Path("empty"), Bytes{});
    WriteFileBytes(Path("input"), kNotes);
    for (const Kind& target : kinds) {
        // Pairs each of the five kinds with each existing one: 25 checks, of which only the 5 with
        // matching kinds may pass without force.
        for (const Kind& existing : kinds) {
            WriteFileBytes(Path("existing"), existing.start);
            const std::string problem =
                reelkit::tools::CheckOutputs({{Path("existing"), target.kind, ""}}, {}, "an input", false);
            // Both loops walk the same array by reference, so equal addresses mean the same kind.
            // An empty string from CheckOutputs means that writing may go ahead.
            if (&target == &existing) {
                EXPECT_EQ(problem, "") << static_cast<int>(target.kind);
            } else {
                EXPECT_NE(problem.find("refusing to replace '" + Path("existing") + "': it exists and is not a"),
                          std::string::npos)
                    << problem;
            }
        }
        // An empty file has no recognisable start and so counts as the user's, like the notes. The
        // hint given with the output is expected in brackets within the refusal, and force lifts
        // it for both files.
        for (const char* name : {"notes.txt", "empty"}) {
            const std::string problem =
                reelkit::tools::CheckOutputs({{Path(name), target.kind, "a slip?"}}, {}, "an input", false);
            EXPECT_NE(problem.find("(a slip?); give --force to replace it"), std::string::npos) << problem;
            EXPECT_EQ(reelkit::tools::CheckOutputs({{Path(name), target.kind, ""}}, {}, "an input", true), "");
        }
        // A path where nothing exists needs neither force nor a matching kind.
        EXPECT_EQ(reelkit::tools::CheckOutputs({{Path("new"), target.kind, ""}}, {}, "an input", false), "");
        // An input, also by another name, never.
        ASSERT_EQ(link(Path("input").c_str(), Path("other-name").c_str()), 0);
        // The second name is a hard link to the input, so comparing paths would miss it; the check
        // has to recognise the same file. Force is on here and must make no difference.
        for (const char* name : {"input", "other-name"}) {
            EXPECT_EQ(reelkit::tools::CheckOutputs({{Path(name), target.kind, ""}}, {Path("input")}, "the input", true),
                      "refusing to write '" + Path(name) + "': it is the input");
        }
        // link fails when the new name already exists, so it has to go before the next kind's
        // round creates it again.
        fs::remove(Path("other-name"));
    }
}

// `reelkit-dump --wav notes.txt` and its like: before writing anything the
// dump refuses to replace a file that is not of the kind it writes there,
// until --force is given.
TEST_F(ToolsTest, DumpReplacesOnlyItsOwnKindOfFileUnlessForced)
{
    const Clip clip = MakeClip(8, 8, 3);
    const std::string frames = WriteFrames(clip);
    const std::string smk = Path("c.smk");
    const std::string sound = WriteWav("s.wav", 8000, 1, 8, NoiseAudio(2000, 5));
    ASSERT_EQ(RunTool(Quote(kEncode) + " -o " + Quote(smk) + " --audio " + Quote(sound) + frames).status, 0);
    fs::create_directory(Path("out"));
    struct Case {
        std::string arguments;
        std::string notes;  // the user's file in the way
        std::string kind;   // what the refusal says it is not
        Bytes written;      // how the forced output starts
    };
    const Bytes png = {0x89, 'P', 'N', 'G'};
    // Where a folder is the output, the file in the way is just one of several. frame-00002.png is
    // the last of three frames, so the refusal must be decided for all outputs before the first
    // frame is written.
    const Case cases[] = {
        {"--wav " + Quote(Path("notes.txt")), "notes.txt", "a WAV file", {'R', 'I', 'F', 'F'}},
        {"--gif " + Quote(Path("notes.txt")), "notes.txt", "a GIF", {'G', 'I', 'F', '8'}},
        {"--y4m " + Quote(Path("notes.txt")), "notes.txt", "a YUV4MPEG2 stream", {'Y', 'U', 'V', '4'}},
        {Quote(Path("out")), "out/frame-00002.png", "a PNG picture", png},
        {Quote(Path("out")) + " --frames 1-1", "out/frame-00001.png", "a PNG picture", png},
        {Quote(Path("out")), "out/contact-sheet.png", "a PNG picture", png},
        {Quote(Path("out")), "out/track-0.wav", "a WAV file", {'R', 'I', 'F', 'F'}},
    };
    for (const Case& c : cases) {
        // The forced run of the previous case filled this folder. Clearing it leaves the file
        // placed below as the only obstacle.
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        WriteFileBytes(Path(c.notes), kNotes);
        const std::map<std::string, Bytes> before = TreeContents(dir_);
        const std::string command = Quote(kDump) + " " + Quote(smk) + " " + c.arguments;
        const Outcome refused = RunTool(command);
        EXPECT_EQ(refused.status, 1) << command << ": " << refused.output;
        EXPECT_NE(refused.output.find("refusing to replace '" + Path(c.notes) + "': it exists and is not " + c.kind +
                                      "; give --force to replace it"),
                  std::string::npos)
            << command << ": " << refused.output;
        // Also proves that no other output was written before the refusal, since an extra file
        // would change the map.
        EXPECT_TRUE(TreeContents(dir_) == before) << command << ": files changed";

        const Outcome forced = RunTool(command + " --force");
        EXPECT_EQ(forced.status, 0) << command << ": " << forced.output;
        const Bytes written = ReadFileBytes(Path(c.notes));
        // The comparison after this reads as many bytes from the file as the expected start has,
        // so a shorter file must stop the test first.
        ASSERT_GE(written.size(), c.written.size()) << command;
        EXPECT_TRUE(std::equal(c.written.begin(), c.written.end(), written.begin())) << command;
        // Nothing is left behind from writing beside the targets.
        for (const auto& [name, contents] : TreeContents(dir_)) {
            // Sources and outputs account for .bmp, .smk, .wav and .png, and .txt is the
            // overwritten notes file, which keeps its name whatever it now holds. Any other
            // extension points to a leftover.
            const std::string extension = fs::path(name).extension().string();
            EXPECT_TRUE(extension == ".png" || extension == ".wav" || extension == ".smk" || extension == ".bmp" ||
                        extension == ".txt")
                << command << ": " << name;
        }
    }
}

// What the dump wrote before is replaced without asking; the video it reads
// never, whatever name leads to it; a link is followed, a pipe written into.
TEST_F(ToolsTest, DumpReplacesItsEarlierOutputButNeverItsInput)
{
    const Clip clip = MakeClip(8, 8, 3);
    const std::string smk = Path("c.smk");
    ASSERT_EQ(RunTool(Quote(kEncode) + " -o " + Quote(smk) + WriteFrames(clip)).status, 0);
    const std::string dump = Quote(kDump) + " " + Quote(smk) + " ";
    const std::string outputs =
        Quote(Path("out")) + " --gif " + Quote(Path("a.gif")) + " --y4m " + Quote(Path("a.y4m"));
    // Only frame 0 is dumped first. The second run writes all three frames, so a larger stream
    // afterwards shows that the file was really replaced.
    ASSERT_EQ(RunTool(dump + outputs + " --frames 0-0").status, 0);
    const Bytes firstY4m = ReadFileBytes(Path("a.y4m"));
    // Set between the two runs, so that the second has permissions to preserve which the test
    // chose itself.
    ASSERT_EQ(chmod(Path("a.y4m").c_str(), 0640), 0);
    const Outcome again = RunTool(dump + outputs);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_GT(ReadFileBytes(Path("a.y4m")).size(), firstY4m.size());
    struct stat facts {};
    ASSERT_EQ(stat(Path("a.y4m").c_str(), &facts), 0);
    // The mask strips the file type bits that st_mode also carries, leaving only the permissions.
    EXPECT_EQ(facts.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";

    const Bytes video = ReadFileBytes(smk);
    // The dumped picture makes room for a hard link to the video under the same name, as link
    // cannot replace an existing file. Writing that frame in place would then overwrite the video
    // being read.
    fs::remove(Path("out/frame-00001.png"));
    ASSERT_EQ(link(smk.c_str(), Path("out/frame-00001.png").c_str()), 0);
    struct Case {
        std::string arguments;
        std::string message;
    };
    // In the third case neither b exists yet, so the two spellings must be matched as paths and
    // not as files on disk. In the last, a.gif is named as the output folder although it is a
    // file.
    const Case cases[] = {
        {"--y4m " + Quote(smk) + " --force", "refusing to write '" + smk + "': it is the video being read"},
        {Quote(Path("out")) + " --force",
         "refusing to write '" + Path("out/frame-00001.png") + "': it is the video being read"},
        {"--gif " + Quote(Path("b")) + " --y4m " + Quote(dir_ + "/./b"),
         "cannot write '" + dir_ + "/./b': two of the outputs name it"},
        {"--gif " + Quote(Path("a.gif")) + " " + Quote(Path("a.gif")), "cannot write into '" + Path("a.gif") + "'"},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, and it includes the video under both of its names.
        const std::map<std::string, Bytes> before = TreeContents(dir_);
        const Outcome outcome = RunTool(dump + c.arguments);
        EXPECT_EQ(outcome.status, 1) << c.arguments << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.arguments << ": " << outcome.output;
        EXPECT_TRUE(TreeContents(dir_) == before) << c.arguments << ": files changed";
    }
    EXPECT_EQ(ReadFileBytes(smk), video);

    // Through a link the file it names is replaced and the link stays.
    fs::create_symlink(Path("a.gif"), Path("link.gif"));
    // a.gif still holds all three frames here, as the refused commands changed nothing; the
    // one-frame dump through the link must make it smaller.
    const size_t threeFrames = ReadFileBytes(Path("a.gif")).size();
    EXPECT_EQ(RunTool(dump + "--frames 0-0 --gif " + Quote(Path("link.gif"))).status, 0);
    // Renaming a finished file onto the link's own name would have put a regular file in its
    // place.
    EXPECT_TRUE(fs::is_symlink(Path("link.gif")));
    EXPECT_LT(ReadFileBytes(Path("a.gif")).size(), threeFrames);
    // A named pipe is written into, not replaced by a file.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    // The reader starts in the background because opening a pipe for writing waits for one. The
    // dump's status is saved before wait, which would replace it, and wait lets cat finish so that
    // the copy is complete when it is compared.
    const Outcome piped = RunTool("cat " + Quote(Path("pipe")) + " > " + Quote(Path("from-pipe.y4m")) + " & " + dump +
                                  "--y4m " + Quote(Path("pipe")) + "; status=$?; wait; exit $status");
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_TRUE(fs::is_fifo(Path("pipe")));
    // Both streams hold all three frames, so writing into a pipe must give the same bytes as
    // writing a file.
    EXPECT_EQ(ReadFileBytes(Path("from-pipe.y4m")), ReadFileBytes(Path("a.y4m")));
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
        // Each index entry is 4 bytes, low byte first: the one for frame 4 sits at 104 + 16 = 120.
        // The two lowest bits are not part of the size and are masked off.
        const size_t at = 104 + 4 * f;
        return static_cast<size_t>((file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (file[at + 3] << 24)) &
                                   ~3u);
    };
    // Removes all of packet 5 and half of packet 4 from the end, so frames 0 to 3 keep their full
    // data and frame 4 is the first one damaged.
    size_t tail = packetSize(5) + packetSize(4) / 2;
    const size_t whole = file.size();
    file.resize(whole - tail);
    WriteFileBytes(smk, file);

    const Outcome dumped = RunToolSeparately(Quote(kDump) + " " + Quote(smk) + " " + Quote(Path("out")), Path("e.txt"));
    // Missing data is a warning and not a failure, so the status stays 0 and the facts go to
    // standard error.
    EXPECT_EQ(dumped.status, 0) << dumped.errors;
    // The warning has to give both sizes: the bytes left after the cut and the length the file had
    // when it was complete.
    const std::string facts = "frames 4 to 5 lie past the end of the file (" + std::to_string(whole - tail) + " of " +
                              std::to_string(whole) + " bytes present)";
    EXPECT_NE(dumped.errors.find(facts), std::string::npos) << dumped.errors;
    // The first and the last match fall on the same position when the word is not repeated, so a
    // warning for each missing frame would fail here.
    EXPECT_EQ(dumped.errors.find("truncated"), dumped.errors.rfind("truncated")) << "once: " << dumped.errors;
    // Frames before the cut must come out exactly, pixel for pixel; the damaged ones are not
    // compared.
    for (size_t f = 0; f < 4; ++f) {
        Picture picture;
        ASSERT_TRUE(LoadPng(Path("out/" + FramePngName(f)), picture));
        EXPECT_EQ(picture.pixels, clip.frames[f]) << "frame " << f;
    }
    // Even the last frame, whose packet is gone entirely, gets its picture, so the numbering stays
    // complete.
    EXPECT_TRUE(fs::exists(Path("out/" + FramePngName(5))));
    EXPECT_TRUE(fs::exists(Path("out/contact-sheet.png")));
}

}  // namespace
