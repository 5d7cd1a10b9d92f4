// reelkit-encode: 8-bit paletted BMP frames (and PCM WAV audio) into a
// Smacker file that decodes back to exactly those pictures and samples.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <SDL.h>

#include "smk_encoder.h"
#include "test_pattern.h"
#include "tool_support.h"

namespace {

const char* kTool = "reelkit-encode";

const char* kUsage =
    "usage: %s -o OUT.smk [--fps RATE] [--smk2|--smk4] [--ring] [--force] [--audio SOUND.wav]... FRAME.bmp...\n"
    "       %s -o OUT.smk --test-pattern [--smk2|--smk4] [--ring] [--force]\n"
    "Frames: 8-bit paletted BMPs of one size, width and height multiples of 4.\n"
    "--fps: frames per second, decimals allowed (29.97, 12.5; default 15); the nearest\n"
    "rate the format can store is used and printed.\n"
    "Audio: PCM WAV, 8-bit unsigned or 16-bit signed, mono or stereo; each --audio is one\n"
    "track (up to 7). Each frame carries the sound of its own time span; sound that\n"
    "runs past the video is cut, sound that ends early is padded with silence.\n"
    "Palette colours are stored with 6 bits per component: other values are rounded to\n"
    "the nearest storable level, with a warning.\n"
    "An existing output file is replaced only if it is a video, or with --force; an\n"
    "input file is never replaced.\n";

void Usage(FILE* to) {
    std::fprintf(to, kUsage, kTool, kTool);
}

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

std::string SystemReason(int error) {
    return std::strerror(error);
}

struct Surface {
    SDL_Surface* s;
    explicit Surface(SDL_Surface* surface) : s(surface) {}
    ~Surface() { SDL_FreeSurface(s); }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
};

// Opens the file the way a reader will, so that a missing or unreadable file
// is reported with the system's reason rather than the loader's.
void CheckReadable(const std::string& path, std::string* firstBytes = nullptr) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw Failure("cannot open " + Quoted(path) + ": " + SystemReason(errno));
    }
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        throw Failure("cannot read " + Quoted(path) + ": it is a folder");
    }
    if (firstBytes != nullptr) {
        char bytes[8] = {};
        const size_t n = std::fread(bytes, 1, sizeof bytes, file);
        firstBytes->assign(bytes, n);
    }
    std::fclose(file);
}

// Loads one frame; rounds its palette to storable levels and says whether
// anything had to be rounded.
void LoadFrame(const std::string& path, smktest::VideoInput& video, bool& rounded) {
    std::string magic;
    CheckReadable(path, &magic);
    if (magic.compare(0, 4, "\x89PNG") == 0) {
        throw Failure(Quoted(path) + " is a PNG picture; frames must be 8-bit paletted BMPs (convert with "
                      "ImageMagick: convert " + path + " -type Palette BMP3:FRAME.bmp)");
    }
    Surface bmp(SDL_LoadBMP(path.c_str()));
    if (bmp.s == nullptr) {
        throw Failure("cannot read " + Quoted(path) + " as a BMP picture: " + SDL_GetError());
    }
    const SDL_PixelFormat* format = bmp.s->format;
    if (format->BitsPerPixel != 8 || format->palette == nullptr) {
        throw Failure(Quoted(path) + ": not an 8-bit paletted BMP (" + std::to_string(format->BitsPerPixel) +
                      " bits per pixel)");
    }
    const uint32_t width = static_cast<uint32_t>(bmp.s->w);
    const uint32_t height = static_cast<uint32_t>(bmp.s->h);
    if (video.frames.empty()) {
        if (width % 4 != 0 || height % 4 != 0 || width == 0 || height == 0) {
            throw Failure(Quoted(path) + ": " + std::to_string(width) + " x " + std::to_string(height) +
                          ": width and height must be non-zero multiples of 4 (the format codes 4x4 blocks)");
        }
        video.width = width;
        video.height = height;
    } else if (width != video.width || height != video.height) {
        throw Failure(Quoted(path) + ": " + std::to_string(width) + " x " + std::to_string(height) +
                      " differs from the first frame's " + std::to_string(video.width) + " x " +
                      std::to_string(video.height));
    }
    smktest::Bytes picture(static_cast<size_t>(width) * height);
    if (SDL_LockSurface(bmp.s) != 0) {
        throw Failure(Quoted(path) + ": " + SDL_GetError());
    }
    const auto* pixels = static_cast<const uint8_t*>(bmp.s->pixels);
    for (uint32_t y = 0; y < height; ++y) {
        std::copy(pixels + static_cast<size_t>(y) * bmp.s->pitch, pixels + static_cast<size_t>(y) * bmp.s->pitch + width,
                  picture.begin() + static_cast<std::ptrdiff_t>(y * width));
    }
    SDL_UnlockSurface(bmp.s);
    smktest::Palette palette{};
    const SDL_Palette* source = format->palette;
    for (int i = 0; i < source->ncolors && i < 256; ++i) {
        const uint8_t components[3] = {source->colors[i].r, source->colors[i].g, source->colors[i].b};
        for (size_t c = 0; c < 3; ++c) {
            palette[3 * i + c] = smktest::NearestPaletteLevel(components[c]);
            rounded = rounded || palette[3 * i + c] != components[c];
        }
    }
    video.frames.push_back(std::move(picture));
    video.palettes.push_back(palette);
}

