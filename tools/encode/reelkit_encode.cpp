// SPDX-License-Identifier: Zlib
// reelkit-encode: pictures (and PCM WAV audio) into a Smacker file. Paletted
// frames and the sound come back exactly; true-colour frames are reduced to
// 256 colours first. The frames are read twice (the trees are built from
// counts over the whole video, then the packets written), so memory does not
// grow with their number.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <SDL.h>

#include "frame_source.h"
#include "output_files.h"
#include "smk_encoder.h"
#include "test_pattern.h"
#include "tool_support.h"

namespace {

// Turns a parsed command line into one video file. main fills a CommandLine, has the output path
// checked against the inputs, and lets OpenInputs set up an Inputs object holding the frame
// source, the encoder options and the sound cut into one chunk per frame. Encode then runs
// CountFrames and WritePackets over the same source; the second pass depends on counting being
// finished and the source being rewound. Report prints the result. A refused command line ends
// with status 2, while trouble after that travels as an exception to main and ends with status 1.
const char* kTool = "reelkit-encode";

// This is a printf format, not plain text: each %s takes one of the arguments Usage passes, and a
// literal percent sign must be doubled, so frames/%%04d.png prints as frames/%04d.png. Another %s
// here needs another argument there.
const char* kUsage =
    "usage: %s -o OUT.smk [--fps RATE] [--smk2|--smk4] [--ring] [--dither] [--force] [--audio SOUND.wav]... FRAMES...\n"
    "       %s -o OUT.smk --test-pattern [--smk2|--smk4] [--ring] [--force]\n"
    "FRAMES: PNG or BMP pictures of one size, width and height multiples of 4, given as\n"
    "files, as folders (their .png and .bmp files in natural order: 2 before 10) or as a\n"
    "numbered pattern (frames/%%04d.png, from the first of 0 to 4 that exists).\n"
    "Paletted pictures keep their palette; true-colour ones are reduced to 256 colours,\n"
    "one palette per run of frames it serves well (--dither: dither them).\n"
    "--fps: frames per second, decimals allowed (29.97, 12.5; default 15); the nearest\n"
    "rate the format can store is used and printed.\n"
    "Audio: PCM WAV, 8-bit unsigned or 16-bit signed, mono or stereo; each --audio is one\n"
    "track (up to 7). Each frame carries the sound of its own time span; sound that\n"
    "runs past the video is cut, sound that ends early is padded with silence.\n"
    "Palette colours are stored with 6 bits per component: other values are rounded to\n"
    "the nearest storable level, with a warning.\n"
    "Pictures that use all 65,536 pairs of colours lose one: the rarest pair is written\n"
    "as the nearest pair in colour, with a warning.\n"
    "An existing output file is replaced only if it is a video, or with --force; an\n"
    "input file is never replaced.\n";

void Usage(FILE* to) { std::fprintf(to, kUsage, kTool, kTool); }

// Carries a message that is complete as it stands. main prints it unchanged, whereas other
// standard exceptions get "cannot encode: " put in front.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The cast makes the division a floating-point one: 11025 sample frames at 22050 give "0.500 s",
// not zero. The rate must not be 0, which LoadAudio has checked before it calls this.
std::string Seconds(uint64_t sampleFrames, uint32_t sampleRate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(sampleFrames) / sampleRate);
    return text;
}

