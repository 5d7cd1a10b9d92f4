// reelkit-dump FILE.smk OUTDIR [--frames A-B]: every frame as a paletted PNG,
// a contact sheet of evenly spaced frames, and each audio track as a WAV.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>

#include "tool_support.h"

namespace {

const char* kTool = "reelkit-dump";

// Contact sheet: up to 16 frames, 4 to a row, each tile at most 160 pixels
// wide, on a dark ground with a 4-pixel gap.
constexpr uint32_t kSheetTiles = 16;
constexpr uint32_t kSheetColumns = 4;
constexpr uint32_t kTileMaxWidth = 160;
constexpr int kGap = 4;

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: %s FILE.smk OUTDIR [--frames A-B]\n"
                 "Writes every frame as a paletted PNG (frame-NNNNN.png), a contact sheet of up to\n"
                 "16 evenly spaced frames (contact-sheet.png) and each audio track as a WAV\n"
                 "(track-K.wav). --frames dumps only frames A to B and their sound.\n",
                 kTool);
}

struct SurfaceOwner {
    SDL_Surface* s;
    explicit SurfaceOwner(SDL_Surface* surface) : s(surface) {}
    ~SurfaceOwner() { SDL_FreeSurface(s); }
    SurfaceOwner(const SurfaceOwner&) = delete;
    SurfaceOwner& operator=(const SurfaceOwner&) = delete;
};

std::string FramePath(const std::string& dir, uint32_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05u.png", frame);
    return dir + name;
}

// Which of `count` frames (numbered from `first`) the contact sheet shows.
std::vector<uint32_t> SheetFrames(uint32_t first, uint32_t count) {
    std::vector<uint32_t> chosen;
    const uint32_t tiles = std::min(count, kSheetTiles);
    for (uint32_t i = 0; i < tiles; ++i) {
        chosen.push_back(first + (tiles == 1 ? 0 : static_cast<uint32_t>(uint64_t(i) * (count - 1) / (tiles - 1))));
    }
    return chosen;
}

class Progress {
public:
    explicit Progress(uint32_t total) : total_(total), shown_(total >= 50 && isatty(STDERR_FILENO)) {}
    void Update(uint32_t done) {
        if (!shown_) {
            return;
        }
        const int width = 40;
        const int filled = static_cast<int>(uint64_t(done) * width / total_);
        std::fprintf(stderr, "\r[%.*s%*s] %u/%u frames", filled, "########################################",
                     width - filled, "", done, total_);
        if (done == total_) {
            std::fputc('\n', stderr);
        }
        std::fflush(stderr);
    }

private:
    uint32_t total_;
    bool shown_;
};