std::string Seconds(uint64_t sampleFrames, uint32_t sampleRate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(sampleFrames) / sampleRate);
    return text;
}

smktest::AudioTrackInput LoadAudio(const std::string& path, int64_t frameDuration, size_t frameCount) {
    CheckReadable(path);
    SDL_AudioSpec wav;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV(path.c_str(), &wav, &buffer, &length) == nullptr) {
        throw Failure("cannot read " + Quoted(path) + " as a WAV file: " + SDL_GetError());
    }
    const smktest::Bytes pcm(buffer, buffer + length);
    SDL_FreeWAV(buffer);
    smktest::AudioTrackInput track;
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
    if (wav.freq <= 0 || wav.freq > 0xFFFFFF) {
        throw Failure(Quoted(path) + ": sample rate " + std::to_string(wav.freq) + " cannot be stored");
    }
    track.format.channels = wav.channels;
    track.sampleRate = static_cast<uint32_t>(wav.freq);
    smktest::AudioSplit split;
    try {
        split = smktest::SplitAudioByTime(pcm, track.format, track.sampleRate, frameDuration, frameCount, true);
    } catch (const std::invalid_argument&) {
        throw Failure(Quoted(path) + ": too little audio (frame 0 needs more than 4 bytes of it)");
    }
    // Within a frame the difference is rounding; beyond it the user should know.
    if (split.cutSampleFrames > split.samplesPerFrameCeiling || split.paddedSampleFrames > 0) {
        const std::string lengths = Quoted(path) + ": " + Seconds(split.inputSampleFrames, track.sampleRate) +
                                    " of sound for " + Seconds(split.videoSampleFrames, track.sampleRate) +
                                    " of video: ";
        reeltools::Complain(kTool, split.paddedSampleFrames > 0
                                       ? lengths + "padded the end with " +
                                             Seconds(split.paddedSampleFrames, track.sampleRate) + " of silence"
                                       : lengths + "cut the last " + Seconds(split.cutSampleFrames, track.sampleRate));
    }
    track.frames = std::move(split.frames);
    return track;
}

// A rate with as many decimals as it needs, up to four: "15", "14.9993".
std::string RateText(int64_t frameDurationMicroseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", 1e6 / static_cast<double>(frameDurationMicroseconds));
    std::string rate = text;
    rate.erase(rate.find_last_not_of('0') + 1);
    if (rate.back() == '.') {
        rate.pop_back();
    }
    return rate;
}

std::string MillisecondsText(int64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(microseconds) / 1000.0);
    std::string ms = text;
    ms.erase(ms.find_last_not_of('0') + 1);
    if (ms.back() == '.') {
        ms.pop_back();
    }
    return ms + " ms";
}