// Loads the whole WAV file, refuses what the track format cannot hold, and cuts the sound into one
// chunk for each of frameCount frames. frameDuration is in microseconds and must be the duration
// the video will really use, or sound and picture drift apart.
reelkit::encoder::AudioTrackInput LoadAudio(const std::string& path, int64_t frameDuration, size_t frameCount)
{
    reelkit::tools::CheckReadable(path);
    SDL_AudioSpec wav;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV(path.c_str(), &wav, &buffer, &length) == nullptr) {
        throw Failure("cannot read " + Quoted(path) + " as a WAV file: " + SDL_GetError());
    }
    // The sound is copied out so that SDL's buffer can be freed at once; the checks below throw
    // and would otherwise leak it.
    const reelkit::encoder::Bytes pcm(buffer, buffer + length);
    SDL_FreeWAV(buffer);
    reelkit::encoder::AudioTrackInput track;
    // The test is on the format SDL delivers after loading. The bytes go on to the splitter
    // without conversion, so other sample formats have to be refused here.
    if (wav.format == AUDIO_U8) {
        track.format.bitsPerSample = 8;
    } else if (wav.format == AUDIO_S16LSB) {
        track.format.bitsPerSample = 16;
    } else {
        throw Failure(Quoted(path) + ": only 8-bit unsigned and 16-bit signed integer PCM can be stored");
    }
    if (wav.channels != 1 && wav.channels != 2) {
        throw Failure(Quoted(path) + ": " + std::to_string(wav.channels) +
                      " channels; only mono and stereo can be stored");
    }
    // The rate must fit in 24 bits, at most 16,777,215. SDL's freq is a signed int, so ruling out
    // zero and below also keeps the cast to uint32_t from wrapping.
    if (wav.freq <= 0 || wav.freq > 0xFFFFFF) {
        throw Failure(Quoted(path) + ": sample rate " + std::to_string(wav.freq) + " cannot be stored");
    }
    track.format.channels = wav.channels;
    track.sampleRate = static_cast<uint32_t>(wav.freq);
    reelkit::encoder::AudioSplit split;
    try {
        // An invalid_argument from the split is reworded for the user here; left alone, it would
        // reach main as a general encoding error without the file's name.
        split =
            reelkit::encoder::SplitAudioByTime(pcm, track.format, track.sampleRate, frameDuration, frameCount, true);
    } catch (const std::invalid_argument&) {
        throw Failure(Quoted(path) + ": too little audio (frame 0 needs more than 4 bytes of it)");
    }
    // Within a frame the difference is rounding; beyond it the user should know.
    if (split.cutSampleFrames > split.samplesPerFrameCeiling || split.paddedSampleFrames > 0) {
        // Padding is reported however short it is, a cut only when it is longer than one frame's
        // worth of sound. If both hold, the padding message is the one shown.
        const std::string lengths = Quoted(path) + ": " + Seconds(split.inputSampleFrames, track.sampleRate) +
                                    " of sound for " + Seconds(split.videoSampleFrames, track.sampleRate) +
                                    " of video: ";
        reelkit::tools::Complain(
            kTool,
            split.paddedSampleFrames > 0
                ? lengths + "padded the end with " + Seconds(split.paddedSampleFrames, track.sampleRate) + " of silence"
                : lengths + "cut the last " + Seconds(split.cutSampleFrames, track.sampleRate));
    }
    track.frames = std::move(split.frames);
    return track;
}

// A rate with as many decimals as it needs, up to four: "15", "14.9993".
std::string RateText(int64_t frameDurationMicroseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", 1e6 / static_cast<double>(frameDurationMicroseconds));
    std::string rate = text;
    // Trailing zeros go first, then a point left bare. 80000 microseconds give "12.5000" and so
    // "12.5"; 100000 give "10.0000", then "10.", then "10". The point stops the trimming, so the
    // zero of the 10 survives.
    rate.erase(rate.find_last_not_of('0') + 1);
    if (rate.back() == '.') {
        rate.pop_back();
    }
    return rate;
}

// Trims as RateText does, but from two decimals, which show steps of 10 microseconds: 66670
// becomes "66.67 ms" and 40000 becomes "40 ms".
std::string MillisecondsText(int64_t microseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(microseconds) / 1000.0);
    std::string ms = text;
    ms.erase(ms.find_last_not_of('0') + 1);
    if (ms.back() == '.') {
        ms.pop_back();
    }
    return ms + " ms";
}