int Run(const std::string& path, const std::string& outDir, bool rangeGiven, unsigned long first, unsigned long last) {
    std::string error;
    std::unique_ptr<reeltools::Video> video = reeltools::Video::Open(path, error);
    if (!video) {
        reeltools::Complain(kTool, path + ": " + error);
        return 1;
    }
    if (video->frames == 0) {
        reeltools::Complain(kTool, path + ": the video has no frames");
        return 1;
    }
    // The library decodes what is missing as black and silence; the frames
    // are still written, but not passed off as the video.
    if (video->truncation.truncated) {
        reeltools::Complain(kTool, "warning: " + path + ": " + video->truncation.Describe() +
                                       "; those frames are written as the library decodes them (black, silent)");
    }
    if (!rangeGiven) {
        first = 0;
        last = video->frames - 1;
    } else if (last >= video->frames) {
        reeltools::Complain(kTool, "--frames " + std::to_string(first) + "-" + std::to_string(last) +
                                       ": the video has frames 0-" + std::to_string(video->frames - 1));
        return 2;
    }
    if (mkdir(outDir.c_str(), 0755) != 0 && errno != EEXIST) {
        reeltools::Complain(kTool, outDir + ": " + std::strerror(errno));
        return 1;
    }

    const uint32_t width = video->width;
    const uint32_t height = video->height;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    uint8_t palette[768] = {};
    // The frame as the decoder hands it over, seen as a paletted surface.
    SurfaceOwner frame(SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), static_cast<int>(width), static_cast<int>(height), 8,
                                                          static_cast<int>(width), SDL_PIXELFORMAT_INDEX8));
    const uint32_t count = static_cast<uint32_t>(last - first + 1);
    const std::vector<uint32_t> sheetFrames = SheetFrames(static_cast<uint32_t>(first), count);
    const uint32_t tiles = static_cast<uint32_t>(sheetFrames.size());
    const int tileW = static_cast<int>(std::min(width, kTileMaxWidth));
    const int tileH = static_cast<int>(std::max<uint64_t>(1, uint64_t(height) * tileW / std::max(width, 1u)));
    const int columns = static_cast<int>(std::min(tiles, kSheetColumns));
    const int rows = static_cast<int>((tiles + kSheetColumns - 1) / kSheetColumns);
    SurfaceOwner sheet(SDL_CreateRGBSurfaceWithFormat(0, kGap + columns * (tileW + kGap), kGap + rows * (tileH + kGap), 32,
                                                      SDL_PIXELFORMAT_RGB888));
    SurfaceOwner tile(SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(width), static_cast<int>(height), 32,
                                                     SDL_PIXELFORMAT_RGB888));
    if (frame.s == nullptr || sheet.s == nullptr || tile.s == nullptr) {
        reeltools::Complain(kTool, SDL_GetError());
        return 1;
    }
    SDL_FillRect(sheet.s, nullptr, SDL_MapRGB(sheet.s->format, 24, 24, 28));
    // Until a palette chunk arrives the decoder's palette is all black.
    SDL_Color black[256];
    std::fill(std::begin(black), std::end(black), SDL_Color{0, 0, 0, 255});
    SDL_SetPaletteColors(frame.s->format->palette, black, 0, 256);

    std::vector<std::vector<uint8_t>> audio(reeltools::kTrackCount);
    std::vector<int16_t> chunk;
    Progress progress(static_cast<uint32_t>(last + 1));
    size_t nextTile = 0;
    for (uint32_t f = 0; f <= last; ++f) {
        Smacker_GetNextFrame(video->handle);
        if (Smacker_DidPaletteChange(video->handle)) {
            Smacker_GetPalette(video->handle, palette);
            SDL_Color colors[256];
            for (int i = 0; i < 256; ++i) {
                colors[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255};
            }
            SDL_SetPaletteColors(frame.s->format->palette, colors, 0, 256);
        }
        Smacker_GetFrame(video->handle, pixels.data());
        progress.Update(f + 1);
        if (f < first) {
            continue;  // decoded only to reach the range
        }
        for (const reeltools::TrackFacts& track : video->tracks) {
            if (track.details.bufferSize == 0) {
                continue;
            }
            chunk.resize((track.details.bufferSize + 1) / 2);
            const uint32_t bytes = std::min(Smacker_GetAudioData(video->handle, track.index, chunk.data()),
                                            track.details.bufferSize);
            const auto* raw = reinterpret_cast<const uint8_t*>(chunk.data());
            audio[track.index].insert(audio[track.index].end(), raw, raw + bytes);
        }
        if (IMG_SavePNG(frame.s, FramePath(outDir, f).c_str()) != 0) {
            reeltools::Complain(kTool, FramePath(outDir, f) + ": " + SDL_GetError());
            return 1;
        }
        if (nextTile < tiles && sheetFrames[nextTile] == f) {
            SDL_BlitSurface(frame.s, nullptr, tile.s, nullptr);
            SDL_Rect where = {kGap + static_cast<int>(nextTile % kSheetColumns) * (tileW + kGap),
                              kGap + static_cast<int>(nextTile / kSheetColumns) * (tileH + kGap), tileW, tileH};
            SDL_BlitScaled(tile.s, nullptr, sheet.s, &where);
            ++nextTile;
        }
    }

    std::printf("video:         %u frames of %u x %u at %s fps (%s ms a frame), %s s\n", video->frames, width, height,
                reeltools::Decimal(video->exactFramesPerSecond(), 4).c_str(),
                reeltools::Decimal(static_cast<double>(video->frameDurationUs) / 1000.0, 2).c_str(),
                reeltools::Decimal(video->durationSeconds(), 3).c_str());
    std::printf("frames:        %s/frame-%05lu.png .. frame-%05lu.png (%u)\n", outDir.c_str(), first, last, count);
    const std::string sheetPath = outDir + "/contact-sheet.png";
    if (IMG_SavePNG(sheet.s, sheetPath.c_str()) != 0) {
        reeltools::Complain(kTool, sheetPath + ": " + SDL_GetError());
        return 1;
    }
    std::printf("contact sheet: %s (%u frames)\n", sheetPath.c_str(), tiles);
    for (const reeltools::TrackFacts& track : video->tracks) {
        if (track.details.bufferSize == 0) {
            continue;  // such a track never yields audio
        }
        const std::string wavPath = outDir + "/track-" + std::to_string(track.index) + ".wav";
        const SmackerAudioDetails& d = track.details;
        if (!reeltools::WriteWav(wavPath, d.sampleRate, d.channelCount, d.bitsPerSample, audio[track.index], error)) {
            reeltools::Complain(kTool, wavPath + ": " + error);
            return 1;
        }
        std::printf("audio track %u: %s (%zu bytes of PCM)\n", track.index, wavPath.c_str(), audio[track.index].size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    bool rangeGiven = false;
    unsigned long first = 0;
    unsigned long last = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            if (!reeltools::ParseRange(argv[++i], first, last)) {
                reeltools::Complain(kTool, std::string("--frames wants A-B with A <= B, not ") + argv[i]);
                return 2;
            }
            rangeGiven = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            reeltools::PrintVersion(kTool);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            reeltools::Complain(kTool, (arg == "--frames" ? "missing value after " : "unknown option ") + arg);
            Usage(stderr);
            return 2;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        reeltools::Complain(kTool, positional.size() < 2 ? "give the video and the folder to write into"
                                                          : "too many arguments: " + positional[2]);
        Usage(stderr);
        return 2;
    }
    const int status = Run(positional[0], positional[1], rangeGiven, first, last);
    IMG_Quit();
    return status;
}