bool ParseRate(const std::string& text, double& rate) {
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.') || text == ".") {
        return false;
    }
    rate = std::strtod(text.c_str(), nullptr);
    return rate >= 0.1 && rate <= 1000.0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsVideoFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char signature[4] = {};
    const bool complete = std::fread(signature, 1, 4, file) == 4;
    std::fclose(file);
    return complete && (std::memcmp(signature, "SMK2", 4) == 0 || std::memcmp(signature, "SMK4", 4) == 0);
}

// Before any work: the output must go to a folder that exists, must not be
// one of the inputs (the usual slip is `-o frames/*.bmp`, which makes the
// first frame the output), and replaces a file that is not a video only when
// asked.
void CheckOutput(const std::string& output, const std::vector<std::string>& inputs, bool force) {
    const std::string folder = FolderOf(output);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
        throw Failure("cannot write " + Quoted(output) + ": the folder " + Quoted(folder) +
                      (errno == ENOENT ? std::string(" does not exist") : ": " + SystemReason(errno)));
    }
    if (!S_ISDIR(info.st_mode)) {
        throw Failure("cannot write " + Quoted(output) + ": " + Quoted(folder) + " is not a folder");
    }
    if (stat(output.c_str(), &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        throw Failure("cannot write " + Quoted(output) + ": it is a folder; -o wants the name of the video file");
    }
    for (const std::string& input : inputs) {
        struct stat inputInfo {};
        if (stat(input.c_str(), &inputInfo) == 0 && SameFile(info, inputInfo)) {
            throw Failure("refusing to write " + Quoted(output) + ": it is one of the input files");
        }
    }
    if (!force && !IsVideoFile(output)) {
        throw Failure("refusing to replace " + Quoted(output) +
                      ": it exists and is not a video (is the name after -o missing?); give --force to replace it");
    }
}

// Writes beside the target and renames, so that a failed run leaves any
// earlier file of that name as it was.
void WriteFileAtomically(const std::string& path, const smktest::Bytes& bytes) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        throw Failure("cannot write " + Quoted(path) + ": " + SystemReason(errno));
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        throw Failure("cannot write " + Quoted(path) + ": " + SystemReason(error));
    }
}

struct CommandLine {
    std::string output;
    double fps = 15.0;
    std::string fpsText;
    bool testPattern = false;
    bool force = false;
    const char* signatureOption = nullptr;
    smktest::EncoderOptions options;
    std::vector<std::string> audioPaths;
    std::vector<std::string> framePaths;
};