// Answers whether the text is a rate from 0.1 to 1000. A number outside that range has already
// been stored in rate when false comes back, so the caller must not use it then.
bool ParseRate(const std::string& text, double& rate)
{
    // strtod would also take signs, exponents, "inf" and leading blanks, and would stop quietly at
    // trailing rubbish, so only digits and a single point get through to it. "29.97", ".5" and
    // "12." pass; "1e3" and "1.2.3" do not. Without a point both searches give npos and compare
    // equal.
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.') || text == ".") {
        return false;
    }
    rate = std::strtod(text.c_str(), nullptr);
    return rate >= 0.1 && rate <= 1000.0;
}

// Before any work, so that a refusal leaves every file as it was. The usual
// slip is `-o frames/*.bmp`, which makes the first frame the output.
void CheckOutput(const std::string& output, const std::vector<std::string>& inputs, bool force)
{
    const std::string problem =
        reelkit::tools::CheckOutputs({{output, reelkit::tools::FileKind::kVideo, "is the name after -o missing?"}},
                                     inputs, "one of the input files", force);
    if (!problem.empty()) {
        throw Failure(problem);
    }
}

// The shared output file, failing by exception as the rest of the encoder does.
class OutputFile {
public:
    // Throws when the file cannot be opened, so an object that exists can be written to.
    explicit OutputFile(const std::string& path) : path_(path)
    {
        std::string error;
        if (!file_.Open(path, error)) {
            throw Failure("cannot write " + Quoted(path_) + ": " + error);
        }
    }

    // Writes at the current end and moves the end on only once the write has succeeded.
    void Append(const reelkit::encoder::Bytes& bytes)
    {
        WriteAt(bytes, size_);
        size_ += bytes.size();
    }
    // Leaves size_ alone, so it is meant for replacing bytes that were appended earlier. Writing
    // past the end through it would make size() too small and let the next Append overwrite those
    // bytes.
    void WriteAt(const reelkit::encoder::Bytes& bytes, uint64_t offset)
    {
        std::string error;
        if (!file_.Write(bytes.data(), bytes.size(), offset, error)) {
            throw Failure("cannot write " + Quoted(path_) + ": " + error);
        }
    }
    void Commit()
    {
        std::string error;
        if (!file_.Commit(error)) {
            throw Failure("cannot write " + Quoted(path_) + ": " + error);
        }
    }
    uint64_t size() const { return size_; }

private:
    std::string path_;
    reelkit::tools::OutputFile file_;
    uint64_t size_ = 0;
};

// A bar on standard error while it is a terminal: two passes over the frames.
class Progress {
public:
    // The total is twice the frame count, so each pass must call Step exactly once per frame; the
    // ring frame gets no step. Videos under 20 frames show no bar, which also keeps a total of
    // zero away from the divisions in Step.
    explicit Progress(size_t frames) : total_(2 * frames), shown_(frames >= 20 && isatty(STDERR_FILENO)) {}
    void Step(const char* what)
    {
        ++done_;
        if (!shown_) {
            return;
        }
        const int width = 40;
        // With 100 frames the total is 200. Step 101, the first of the second pass, fills 101 * 40
        // / 200 = 20 places and shows (101 - 1) % 100 + 1 = 1, that is "1/100". width must not
        // exceed the length of the # string, since %.*s prints no more than is there.
        const int filled = static_cast<int>(done_ * width / total_);
        std::fprintf(stderr, "\r[%.*s%*s] %-8s %zu/%zu", filled, "########################################",
                     width - filled, "", what, (done_ - 1) % (total_ / 2) + 1, total_ / 2);
        if (done_ == total_) {
            std::fputc('\n', stderr);
        }
        std::fflush(stderr);
    }

private:
    size_t total_;
    size_t done_ = 0;
    bool shown_;
};

