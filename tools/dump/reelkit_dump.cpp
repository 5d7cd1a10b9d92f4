// reelkit-dump FILE.smk [OUTDIR] [--frames A-B] [--gif OUT.gif] [--y4m -|FILE]
// [--chroma 444|420] [--wav FILE]: every frame as a paletted PNG, a contact
// sheet of evenly spaced frames and each audio track as a WAV; or the frames
// as an animated GIF or a YUV4MPEG2 stream with the sound beside it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>

#include "stream_writers.h"
#include "tool_support.h"

namespace {

const char* kTool = "reelkit-dump";

// Contact sheet: up to 16 frames, 4 to a row, each tile at most 160 pixels
// wide with its label below, on a dark ground with a 4-pixel gap.
constexpr uint32_t kSheetTiles = 16;
constexpr uint32_t kSheetColumns = 4;
constexpr uint32_t kTileMaxWidth = 160;
constexpr int kGap = 4;

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: %s FILE.smk [OUTDIR] [--frames A-B] [--gif OUT.gif] [--y4m -|OUT.y4m] [--chroma 444|420]\n"
                 "       [--wav OUT.wav]\n"
                 "OUTDIR: every frame as a paletted PNG (frame-NNNNN.png), a contact sheet of up to 16\n"
                 "evenly spaced frames labelled with number and time (contact-sheet.png) and each\n"
                 "audio track as a WAV (track-K.wav).\n"
                 "--frames: only frames A to B and their sound, in every output.\n"
                 "--gif: an animated GIF, lossless: each frame's palette where it changed, delays\n"
                 "from the exact frame time, looping when the video has a ring frame.\n"
                 "--y4m: a YUV4MPEG2 stream (- for standard output) at the exact frame rate,\n"
                 "BT.601 limited range, 4:4:4 (default) or 4:2:0 by --chroma.\n"
                 "--wav: the first track that carries sound, as a WAV.\n",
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

// A 3x5 pixel font for the labels: rows top to bottom, bit 2 the left column.
struct Glyph {
    char c;
    uint8_t rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'#', {5, 7, 5, 7, 5}}, {'.', {0, 0, 0, 0, 2}},
    {'s', {0, 7, 4, 3, 7}}, {'f', {3, 4, 6, 4, 4}},
};