// Answers -1 to go on, else the exit status.
int ParseCommandLine(int argc, char** argv, CommandLine& line) {
    line.options.selfContainedFirstFrame = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if ((arg == "-o" || arg == "--output") && hasValue) {
            if (!line.output.empty()) {
                reeltools::Complain(kTool, "-o given twice (" + line.output + " and " + argv[i + 1] + ")");
                return 2;
            }
            line.output = argv[++i];
        } else if (arg == "--fps" && hasValue) {
            line.fpsText = argv[++i];
            if (!ParseRate(line.fpsText, line.fps)) {
                reeltools::Complain(kTool, "--fps wants a rate from 0.1 to 1000 frames per second (29.97, 12.5, 15), not " +
                                               line.fpsText);
                return 2;
            }
        } else if (arg == "--smk2" || arg == "--smk4") {
            if (line.signatureOption != nullptr && arg != line.signatureOption) {
                reeltools::Complain(kTool, "--smk2 and --smk4 conflict: give one of them");
                return 2;
            }
            line.signatureOption = argv[i];
            line.options.signature = arg == "--smk2" ? smktest::kSignatureSmk2 : smktest::kSignatureSmk4;
        } else if (arg == "--ring") {
            line.options.ringFrame = true;
        } else if (arg == "--force") {
            line.force = true;
        } else if (arg == "--audio" && hasValue) {
            line.audioPaths.push_back(argv[++i]);
        } else if (arg == "--test-pattern") {
            line.testPattern = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            reeltools::PrintVersion(kTool);
            return 0;
        } else if (arg == "--") {
            line.framePaths.insert(line.framePaths.end(), argv + i + 1, argv + argc);
            break;
        } else if (!arg.empty() && arg[0] == '-') {
            const bool wantsValue = arg == "-o" || arg == "--output" || arg == "--fps" || arg == "--audio";
            reeltools::Complain(kTool, (wantsValue ? "missing value after " : "unknown option ") + arg);
            Usage(stderr);
            return 2;
        } else {
            line.framePaths.push_back(arg);
        }
    }
    std::string problem;
    if (line.testPattern && !line.fpsText.empty()) {
        problem = "--test-pattern and --fps conflict: the test pattern has its own rate (12 fps)";
    } else if (line.testPattern && !line.audioPaths.empty()) {
        problem = "--test-pattern and --audio conflict: the test pattern has its own sound";
    } else if (line.testPattern && !line.framePaths.empty()) {
        problem = "--test-pattern and frame files conflict: the test pattern makes its own frames (" +
                  line.framePaths.front() + " given)";
    } else if (line.output.empty()) {
        problem = "no output file: give -o OUT.smk";
    } else if (!line.testPattern && line.framePaths.empty()) {
        problem = "no frames given (or --test-pattern)";
    } else if (line.audioPaths.size() > reeltools::kTrackCount) {
        problem = std::to_string(line.audioPaths.size()) + " --audio tracks; the format holds up to 7";
    }
    if (!problem.empty()) {
        reeltools::Complain(kTool, problem + " (--help shows the usage)");
        return 2;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    const int status = ParseCommandLine(argc, argv, line);
    if (status >= 0) {
        return status;
    }
    smktest::EncoderOptions& options = line.options;
    try {
        std::vector<std::string> inputs = line.framePaths;
        inputs.insert(inputs.end(), line.audioPaths.begin(), line.audioPaths.end());
        CheckOutput(line.output, inputs, line.force);

        smktest::VideoInput video;
        if (line.testPattern) {
            reeltools::TestPattern pattern = reeltools::MakeTestPattern();
            video = std::move(pattern.video);
            options.frameRateCode = pattern.frameRateCode;
        } else {
            const std::optional<int32_t> code = smktest::FrameRateCodeForRate(line.fps);
            if (!code) {
                throw Failure("no frame-rate code comes near " + line.fpsText + " frames per second");
            }
            options.frameRateCode = *code;
            bool rounded = false;
            for (const std::string& path : line.framePaths) {
                LoadFrame(path, video, rounded);
            }
            if (rounded) {
                reeltools::Complain(kTool,
                                    "warning: palette colours rounded to the nearest storable level "
                                    "(6 bits per component)");
            }
            const int64_t duration = smktest::FrameDurationMicroseconds(options.frameRateCode);
            for (size_t k = 0; k < line.audioPaths.size(); ++k) {
                video.tracks[k] = LoadAudio(line.audioPaths[k], duration, video.frames.size());
            }
        }
        const smktest::EncodedVideo encoded = smktest::EncodeVideo(video, options);
        WriteFileAtomically(line.output, encoded.file);
        const int64_t duration = smktest::FrameDurationMicroseconds(options.frameRateCode);
        size_t tracks = 0;
        for (const auto& track : video.tracks) {
            tracks += track ? 1 : 0;
        }
        std::printf("%s: %zu frames of %u x %u at %s fps (%s a frame)%s, %zu audio track(s), %zu bytes\n",
                    line.output.c_str(), video.frames.size(), video.width, video.height, RateText(duration).c_str(),
                    MillisecondsText(duration).c_str(), options.ringFrame ? " + ring frame" : "", tracks,
                    encoded.file.size());
    } catch (const Failure& failure) {
        reeltools::Complain(kTool, failure.what());
        return 1;
    } catch (const std::exception& error) {
        reeltools::Complain(kTool, std::string("cannot encode: ") + error.what());
        return 1;
    }
    return 0;
}