struct CommandLine {
    std::string output;
    double fps = 15.0;
    // Empty as long as --fps has not been given, which is how Conflict tells an explicit rate from
    // the default of 15. It also keeps the user's own spelling for messages.
    std::string fpsText;
    bool testPattern = false;
    bool force = false;
    bool dither = false;
    // The --smk2 or --smk4 argument last seen, pointing into argv; null while neither has been
    // given, in which case options.signature keeps its own default.
    const char* signatureOption = nullptr;
    reelkit::encoder::EncoderOptions options;
    std::vector<std::string> audioPaths;
    std::vector<std::string> framePaths;
};

// What makes a parsed command line unusable; empty when nothing does.
std::string Conflict(const CommandLine& line)
{
    // The first conflict found is the only one reported, so the order of these tests decides what
    // the user reads when several apply.
    if (line.testPattern && !line.fpsText.empty()) {
        return "--test-pattern and --fps conflict: the test pattern has its own rate (12 fps)";
    }
    if (line.testPattern && !line.audioPaths.empty()) {
        return "--test-pattern and --audio conflict: the test pattern has its own sound";
    }
    if (line.testPattern && line.dither) {
        return "--test-pattern and --dither conflict: the test pattern is paletted already";
    }
    if (line.testPattern && !line.framePaths.empty()) {
        return "--test-pattern and frame files conflict: the test pattern makes its own frames (" +
               line.framePaths.front() + " given)";
    }
    if (line.output.empty()) {
        return "no output file: give -o OUT.smk";
    }
    if (!line.testPattern && line.framePaths.empty()) {
        return "no frames given (or --test-pattern)";
    }
    if (line.audioPaths.size() > reelkit::tools::kTrackCount) {
        return std::to_string(line.audioPaths.size()) + " --audio tracks; the format holds up to 7";
    }
    return "";
}

// The options that can be refused on their own; each answers why, or
// nothing.
std::string TakeOutput(const char* value, CommandLine& line)
{
    // An empty string stands for "not given yet". An empty value after -o therefore passes here
    // and is refused by Conflict as a missing output file.
    if (!line.output.empty()) {
        return "-o given twice (" + line.output + " and " + value + ")";
    }
    line.output = value;
    return "";
}

std::string TakeRate(const char* value, CommandLine& line)
{
    // The text is stored before it is parsed because the refusal quotes it. When --fps is
    // repeated, the last one counts.
    line.fpsText = value;
    if (!ParseRate(line.fpsText, line.fps)) {
        return "--fps wants a rate from 0.1 to 1000 frames per second (29.97, 12.5, 15), not " + line.fpsText;
    }
    return "";
}

std::string TakeSignature(const char* option, CommandLine& line)
{
    // As a std::string it compares by content with the earlier option; two argv pointers would
    // differ even for equal text. Giving the same option twice is accepted.
    const std::string arg = option;
    if (line.signatureOption != nullptr && arg != line.signatureOption) {
        return "--smk2 and --smk4 conflict: give one of them";
    }
    line.signatureOption = option;
    line.options.signature = arg == "--smk2" ? reelkit::encoder::kSignatureSmk2 : reelkit::encoder::kSignatureSmk4;
    return "";
}