// Draws `text` at (x, y) in `scale`-pixel dots, cut at `right`.
void DrawLabel(SDL_Surface* surface, const std::string& text, int x, int y, int scale, int right, Uint32 colour) {
    for (char c : text) {
        const Glyph* glyph = nullptr;
        for (const Glyph& g : kGlyphs) {
            glyph = g.c == c ? &g : glyph;
        }
        if (glyph != nullptr) {
            for (int row = 0; row < 5; ++row) {
                for (int column = 0; column < 3; ++column) {
                    if (glyph->rows[row] & (4 >> column)) {
                        SDL_Rect dot = {x + column * scale, y + row * scale, scale, scale};
                        if (dot.x + dot.w <= right) {
                            SDL_FillRect(surface, &dot, colour);
                        }
                    }
                }
            }
        }
        x += 4 * scale;
    }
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

struct Request {
    std::string path;
    std::string outDir;  // empty: no frames, sheet or per-track WAVs
    bool rangeGiven = false;
    unsigned long first = 0;
    unsigned long last = 0;
    std::string gifPath;
    std::string y4mPath;
    bool chroma420 = false;
    std::string wavPath;
};

int Run(Request& request) {
    const std::string& path = request.path;
    const std::string& outDir = request.outDir;
    // With the stream on standard output, what the dump says goes to standard error.
    FILE* report = request.y4mPath == "-" ? stderr : stdout;
    std::string error;
    std::unique_ptr<reelkit::tools::Video> video = reelkit::tools::Video::Open(path, error);
    if (!video) {
        reelkit::tools::Complain(kTool, path + ": " + error);
        return 1;
    }
    if (video->frames == 0) {
        reelkit::tools::Complain(kTool, path + ": the video has no frames");
        return 1;
    }
    // The library decodes what is missing as black and silence; the frames
    // are still written, but not passed off as the video.
    if (video->truncation.truncated) {
        reelkit::tools::Complain(kTool, "warning: " + path + ": " + video->truncation.Describe() +
                                       "; those frames are written as the library decodes them (black, silent)");
    }
    unsigned long first = request.first;
    unsigned long last = request.last;
    if (!request.rangeGiven) {
        first = 0;
        last = video->frames - 1;
    } else if (last >= video->frames) {
        reelkit::tools::Complain(kTool, "--frames " + std::to_string(first) + "-" + std::to_string(last) +
                                       ": the video has frames 0-" + std::to_string(video->frames - 1));
        return 2;
    }
    const int wavTrack = video->FirstAudibleTrack();
    if (!request.wavPath.empty() && wavTrack < 0) {
        reelkit::tools::Complain(kTool, path + ": --wav: no track of the video carries sound");
        return 1;
    }
    if (!outDir.empty() && mkdir(outDir.c_str(), 0755) != 0 && errno != EEXIST) {
        reelkit::tools::Complain(kTool, outDir + ": " + std::strerror(errno));
        return 1;
    }

    const uint32_t width = video->width;
    const uint32_t height = video->height;
    const int64_t frameTime = video->frameDurationUs;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    uint8_t palette[768] = {};
    // The frame as the decoder hands it over, seen as a paletted surface.
    SurfaceOwner frame(SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), static_cast<int>(width), static_cast<int>(height), 8,
                                                          static_cast<int>(width), SDL_PIXELFORMAT_INDEX8));
    const uint32_t count = static_cast<uint32_t>(last - first + 1);
    const std::vector<uint32_t> sheetFrames = outDir.empty() ? std::vector<uint32_t>{}
                                                             : SheetFrames(static_cast<uint32_t>(first), count);
    const uint32_t tiles = static_cast<uint32_t>(sheetFrames.size());
    const int tileW = static_cast<int>(std::min(width, kTileMaxWidth));
    const int tileH = static_cast<int>(std::max<uint64_t>(1, uint64_t(height) * tileW / std::max(width, 1u)));
    const int labelScale = tileW >= 100 ? 2 : 1;
    const int labelH = 5 * labelScale + 4;
    const int columns = static_cast<int>(std::max(1u, std::min(tiles, kSheetColumns)));
    const int rows = static_cast<int>(std::max(1u, (tiles + kSheetColumns - 1) / kSheetColumns));
    SurfaceOwner sheet(SDL_CreateRGBSurfaceWithFormat(0, kGap + columns * (tileW + kGap),
                                                      kGap + rows * (tileH + labelH + kGap), 32, SDL_PIXELFORMAT_RGB888));
    SurfaceOwner tile(SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(width), static_cast<int>(height), 32,
                                                     SDL_PIXELFORMAT_RGB888));
    if (frame.s == nullptr || sheet.s == nullptr || tile.s == nullptr) {
        reelkit::tools::Complain(kTool, SDL_GetError());
        return 1;
    }
    SDL_FillRect(sheet.s, nullptr, SDL_MapRGB(sheet.s->format, 24, 24, 28));
    const Uint32 labelColour = SDL_MapRGB(sheet.s->format, 230, 230, 230);
    // Until a palette chunk arrives the decoder's palette is all black.
    SDL_Color black[256];
    std::fill(std::begin(black), std::end(black), SDL_Color{0, 0, 0, 255});
    SDL_SetPaletteColors(frame.s->format->palette, black, 0, 256);

    reelkit::tools::GifWriter gif;
    reelkit::tools::Y4mWriter y4m;
    bool gifOpen = false;
    if (!request.y4mPath.empty() &&
        !y4m.Open(request.y4mPath, width, height, frameTime, request.chroma420, error)) {
        reelkit::tools::Complain(kTool, "cannot write '" + request.y4mPath + "': " + error);
        return 1;
    }

    std::vector<std::vector<uint8_t>> audio(reelkit::tools::kTrackCount);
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
        for (const reelkit::tools::TrackFacts& track : video->tracks) {
            if (track.details.bufferSize == 0) {
                continue;
            }
            chunk.resize((track.details.bufferSize + 1) / 2);
            const uint32_t bytes = std::min(Smacker_GetAudioData(video->handle, track.index, chunk.data()),
                                            track.details.bufferSize);
            const auto* raw = reinterpret_cast<const uint8_t*>(chunk.data());
            audio[track.index].insert(audio[track.index].end(), raw, raw + bytes);
        }
        if (!request.gifPath.empty()) {
            if (!gifOpen) {
                gifOpen = true;
                if (!gif.Open(request.gifPath, width, height, palette, video->ringFrame, error)) {
                    reelkit::tools::Complain(kTool, "cannot write '" + request.gifPath + "': " + error);
                    return 1;
                }
            }
            if (!gif.Add(pixels.data(), palette, f - first, frameTime, error)) {
                reelkit::tools::Complain(kTool, "cannot write '" + request.gifPath + "': " + error);
                return 1;
            }
        }
        if (!request.y4mPath.empty() && !y4m.Add(pixels.data(), palette, error)) {
            reelkit::tools::Complain(kTool, "cannot write '" + request.y4mPath + "': " + error);
            return 1;
        }
        if (outDir.empty()) {
            continue;
        }
        if (IMG_SavePNG(frame.s, FramePath(outDir, f).c_str()) != 0) {
            reelkit::tools::Complain(kTool, FramePath(outDir, f) + ": " + SDL_GetError());
            return 1;
        }
        if (nextTile < tiles && sheetFrames[nextTile] == f) {
            SDL_BlitSurface(frame.s, nullptr, tile.s, nullptr);
            const int left = kGap + static_cast<int>(nextTile % kSheetColumns) * (tileW + kGap);
            const int top = kGap + static_cast<int>(nextTile / kSheetColumns) * (tileH + labelH + kGap);
            SDL_Rect where = {left, top, tileW, tileH};
            SDL_BlitScaled(tile.s, nullptr, sheet.s, &where);
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3fs",
                          static_cast<double>(reelkit::tools::FrameStartUs(f, frameTime)) / 1e6);
            const std::string label = "f" + std::to_string(f) + " " + seconds;
            DrawLabel(sheet.s, label, left + 1, top + tileH + 2, labelScale, left + tileW, labelColour);
            ++nextTile;
        }
    }

    std::fprintf(report, "video:         %u frames of %u x %u at %s fps (%s ms a frame), %s s\n", video->frames, width,
                 height, reelkit::tools::Decimal(video->exactFramesPerSecond(), 4).c_str(),
                 reelkit::tools::Decimal(static_cast<double>(frameTime) / 1000.0, 2).c_str(),
                 reelkit::tools::Decimal(video->durationSeconds(), 3).c_str());
    if (gifOpen) {
        if (!gif.Close(error)) {
            reelkit::tools::Complain(kTool, "cannot write '" + request.gifPath + "': " + error);
            return 1;
        }
        std::fprintf(report, "gif:           %s (%u frames%s)\n", request.gifPath.c_str(), count,
                     video->ringFrame ? ", looping" : "");
    }
    if (!request.y4mPath.empty()) {
        if (!y4m.Close(error)) {
            reelkit::tools::Complain(kTool, "cannot write '" + request.y4mPath + "': " + error);
            return 1;
        }
        std::fprintf(report, "y4m:           %s (%u frames, %s)\n",
                     request.y4mPath == "-" ? "standard output" : request.y4mPath.c_str(), count,
                     reelkit::tools::Y4mWriter::Header(width, height, frameTime, request.chroma420).c_str());
    }
    if (!request.wavPath.empty()) {
        const SmackerAudioDetails d = Smacker_GetAudioTrackDetails(video->handle, static_cast<uint32_t>(wavTrack));
        if (!reelkit::tools::WriteWav(request.wavPath, d.sampleRate, d.channelCount, d.bitsPerSample, audio[wavTrack],
                                 error)) {
            reelkit::tools::Complain(kTool, "cannot write '" + request.wavPath + "': " + error);
            return 1;
        }
        std::fprintf(report, "wav:           %s (track %d, %zu bytes of PCM)\n", request.wavPath.c_str(), wavTrack,
                     audio[wavTrack].size());
    }
    if (outDir.empty()) {
        return 0;
    }
    std::fprintf(report, "frames:        %s/frame-%05lu.png .. frame-%05lu.png (%u)\n", outDir.c_str(), first, last,
                 count);
    const std::string sheetPath = outDir + "/contact-sheet.png";
    if (IMG_SavePNG(sheet.s, sheetPath.c_str()) != 0) {
        reelkit::tools::Complain(kTool, sheetPath + ": " + SDL_GetError());
        return 1;
    }
    std::fprintf(report, "contact sheet: %s (%u frames)\n", sheetPath.c_str(), tiles);
    for (const reelkit::tools::TrackFacts& track : video->tracks) {
        if (track.details.bufferSize == 0) {
            continue;  // such a track never yields audio
        }
        const std::string wavPath = outDir + "/track-" + std::to_string(track.index) + ".wav";
        const SmackerAudioDetails& d = track.details;
        if (!reelkit::tools::WriteWav(wavPath, d.sampleRate, d.channelCount, d.bitsPerSample, audio[track.index], error)) {
            reelkit::tools::Complain(kTool, wavPath + ": " + error);
            return 1;
        }
        std::fprintf(report, "audio track %u: %s (%zu bytes of PCM)\n", track.index, wavPath.c_str(),
                     audio[track.index].size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    Request request;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--frames" && hasValue) {
            if (!reelkit::tools::ParseRange(argv[++i], request.first, request.last)) {
                reelkit::tools::Complain(kTool, std::string("--frames wants A-B with A <= B, not ") + argv[i]);
                return 2;
            }
            request.rangeGiven = true;
        } else if (arg == "--gif" && hasValue) {
            request.gifPath = argv[++i];
        } else if (arg == "--y4m" && hasValue) {
            request.y4mPath = argv[++i];
        } else if (arg == "--wav" && hasValue) {
            request.wavPath = argv[++i];
        } else if (arg == "--chroma" && hasValue) {
            const std::string chroma = argv[++i];
            if (chroma != "444" && chroma != "420") {
                reelkit::tools::Complain(kTool, "--chroma wants 444 or 420, not " + chroma);
                return 2;
            }
            request.chroma420 = chroma == "420";
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            reelkit::tools::PrintVersion(kTool);
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            const bool wantsValue =
                arg == "--frames" || arg == "--gif" || arg == "--y4m" || arg == "--wav" || arg == "--chroma";
            reelkit::tools::Complain(kTool, (wantsValue ? "missing value after " : "unknown option ") + arg);
            Usage(stderr);
            return 2;
        } else {
            positional.push_back(arg);
        }
    }
    std::string problem;
    if (positional.empty()) {
        problem = "give the video (and the folder to write into)";
    } else if (positional.size() > 2) {
        problem = "too many arguments: " + positional[2];
    } else if (positional.size() == 1 && request.gifPath.empty() && request.y4mPath.empty() &&
               request.wavPath.empty()) {
        problem = "nothing to write: give OUTDIR, --gif, --y4m or --wav";
    } else if (request.gifPath == "-" || request.wavPath == "-") {
        problem = "only --y4m writes to standard output (-)";
    }
    if (!problem.empty()) {
        reelkit::tools::Complain(kTool, problem + " (--help shows the usage)");
        return 2;
    }
    request.path = positional[0];
    if (positional.size() == 2) {
        request.outDir = positional[1];
    }
    // `--gif clip.smk` would write over the video being read.
    struct stat input {};
    if (stat(request.path.c_str(), &input) == 0) {
        for (const std::string* output : {&request.gifPath, &request.y4mPath, &request.wavPath}) {
            struct stat facts {};
            if (!output->empty() && *output != "-" && stat(output->c_str(), &facts) == 0 &&
                facts.st_dev == input.st_dev && facts.st_ino == input.st_ino) {
                reelkit::tools::Complain(kTool, "refusing to write '" + *output + "': it is the video being read");
                return 1;
            }
        }
    }
    const int status = Run(request);
    IMG_Quit();
    return status;
}
