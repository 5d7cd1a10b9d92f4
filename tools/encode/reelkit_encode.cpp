// reelkit-encode: 8-bit paletted BMP frames (and PCM WAV audio) into a
// Smacker file that decodes back to exactly those pictures and samples.

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <SDL.h>

#include "smk_encoder.h"
#include "test_pattern.h"
#include "tool_support.h"

namespace {

const char* kTool = "reelkit-encode";

void Usage() {
    std::fprintf(stderr,
                 "usage: %s -o OUT.smk [--fps N] [--smk2|--smk4] [--ring] [--audio SOUND.wav]... FRAME.bmp...\n"
                 "       %s -o OUT.smk --test-pattern [--smk2|--smk4] [--ring]\n"
                 "Frames: 8-bit paletted BMPs of one size, width and height multiples of 4.\n"
                 "Audio: PCM WAV, 8-bit unsigned or 16-bit signed, mono or stereo; each --audio is one\n"
                 "track (up to 7). Palette colours are stored with 6 bits per component: other\n"
                 "values are rounded to the nearest storable level, with a warning.\n",
                 kTool, kTool);
}

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Surface {
    SDL_Surface* s;
    explicit Surface(SDL_Surface* surface) : s(surface) {}
    ~Surface() { SDL_FreeSurface(s); }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
};

// Loads one frame; rounds its palette to storable levels and says whether
// anything had to be rounded.
void LoadFrame(const std::string& path, smktest::VideoInput& video, bool& rounded) {
    Surface bmp(SDL_LoadBMP(path.c_str()));
    if (bmp.s == nullptr) {
        throw Failure(path + ": " + SDL_GetError());
    }
    const SDL_PixelFormat* format = bmp.s->format;
    if (format->BitsPerPixel != 8 || format->palette == nullptr) {
        throw Failure(path + ": not an 8-bit paletted BMP (" + std::to_string(format->BitsPerPixel) +
                      " bits per pixel)");
    }
    const uint32_t width = static_cast<uint32_t>(bmp.s->w);
    const uint32_t height = static_cast<uint32_t>(bmp.s->h);
    if (video.frames.empty()) {
        if (width % 4 != 0 || height % 4 != 0 || width == 0 || height == 0) {
            throw Failure(path + ": " + std::to_string(width) + " x " + std::to_string(height) +
                          ": width and height must be non-zero multiples of 4 (the format codes 4x4 blocks)");
        }
        video.width = width;
        video.height = height;
    } else if (width != video.width || height != video.height) {
        throw Failure(path + ": " + std::to_string(width) + " x " + std::to_string(height) + " differs from the first frame's " +
                      std::to_string(video.width) + " x " + std::to_string(video.height));
    }
    smktest::Bytes picture(static_cast<size_t>(width) * height);
    if (SDL_LockSurface(bmp.s) != 0) {
        throw Failure(path + ": " + SDL_GetError());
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

smktest::AudioTrackInput LoadAudio(const std::string& path, uint32_t framesPerSecond, size_t frameCount) {
    SDL_AudioSpec wav;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV(path.c_str(), &wav, &buffer, &length) == nullptr) {
        throw Failure(path + ": " + SDL_GetError());
    }
    const smktest::Bytes pcm(buffer, buffer + length);
    SDL_FreeWAV(buffer);
    smktest::AudioTrackInput track;
    if (wav.format == AUDIO_U8) {
        track.format.bitsPerSample = 8;
    } else if (wav.format == AUDIO_S16LSB) {
        track.format.bitsPerSample = 16;
    } else {
        throw Failure(path + ": only 8-bit unsigned and 16-bit signed integer PCM can be stored");
    }
    if (wav.channels != 1 && wav.channels != 2) {
        throw Failure(path + ": " + std::to_string(wav.channels) + " channels; only mono and stereo can be stored");
    }
    if (wav.freq <= 0 || wav.freq > 0xFFFFFF) {
        throw Failure(path + ": sample rate " + std::to_string(wav.freq) + " cannot be stored");
    }
    track.format.channels = wav.channels;
    track.sampleRate = static_cast<uint32_t>(wav.freq);
    try {
        track.frames = smktest::SplitAudioIntoFrames(pcm, track.format, track.sampleRate, framesPerSecond, frameCount);
    } catch (const std::invalid_argument&) {
        throw Failure(path + ": too little audio (frame 0 needs more than 4 bytes of it)");
    }
    return track;
}

bool WriteFile(const std::string& path, const smktest::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    unsigned long fps = 15;
    bool fpsGiven = false;
    bool testPattern = false;
    smktest::EncoderOptions options;
    options.selfContainedFirstFrame = true;
    std::vector<std::string> audioPaths;
    std::vector<std::string> framePaths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if ((arg == "-o" || arg == "--output") && hasValue) {
            output = argv[++i];
        } else if (arg == "--fps" && hasValue) {
            if (!reeltools::ParseNumber(argv[++i], 1, 1000, fps)) {
                reeltools::Complain(kTool, std::string("--fps wants a whole number from 1 to 1000, not ") + argv[i]);
                return 2;
            }
            fpsGiven = true;
        } else if (arg == "--smk2") {
            options.signature = smktest::kSignatureSmk2;
        } else if (arg == "--smk4") {
            options.signature = smktest::kSignatureSmk4;
        } else if (arg == "--ring") {
            options.ringFrame = true;
        } else if (arg == "--audio" && hasValue) {
            audioPaths.push_back(argv[++i]);
        } else if (arg == "--test-pattern") {
            testPattern = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            reeltools::Complain(kTool, "unknown option or missing value: " + arg);
            Usage();
            return 2;
        } else {
            framePaths.push_back(arg);
        }
    }
    if (output.empty() || (testPattern == !framePaths.empty()) || audioPaths.size() > reeltools::kTrackCount ||
        (testPattern && (fpsGiven || !audioPaths.empty()))) {
        Usage();
        return 2;
    }

    try {
        smktest::VideoInput video;
        if (testPattern) {
            reeltools::TestPattern pattern = reeltools::MakeTestPattern();
            video = std::move(pattern.video);
            fps = pattern.framesPerSecond;
        } else {
            bool rounded = false;
            for (const std::string& path : framePaths) {
                LoadFrame(path, video, rounded);
            }
            if (rounded) {
                reeltools::Complain(kTool,
                                    "warning: palette colours rounded to the nearest storable level "
                                    "(6 bits per component)");
            }
            for (size_t k = 0; k < audioPaths.size(); ++k) {
                video.tracks[k] = LoadAudio(audioPaths[k], static_cast<uint32_t>(fps), video.frames.size());
            }
        }
        const std::optional<int32_t> code = smktest::FrameRateCodeFor(static_cast<uint32_t>(fps));
        if (!code) {
            throw Failure("no frame-rate code gives exactly " + std::to_string(fps) + " frames per second");
        }
        options.frameRateCode = *code;
        const smktest::EncodedVideo encoded = smktest::EncodeVideo(video, options);
        if (!WriteFile(output, encoded.file)) {
            throw Failure(output + ": cannot write");
        }
        std::printf("%s: %zu frames of %u x %u at %lu fps%s, %zu audio track(s), %zu bytes\n", output.c_str(),
                    video.frames.size(), video.width, video.height, fps, options.ringFrame ? " + ring frame" : "",
                    testPattern ? size_t{1} : audioPaths.size(), encoded.file.size());
    } catch (const Failure& failure) {
        reeltools::Complain(kTool, failure.what());
        return 1;
    } catch (const std::exception& error) {
        reeltools::Complain(kTool, std::string("cannot encode: ") + error.what());
        return 1;
    }
    return 0;
}