// Answers -1 to go on, else the exit status.
int ParseCommandLine(int argc, char** argv, CommandLine& line)
{
    line.options.selfContainedFirstFrame = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // False for the last argument. An option that needs a value then matches none of the
        // branches that take one and falls through to the error branch below. A value is taken as
        // it stands, even with a leading dash: "-o --ring" names the output "--ring".
        const bool hasValue = i + 1 < argc;
        std::string refused;
        if ((arg == "-o" || arg == "--output") && hasValue) {
            refused = TakeOutput(argv[++i], line);
        } else if (arg == "--fps" && hasValue) {
            refused = TakeRate(argv[++i], line);
        } else if (arg == "--smk2" || arg == "--smk4") {
            refused = TakeSignature(argv[i], line);
        } else if (arg == "--ring") {
            line.options.ringFrame = true;
        } else if (arg == "--force") {
            line.force = true;
        } else if (arg == "--dither") {
            line.dither = true;
        } else if (arg == "--audio" && hasValue) {
            line.audioPaths.push_back(argv[++i]);
        } else if (arg == "--test-pattern") {
            line.testPattern = true;
        } else if (arg == "-h" || arg == "--help") {
            // Help and version answer at once, so arguments after them are not looked at and
            // Conflict does not run.
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            reelkit::tools::PrintVersion(kTool);
            return 0;
        } else if (arg == "--") {
            // Everything after "--" is a frame argument, even with a leading dash. If "--" comes
            // last, the range is empty and nothing is added.
            line.framePaths.insert(line.framePaths.end(), argv + i + 1, argv + argc);
            break;
        } else if (!arg.empty() && arg[0] == '-') {
            // The options that take a value get here only when the value is missing, so the name
            // alone selects the message. A lone "-" is reported as unknown, while an empty
            // argument goes on as a frame path.
            const bool wantsValue = arg == "-o" || arg == "--output" || arg == "--fps" || arg == "--audio";
            reelkit::tools::Complain(kTool, (wantsValue ? "missing value after " : "unknown option ") + arg);
            Usage(stderr);
            return 2;
        } else {
            line.framePaths.push_back(arg);
        }
        if (!refused.empty()) {
            reelkit::tools::Complain(kTool, refused);
            return 2;
        }
    }
    // Conflicts can be judged only after the loop, as options may come in any order.
    const std::string problem = Conflict(line);
    if (!problem.empty()) {
        reelkit::tools::Complain(kTool, problem + " (--help shows the usage)");
        return 2;
    }
    return -1;
}

using Tracks = std::array<std::optional<reelkit::encoder::AudioTrackInput>, reelkit::encoder::kTrackCount>;

// The frame files the arguments name, after checking that writing the output
// replaces none of them nor anything else it should not.
std::vector<std::string> CheckedFramePaths(const CommandLine& line)
{
    std::vector<std::string> framePaths;
    if (!line.testPattern) {
        framePaths = reelkit::tools::ExpandFrameArguments(line.framePaths);
    }
    // The comparison uses the expanded list, so an output lying inside a folder given as input is
    // matched against that folder's individual pictures. Sound files count as inputs too.
    std::vector<std::string> inputs = framePaths;
    inputs.insert(inputs.end(), line.audioPaths.begin(), line.audioPaths.end());
    CheckOutput(line.output, inputs, line.force);
    return framePaths;
}

// What the encoding reads: the frames (pictures or the test pattern) and the
// sound, with the options that the frame rate settles. Filled in place, as the
// frame source reads the pattern and writes the notes where they stand.
struct Inputs {
    reelkit::tools::TestPattern pattern;
    reelkit::tools::PictureNotes notes;
    // Declared after pattern and notes, so it is destroyed before them. An Inputs object must stay
    // where it was filled: moving it would leave the source tied to the old object's members.
    std::unique_ptr<reelkit::tools::FrameSource> source;
    reelkit::encoder::EncoderOptions options;
    int64_t frameDuration = 0;
    Tracks tracks;
};

// The steps depend on each other: the rate code gives the frame duration, and the sound can be
// split only once both the duration and the source's frame count are known.
void OpenInputs(const CommandLine& line, const std::vector<std::string>& framePaths, Inputs& in)
{
    in.options = line.options;
    if (line.testPattern) {
        in.pattern = reelkit::tools::MakeTestPattern();
        in.options.frameRateCode = in.pattern.frameRateCode;
        in.source = reelkit::tools::MakeMemorySource(in.pattern.video);
        in.tracks = in.pattern.video.tracks;
    } else {
        const std::optional<int32_t> code = reelkit::encoder::FrameRateCodeForRate(line.fps);
        if (!code) {
            throw Failure("no frame-rate code comes near " + line.fpsText + " frames per second");
        }
        in.options.frameRateCode = *code;
        in.source =
            reelkit::tools::MakePictureSource(framePaths, reelkit::tools::PictureOptions{line.dither}, in.notes);
    }
    // Computed from the code that goes into the file, not from the rate asked for. The sound is
    // thus split by the rate playback will have, even where the nearest code differs a little from
    // --fps.
    in.frameDuration = reelkit::encoder::FrameDurationMicroseconds(in.options.frameRateCode);
    // Tracks are numbered in the order of the --audio options, the first becoming track 0.
    for (size_t k = 0; k < line.audioPaths.size(); ++k) {
        in.tracks[k] = LoadAudio(line.audioPaths[k], in.frameDuration, in.source->Count());
    }
}

// Pass 1: what the trees are built from. Frame 0 is kept for the ring frame,
// which shows it again.
std::unique_ptr<reelkit::encoder::StreamingEncoder> CountFrames(Inputs& in, Progress& progress,
                                                                reelkit::tools::Frame& first)
{
    const size_t frameCount = in.source->Count();
    reelkit::tools::Frame frame;
    std::unique_ptr<reelkit::encoder::StreamingEncoder> encoder;
    for (size_t f = 0; f < frameCount; ++f) {
        in.source->Next(frame);
        // The picture size is known only once a frame has been read, so the encoder is created on
        // frame 0. The code after the loop relies on the source having at least one frame.
        if (f == 0) {
            encoder =
                std::make_unique<reelkit::encoder::StreamingEncoder>(frame.width, frame.height, frameCount, in.options);
            first = frame;
        }
        encoder->CountFrame(frame.indices);
        progress.Step("reading");
    }
    // WritePackets sends frame 0 through the encoder once more as the ring frame, so it has to be
    // counted once more as well, or the counts would not match the packets.
    if (in.options.ringFrame) {
        encoder->CountFrame(first.indices);
    }
    for (size_t k = 0; k < in.tracks.size(); ++k) {
        if (in.tracks[k]) {
            // The encoder is told each track's largest chunk before anything is written; a track
            // without chunks gives 0.
            size_t largest = 0;
            for (const reelkit::encoder::Bytes& chunk : in.tracks[k]->frames) {
                largest = std::max(largest, chunk.size());
            }
            encoder->SetTrack(k, in.tracks[k]->sampleRate, in.tracks[k]->format, static_cast<uint32_t>(largest));
        }
    }
    // Comes after the last CountFrame and SetTrack call and before WritePackets asks for the
    // prologue.
    encoder->FinishCounting();
    return encoder;
}

// Pass 2: the packets, straight to the file. Answers its size.
uint64_t WritePackets(const std::string& output, Inputs& in, reelkit::encoder::StreamingEncoder& encoder,
                      const reelkit::tools::Frame& first, Progress& progress)
{
    // Opened only now, after the whole first pass, so a picture that fails to load in that pass
    // stops the run before the output is opened for writing.
    OutputFile out(output);
    out.Append(encoder.Prologue());
    // CountFrames has read the source to its end; without this, Next would have no frame 0 to
    // give.
    in.source->Rewind();
    reelkit::tools::Frame frame;
    std::array<const reelkit::encoder::Bytes*, reelkit::encoder::kTrackCount> audio{};
    for (size_t f = 0; f < in.source->Count(); ++f) {
        in.source->Next(frame);
        for (size_t k = 0; k < in.tracks.size(); ++k) {
            // Null means that the track has no sound for this frame, either because the track does
            // not exist or because its chunks have run out. The pointers lead into in.tracks,
            // which must stay unchanged while they are in use.
            audio[k] = in.tracks[k] && f < in.tracks[k]->frames.size() ? &in.tracks[k]->frames[f] : nullptr;
        }
        out.Append(encoder.Packet(frame.indices, frame.palette, audio));
        progress.Step("writing");
    }
    if (in.options.ringFrame) {
        // The array still points at the last frame's chunks; left in place, that sound would be
        // written a second time with the ring frame.
        audio.fill(nullptr);
        out.Append(encoder.Packet(first.indices, first.palette, audio));
    }
    // Written over the start of the file, where the prologue was put, once all packets have gone
    // through the encoder. As WriteAt does not move the end, size() still gives the full length
    // afterwards.
    out.WriteAt(encoder.Epilogue(), 0);
    const uint64_t bytes = out.size();
    // The last step, after every write has succeeded; an exception above leaves this function
    // without committing.
    out.Commit();
    return bytes;
}

struct Written {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t bytes = 0;
    size_t approximatedPixelPairs = 0;
};

Written Encode(const std::string& output, Inputs& in)
{
    Progress progress(in.source->Count());
    // Filled by CountFrames, then used for the ring frame's packet and for the reported picture
    // size.
    reelkit::tools::Frame first;
    const std::unique_ptr<reelkit::encoder::StreamingEncoder> encoder = CountFrames(in, progress, first);
    // Asked after the first pass, when every picture has been read once, and outside the frame
    // loops, so the warning appears a single time however many pictures it concerns.
    if (in.notes.paletteRounded) {
        reelkit::tools::Complain(kTool,
                                 "warning: palette colours rounded to the nearest storable level "
                                 "(6 bits per component)");
    }
    Written written;
    written.bytes = WritePackets(output, in, *encoder, first, progress);
    written.width = first.width;
    written.height = first.height;
    // Read after the packets are written, so that the number covers the whole video.
    written.approximatedPixelPairs = encoder->Stats().approximatedPixelPairs;
    return written;
}

void Report(const CommandLine& line, const Inputs& in, const Written& written)
{
    if (written.approximatedPixelPairs > 0) {
        reelkit::tools::Complain(kTool,
                                 "warning: the pictures use all 65,536 pairs of colours, one more than "
                                 "the format can code: the rarest pair was written as the nearest pair "
                                 "in colour (" +
                                     std::to_string(written.approximatedPixelPairs) + " time(s))");
    }
    size_t trackCount = 0;
    for (const auto& track : in.tracks) {
        trackCount += track ? 1 : 0;
    }
    // The frame count leaves out the ring frame, which is only mentioned by name. Rate and
    // duration both come from in.frameDuration and so show what was stored rather than what was
    // asked for. The cast is there because uint64_t is not the same type as unsigned long long on
    // every platform.
    std::printf("%s: %zu frames of %u x %u at %s fps (%s a frame)%s, %zu audio track(s), %llu bytes\n",
                line.output.c_str(), in.source->Count(), written.width, written.height,
                RateText(in.frameDuration).c_str(), MillisecondsText(in.frameDuration).c_str(),
                in.options.ringFrame ? " + ring frame" : "", trackCount,
                static_cast<unsigned long long>(written.bytes));
    if (in.notes.trueColourFrames > 0) {
        std::printf("%zu true-colour frame(s) reduced to 256 colours with %zu palette(s)%s\n",
                    in.notes.trueColourFrames, in.notes.palettes, line.dither ? ", dithered" : "");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    CommandLine line;
    const int status = ParseCommandLine(argc, argv, line);
    if (status >= 0) {
        return status;
    }
    // The order of the handlers matters: InputError and Failure both derive from std::exception,
    // so the general handler has to come last or it would catch them and add its prefix.
    try {
        // Runs before OpenInputs, so an unsuitable output path is refused before any sound is
        // loaded or a picture source is made.
        const std::vector<std::string> framePaths = CheckedFramePaths(line);
        Inputs inputs;
        OpenInputs(line, framePaths, inputs);
        const Written written = Encode(line.output, inputs);
        Report(line, inputs, written);
    } catch (const reelkit::tools::InputError& failure) {
        reelkit::tools::Complain(kTool, failure.what());
        return 1;
    } catch (const Failure& failure) {
        reelkit::tools::Complain(kTool, failure.what());
        return 1;
    } catch (const std::exception& error) {
        reelkit::tools::Complain(kTool, std::string("cannot encode: ") + error.what());
        return 1;
    }
    return 0;
}
