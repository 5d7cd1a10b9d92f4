// SPDX-License-Identifier: Zlib
// reelkit-dump FILE.smk [OUTDIR] [--frames A-B] [--gif OUT.gif] [--y4m -|FILE]
// [--chroma 444|420] [--wav FILE] [--force]: every frame as a paletted PNG, a contact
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

#include "output_files.h"
#include "stream_writers.h"
#include "tool_support.h"

namespace {

// Decodes a video once, from frame 0 to the last frame asked for, and feeds each frame in the
// range to every output requested. ParseCommandLine fills a Request, and Dump::Run takes it
// through steps that stop at the first nonzero exit status: 2 for a command line that cannot be
// used, 1 for a failure while working. Output paths are checked together before anything is
// written. PNGs, GIF and Y4M grow during decoding, while sound and the contact sheet collect in
// memory and are written afterwards. The steps share the pixel buffer, the palette and `error_` as
// members, so their order matters.
const char* kTool = "reelkit-dump";

// Contact sheet: up to 16 frames, 4 to a row, each tile at most 160 pixels
// wide with its label below, on a dark ground with a 4-pixel gap.
constexpr uint32_t kSheetTiles = 16;
constexpr uint32_t kSheetColumns = 4;
constexpr uint32_t kTileMaxWidth = 160;
constexpr int kGap = 4;

// The stream is a parameter because requested help goes to standard output, while help after a
// mistake goes to standard error.
void Usage(FILE* to)
{
    std::fprintf(to,
                 "usage: %s FILE.smk [OUTDIR] [--frames A-B] [--gif OUT.gif] [--y4m -|OUT.y4m] [--chroma 444|420]\n"
                 "       [--wav OUT.wav] [--force]\n"
                 "OUTDIR: every frame as a paletted PNG (frame-NNNNN.png), a contact sheet of up to 16\n"
                 "evenly spaced frames labelled with number and time (contact-sheet.png) and each\n"
                 "audio track as a WAV (track-K.wav).\n"
                 "--frames: only frames A to B and their sound, in every output.\n"
                 "--gif: an animated GIF, lossless: each frame's palette where it changed, delays\n"
                 "from the exact frame time, looping when the video has a ring frame.\n"
                 "--y4m: a YUV4MPEG2 stream (- for standard output) at the exact frame rate,\n"
                 "BT.601 limited range, 4:4:4 (default) or 4:2:0 by --chroma.\n"
                 "--wav: the first track that carries sound, as a WAV.\n"
                 "An existing file is replaced only if it is of the kind written there (a PNG, GIF,\n"
                 "YUV4MPEG2 stream or WAV), or with --force; the video being read never.\n",
                 kTool);
}

// Sole owner of one SDL surface; copying is deleted because two owners would free it twice.
// SDL_FreeSurface accepts null, so an owner that was never filled needs no test.
struct SurfaceOwner {
    SDL_Surface* s = nullptr;
    SurfaceOwner() = default;
    ~SurfaceOwner() { SDL_FreeSurface(s); }
    SurfaceOwner(const SurfaceOwner&) = delete;
    SurfaceOwner& operator=(const SurfaceOwner&) = delete;
    // Takes over `surface` and frees the one held before, so it must be given a different surface
    // from the one it already holds.
    void Reset(SDL_Surface* surface)
    {
        SDL_FreeSurface(s);
        s = surface;
    }
};

// Pads to five digits so that names sort in frame order: frame 7 becomes frame-00007.png. Longer
// numbers simply widen the name, and ten digits still fit the buffer.
std::string FramePath(const std::string& dir, uint32_t frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05u.png", frame);
    return dir + name;
}

// Which of `count` frames (numbered from `first`) the contact sheet shows.
std::vector<uint32_t> SheetFrames(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> chosen;
    const uint32_t tiles = std::min(count, kSheetTiles);
    for (uint32_t i = 0; i < tiles; ++i) {
        // Spreads the tiles so that the first and last frame are both shown: for 100 frames from
        // 0, tile 1 is 1 * 99 / 15 = frame 6 and tile 15 is frame 99. There are never more tiles
        // than frames, so the numbers strictly rise, which WriteFrame relies on to match them with
        // one cursor. A single tile is handled apart to avoid dividing by zero.
        chosen.push_back(first + (tiles == 1 ? 0 : static_cast<uint32_t>(uint64_t(i) * (count - 1) / (tiles - 1))));
    }
    return chosen;
}

// A 3x5 pixel font for the labels: rows top to bottom, bit 2 the left column.
struct Glyph {
    char c;
    uint8_t rows[5];
};
// Has to cover the characters AddTile puts in a label: digits, 'f', 's' and the point. A character
// without a glyph is left blank, which is how the space is drawn.
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'#', {5, 7, 5, 7, 5}}, {'.', {0, 0, 0, 0, 2}},
    {'s', {0, 7, 4, 3, 7}}, {'f', {3, 4, 6, 4, 4}},
};

// Draws `text` at (x, y) in `scale`-pixel dots, cut at `right`.
void DrawLabel(SDL_Surface* surface, const std::string& text, int x, int y, int scale, int right, Uint32 colour)
{
    for (char c : text) {
        const Glyph* glyph = nullptr;
        for (const Glyph& g : kGlyphs) {
            glyph = g.c == c ? &g : glyph;
        }
        if (glyph != nullptr) {
            for (int row = 0; row < 5; ++row) {
                for (int column = 0; column < 3; ++column) {
                    // The mask walks from 4 through 2 to 1 as the column goes from left to right,
                    // so a row value of 6 fills the left and middle dots.
                    if (glyph->rows[row] & (4 >> column)) {
                        SDL_Rect dot = {x + column * scale, y + row * scale, scale, scale};
                        // A dot that would cross the edge is dropped whole, so a long label cannot
                        // run into the neighbouring tile.
                        if (dot.x + dot.w <= right) {
                            SDL_FillRect(surface, &dot, colour);
                        }
                    }
                }
            }
        }
        // Three columns of glyph and one of space: 8 pixels a character at scale 2.
        x += 4 * scale;
    }
}

class Progress {
public:
    // The bar appears for 50 frames or more and when standard error is a terminal, so logs and
    // pipes stay free of it. The lower limit also means that Update does not divide by a zero
    // total.
    explicit Progress(uint32_t total) : total_(total), shown_(total >= 50 && isatty(STDERR_FILENO)) {}
    void Update(uint32_t done)
    {
        if (!shown_) {
            return;
        }
        const int width = 40;
        // 25 of 100 frames fill 10 of the 40 places; the product is formed in 64 bits.
        const int filled = static_cast<int>(uint64_t(done) * width / total_);
        // The carriage return redraws the same line. The marks and the padding together are
        // `width` characters, so the bracket stays in place; the string must hold at least `width`
        // marks.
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

// The parsed command line. An empty path means that this output was not asked for, and a `y4mPath`
// of "-" means standard output.
struct Request {
    std::string path;
    std::string outDir;  // empty: no frames, sheet or per-track WAVs
    // Needed as a flag of its own because --frames 0-0 leaves the same numbers as no option at
    // all.
    bool rangeGiven = false;
    unsigned long first = 0;
    unsigned long last = 0;
    std::string gifPath;
    std::string y4mPath;
    bool chroma420 = false;
    std::string wavPath;
    bool force = false;
};

// One dump, from opening the video to the last file written. Each step
// answers the exit status: 0 to go on.
class Dump {
public:
    // Keeps a reference to the request, which therefore has to outlive the Dump.
    explicit Dump(const Request& request) : request_(request), report_(request.y4mPath == "-" ? stderr : stdout) {}

    // The order is fixed by what each step needs: CheckOutputs uses the frame range and tracks
    // that OpenVideo found, PrepareSurfaces already opens the Y4M output and so must follow the
    // check, and the finishing steps need the sound and sheet that DecodeFrames gathered.
    int Run()
    {
        int status = OpenVideo();
        if (status == 0) {
            status = CheckOutputs();
        }
        if (status == 0) {
            status = PrepareSurfaces();
        }
        if (status == 0) {
            status = DecodeFrames();
        }
        if (status == 0) {
            status = FinishStreams();
        }
        if (status == 0 && !request_.outDir.empty()) {
            status = FinishFolder();
        }
        return status;
    }

private:
    // Opens the video, settles the frame range and makes the folder.
    int OpenVideo()
    {
        const std::string& path = request_.path;
        video_ = reelkit::tools::Video::Open(path, error_);
        if (!video_) {
            reelkit::tools::Complain(kTool, path + ": " + error_);
            return 1;
        }
        // Also keeps `frames - 1` below from wrapping.
        if (video_->frames == 0) {
            reelkit::tools::Complain(kTool, path + ": the video has no frames");
            return 1;
        }
        // The library decodes what is missing as black and silence; the frames
        // are still written, but not passed off as the video.
        if (video_->truncation.truncated) {
            reelkit::tools::Complain(kTool,
                                     "warning: " + path + ": " + video_->truncation.Describe() +
                                         "; those frames are written as the library decodes them (black, silent)");
        }
        first_ = request_.first;
        last_ = request_.last;
        if (!request_.rangeGiven) {
            first_ = 0;
            last_ = video_->frames - 1;
        } else if (last_ >= video_->frames) {
            // Testing the end of the range is enough, since ParseRange has already made sure that
            // the start is not beyond it.
            reelkit::tools::Complain(kTool, "--frames " + std::to_string(first_) + "-" + std::to_string(last_) +
                                                ": the video has frames 0-" + std::to_string(video_->frames - 1));
            return 2;
        }
        // Settled before any output exists, so a --wav request that cannot be met fails without
        // leaving files behind. Without --wav, a silent video is no error.
        wavTrack_ = video_->FirstAudibleTrack();
        if (!request_.wavPath.empty() && wavTrack_ < 0) {
            reelkit::tools::Complain(kTool, path + ": --wav: no track of the video carries sound");
            return 1;
        }
        return 0;
    }

    // Every file the dump is about to write, before it writes any, then the
    // folder made.
    int CheckOutputs()
    {
        using reelkit::tools::FileKind;
        std::vector<reelkit::tools::OutputTarget> targets;
        if (!request_.gifPath.empty()) {
            targets.push_back({request_.gifPath, FileKind::kGif, ""});
        }
        // Standard output is no file, so there is nothing to check for it.
        if (!request_.y4mPath.empty() && request_.y4mPath != "-") {
            targets.push_back({request_.y4mPath, FileKind::kY4m, ""});
        }
        if (!request_.wavPath.empty()) {
            targets.push_back({request_.wavPath, FileKind::kWav, ""});
        }
        const std::string& outDir = request_.outDir;
        struct stat facts {};
        // A path that stat cannot examine counts as absent; mkdir below then reports the real
        // reason if the folder cannot be made.
        const bool folderExists = !outDir.empty() && stat(outDir.c_str(), &facts) == 0;
        if (folderExists && !S_ISDIR(facts.st_mode)) {
            reelkit::tools::Complain(kTool, "cannot write into '" + outDir + "': it is not a folder");
            return 1;
        }
        // A new folder holds nothing to keep.
        if (folderExists) {
            // The list must match what WriteFrame and FinishFolder write later. They share
            // FramePath, SheetPath and TrackPath with it and skip the same tracks without a
            // buffer; a new output needs an entry here too.
            for (unsigned long f = first_; f <= last_; ++f) {
                targets.push_back({FramePath(outDir, static_cast<uint32_t>(f)), FileKind::kPng, ""});
            }
            targets.push_back({SheetPath(), FileKind::kPng, ""});
            for (const reelkit::tools::TrackFacts& track : video_->tracks) {
                if (track.details.bufferSize > 0) {
                    targets.push_back({TrackPath(track.index), FileKind::kWav, ""});
                }
            }
        }
        const std::string problem =
            reelkit::tools::CheckOutputs(targets, {request_.path}, "the video being read", request_.force);
        if (!problem.empty()) {
            reelkit::tools::Complain(kTool, problem);
            return 1;
        }
        // Made last, so a refused dump leaves no empty folder behind. mkdir creates one level, so
        // the parent folder must exist already.
        if (!outDir.empty() && !folderExists && mkdir(outDir.c_str(), 0755) != 0) {
            reelkit::tools::Complain(kTool, outDir + ": " + std::strerror(errno));
            return 1;
        }
        return 0;
    }

    // Like TrackPath, useful only when an output folder was given: with an empty `outDir` the path
    // would start at the root.
    std::string SheetPath() const { return request_.outDir + "/contact-sheet.png"; }
    std::string TrackPath(uint32_t track) const { return request_.outDir + "/track-" + std::to_string(track) + ".wav"; }

    // Fills `path` through `write`, which writes the file it is given and
    // answers false with error_ set; answers the exit status.
    template <typename Write>
    int WriteFile(const std::string& path, Write write)
    {
        reelkit::tools::OutputFile file;
        // Evaluated from left to right and stopped at the first failure, so a file whose writing
        // failed is not committed.
        if (!file.Open(path, error_) || !write(file.writePath()) || !file.Commit(error_)) {
            reelkit::tools::Complain(kTool, "cannot write '" + path + "': " + error_);
            return 1;
        }
        return 0;
    }

    // Serves both the 8-bit frame surface, which gives a paletted PNG, and the 32-bit contact
    // sheet.
    int WritePng(SDL_Surface* surface, const std::string& path)
    {
        return WriteFile(path, [&](const std::string& to) {
            if (IMG_SavePNG(surface, to.c_str()) != 0) {
                // SDL_image reports through SDL's own error text; it is copied at once, before
                // another SDL call can replace it.
                error_ = SDL_GetError();
                return false;
            }
            return true;
        });
    }

    // `track` is the number in the video, not a position in `tracks`. The sound must have been
    // collected, so this runs after DecodeFrames.
    int WriteWav(const std::string& path, uint32_t track)
    {
        const SmackerAudioDetails d = Smacker_GetAudioTrackDetails(video_->handle, track);
        return WriteFile(path, [&](const std::string& to) {
            return reelkit::tools::WriteWav(to, d.sampleRate, d.channelCount, d.bitsPerSample, audio_[track], error_);
        });
    }

    // A stream written frame by frame: opened here, committed by FinishStream.
    bool OpenStream(reelkit::tools::OutputFile& file, const std::string& path)
    {
        // Leaves `file` unopened for standard output, and FinishStreams skips its Commit in the
        // same case.
        if (path == "-") {
            return true;
        }
        if (!file.Open(path, error_)) {
            reelkit::tools::Complain(kTool, "cannot write '" + path + "': " + error_);
            return false;
        }
        return true;
    }

    // The frame surface, the contact sheet's layout and the Y4M stream.
    int PrepareSurfaces()
    {
        width_ = video_->width;
        height_ = video_->height;
        frameTime_ = video_->frameDurationUs;
        pixels_.resize(static_cast<size_t>(width_) * height_);
        // The frame as the decoder hands it over, seen as a paletted surface.
        frame_.Reset(SDL_CreateRGBSurfaceWithFormatFrom(pixels_.data(), static_cast<int>(width_),
                                                        static_cast<int>(height_), 8, static_cast<int>(width_),
                                                        SDL_PIXELFORMAT_INDEX8));
        // Both ends count: frames 10 to 19 are 10 frames.
        count_ = static_cast<uint32_t>(last_ - first_ + 1);
        sheetFrames_ =
            request_.outDir.empty() ? std::vector<uint32_t>{} : SheetFrames(static_cast<uint32_t>(first_), count_);
        tiles_ = static_cast<uint32_t>(sheetFrames_.size());
        // Wide videos shrink and narrow ones keep their size: 640 x 480 becomes 160 x 120. The
        // height is at least 1, so a very flat video still gets a visible tile.
        tileW_ = static_cast<int>(std::min(width_, kTileMaxWidth));
        tileH_ = static_cast<int>(std::max<uint64_t>(1, uint64_t(height_) * tileW_ / std::max(width_, 1u)));
        // Narrow tiles get single-pixel dots so that more of the label fits. At scale 2 the label
        // strip is 5 * 2 + 4 = 14 pixels high.
        labelScale_ = tileW_ >= 100 ? 2 : 1;
        labelH_ = 5 * labelScale_ + 4;
        // At least one column and row even without tiles, so the sheet can be created when no
        // folder was given and the null check below holds for all three surfaces.
        const int columns = static_cast<int>(std::max(1u, std::min(tiles_, kSheetColumns)));
        // Rounds up: 10 tiles need (10 + 3) / 4 = 3 rows. A full sheet of 160 x 120 tiles is 4 + 4
        // * 164 = 660 pixels wide and 4 + 4 * 138 = 556 high.
        const int rows = static_cast<int>(std::max(1u, (tiles_ + kSheetColumns - 1) / kSheetColumns));
        sheet_.Reset(SDL_CreateRGBSurfaceWithFormat(
            0, kGap + columns * (tileW_ + kGap), kGap + rows * (tileH_ + labelH_ + kGap), 32, SDL_PIXELFORMAT_RGB888));
        // A full-size RGB copy of the frame, in the sheet's pixel format, from which AddTile
        // scales.
        tile_.Reset(SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(width_), static_cast<int>(height_), 32,
                                                   SDL_PIXELFORMAT_RGB888));
        if (frame_.s == nullptr || sheet_.s == nullptr || tile_.s == nullptr) {
            reelkit::tools::Complain(kTool, SDL_GetError());
            return 1;
        }
        SDL_FillRect(sheet_.s, nullptr, SDL_MapRGB(sheet_.s->format, 24, 24, 28));
        // The colour is encoded for the sheet's pixel format, so it has to be computed after the
        // sheet exists and used on that surface alone.
        labelColour_ = SDL_MapRGB(sheet_.s->format, 230, 230, 230);
        // Until a palette chunk arrives the decoder's palette is all black.
        SDL_Color black[256];
        std::fill(std::begin(black), std::end(black), SDL_Color{0, 0, 0, 255});
        // SDL gives a new 8-bit surface a white palette. `palette_` starts as zeros, so the GIF
        // and Y4M writers see the same black as the PNGs.
        SDL_SetPaletteColors(frame_.s->format->palette, black, 0, 256);

        if (!request_.y4mPath.empty() && !OpenStream(y4mFile_, request_.y4mPath)) {
            return 1;
        }
        // OpenStream must come first, because the writer is given the path that the opened file
        // supplies.
        if (!request_.y4mPath.empty() && !y4m_.Open(request_.y4mPath == "-" ? "-" : y4mFile_.writePath(), width_,
                                                    height_, frameTime_, request_.chroma420, error_)) {
            reelkit::tools::Complain(kTool, "cannot write '" + request_.y4mPath + "': " + error_);
            return 1;
        }
        return 0;
    }

    // Decodes up to the last frame asked for and writes each one in the range.
    int DecodeFrames()
    {
        // One slot for each possible track, so that a track number indexes it directly.
        audio_.assign(reelkit::tools::kTrackCount, {});
        // Counts from frame 0, not from the start of the range, since the earlier frames are
        // decoded as well.
        Progress progress(static_cast<uint32_t>(last_ + 1));
        // Starts at 0 even for a later range, because a picture builds on the ones before it.
        for (uint32_t f = 0; f <= last_; ++f) {
            Smacker_GetNextFrame(video_->handle);
            // Handled for skipped frames too: if the palette last changed at frame 30, a range
            // that starts at 50 still needs it. That is why the range test comes further down.
            if (Smacker_DidPaletteChange(video_->handle)) {
                Smacker_GetPalette(video_->handle, palette_);
                SDL_Color colors[256];
                for (int i = 0; i < 256; ++i) {
                    // The palette is packed as three bytes per colour, so colour 10 sits at bytes
                    // 30 to 32.
                    colors[i] = {palette_[3 * i], palette_[3 * i + 1], palette_[3 * i + 2], 255};
                }
                SDL_SetPaletteColors(frame_.s->format->palette, colors, 0, 256);
            }
            Smacker_GetFrame(video_->handle, pixels_.data());
            progress.Update(f + 1);
            if (f < first_) {
                continue;  // decoded only to reach the range
            }
            // Called after the range test, so the sound covers the same frames as the pictures.
            CollectAudio();
            const int status = WriteFrame(f);
            if (status != 0) {
                return status;
            }
        }
        return 0;
    }

    void CollectAudio()
    {
        for (const reelkit::tools::TrackFacts& track : video_->tracks) {
            if (track.details.bufferSize == 0) {
                continue;
            }
            // The buffer size is in bytes and the elements are 16 bits wide, so it rounds up: 1001
            // bytes need 501 elements.
            chunk_.resize((track.details.bufferSize + 1) / 2);
            // Capped at the buffer size so that the copy below cannot read past `chunk_`.
            const uint32_t bytes =
                std::min(Smacker_GetAudioData(video_->handle, track.index, chunk_.data()), track.details.bufferSize);
            const auto* raw = reinterpret_cast<const uint8_t*>(chunk_.data());
            // Kept as plain bytes, so 8-bit and 16-bit tracks go the same way; WriteWav gives them
            // their meaning through the track details.
            audio_[track.index].insert(audio_[track.index].end(), raw, raw + bytes);
        }
    }

    // The decoded frame `f` into the GIF, the Y4M stream, its PNG and the sheet.
    int WriteFrame(uint32_t f)
    {
        if (!request_.gifPath.empty()) {
            // Opened at the first frame of the range and not in PrepareSurfaces, because the
            // writer wants a palette at the start and that is known only after decoding.
            if (!gifOpen_) {
                gifOpen_ = true;
                if (!OpenStream(gifFile_, request_.gifPath)) {
                    return 1;
                }
                if (!gif_.Open(gifFile_.writePath(), width_, height_, palette_, video_->ringFrame, error_)) {
                    reelkit::tools::Complain(kTool, "cannot write '" + request_.gifPath + "': " + error_);
                    return 1;
                }
            }
            // Renumbered so that the GIF starts at 0: with --frames 10-19, frame 12 is passed as
            // 2.
            if (!gif_.Add(pixels_.data(), palette_, f - first_, frameTime_, error_)) {
                reelkit::tools::Complain(kTool, "cannot write '" + request_.gifPath + "': " + error_);
                return 1;
            }
        }
        if (!request_.y4mPath.empty() && !y4m_.Add(pixels_.data(), palette_, error_)) {
            reelkit::tools::Complain(kTool, "cannot write '" + request_.y4mPath + "': " + error_);
            return 1;
        }
        const std::string& outDir = request_.outDir;
        if (outDir.empty()) {
            return 0;
        }
        if (WritePng(frame_.s, FramePath(outDir, f)) != 0) {
            return 1;
        }
        // The chosen frames rise, so comparing with the next one is enough. The bounds test must
        // come first: after the last tile there is no entry left to read.
        if (nextTile_ < tiles_ && sheetFrames_[nextTile_] == f) {
            AddTile(f);
        }
        return 0;
    }

    void AddTile(uint32_t f)
    {
        // Turns palette indexes into colours with the palette of this moment, so later palette
        // changes do not affect tiles already drawn.
        SDL_BlitSurface(frame_.s, nullptr, tile_.s, nullptr);
        // Tiles fill row by row. With 160 x 120 tiles, tile 5 is in column 1 of row 1: left is 4 +
        // 164 = 168 and top is 4 + 138 = 142.
        const int left = kGap + static_cast<int>(nextTile_ % kSheetColumns) * (tileW_ + kGap);
        const int top = kGap + static_cast<int>(nextTile_ / kSheetColumns) * (tileH_ + labelH_ + kGap);
        // SDL may change this rectangle when it clips, so the label below is placed from `left`
        // and `top` instead.
        SDL_Rect where = {left, top, tileW_, tileH_};
        SDL_BlitScaled(tile_.s, nullptr, sheet_.s, &where);
        char seconds[32];
        // Time from the start of the video, not of the range: frame 30 at 66667 microseconds a
        // frame is labelled "f30 2.000s".
        std::snprintf(seconds, sizeof seconds, "%.3fs",
                      static_cast<double>(reelkit::tools::FrameStartUs(f, frameTime_)) / 1e6);
        const std::string label = "f" + std::to_string(f) + " " + seconds;
        DrawLabel(sheet_.s, label, left + 1, top + tileH_ + 2, labelScale_, left + tileW_, labelColour_);
        // Moves both to the next chosen frame and to the next place on the sheet.
        ++nextTile_;
    }

    // The video's line of the report, then the GIF, Y4M and --wav files closed
    // and reported.
    int FinishStreams()
    {
        // Describes the whole video, so it gives all its frames even when a range was dumped; the
        // lines below use `count_`. The temporary strings live until the call returns, which keeps
        // their c_str pointers valid.
        std::fprintf(report_, "video:         %u frames of %u x %u at %s fps (%s ms a frame), %s s\n", video_->frames,
                     width_, height_, reelkit::tools::Decimal(video_->exactFramesPerSecond(), 4).c_str(),
                     reelkit::tools::Decimal(static_cast<double>(frameTime_) / 1000.0, 2).c_str(),
                     reelkit::tools::Decimal(video_->durationSeconds(), 3).c_str());
        if (gifOpen_) {
            // The writer has to finish its output before the file is committed; the other order
            // could commit an incomplete GIF.
            if (!gif_.Close(error_) || !gifFile_.Commit(error_)) {
                reelkit::tools::Complain(kTool, "cannot write '" + request_.gifPath + "': " + error_);
                return 1;
            }
            std::fprintf(report_, "gif:           %s (%u frames%s)\n", request_.gifPath.c_str(), count_,
                         video_->ringFrame ? ", looping" : "");
        }
        if (!request_.y4mPath.empty()) {
            // On standard output the stream is closed, but there is no file to commit.
            if (!y4m_.Close(error_) || (request_.y4mPath != "-" && !y4mFile_.Commit(error_))) {
                reelkit::tools::Complain(kTool, "cannot write '" + request_.y4mPath + "': " + error_);
                return 1;
            }
            std::fprintf(report_, "y4m:           %s (%u frames, %s)\n",
                         request_.y4mPath == "-" ? "standard output" : request_.y4mPath.c_str(), count_,
                         reelkit::tools::Y4mWriter::Header(width_, height_, frameTime_, request_.chroma420).c_str());
        }
        if (!request_.wavPath.empty()) {
            // OpenVideo has refused --wav without an audible track, so the track number is not
            // negative here.
            if (WriteWav(request_.wavPath, static_cast<uint32_t>(wavTrack_)) != 0) {
                return 1;
            }
            std::fprintf(report_, "wav:           %s (track %d, %zu bytes of PCM)\n", request_.wavPath.c_str(),
                         wavTrack_, audio_[wavTrack_].size());
        }
        return 0;
    }

    // The output folder's contact sheet and per-track WAVs, and its report.
    int FinishFolder()
    {
        const std::string& outDir = request_.outDir;
        // The PNGs were already written during decoding; this just reports them, padded the same
        // way as in FramePath.
        std::fprintf(report_, "frames:        %s/frame-%05lu.png .. frame-%05lu.png (%u)\n", outDir.c_str(), first_,
                     last_, count_);
        const std::string sheetPath = SheetPath();
        // The sheet is complete by now, since decoding has passed every chosen frame.
        if (WritePng(sheet_.s, sheetPath) != 0) {
            return 1;
        }
        std::fprintf(report_, "contact sheet: %s (%u frames)\n", sheetPath.c_str(), tiles_);
        for (const reelkit::tools::TrackFacts& track : video_->tracks) {
            if (track.details.bufferSize == 0) {
                continue;  // such a track never yields audio
            }
            const std::string wavPath = TrackPath(track.index);
            if (WriteWav(wavPath, track.index) != 0) {
                return 1;
            }
            std::fprintf(report_, "audio track %u: %s (%zu bytes of PCM)\n", track.index, wavPath.c_str(),
                         audio_[track.index].size());
        }
        return 0;
    }

    const Request& request_;
    // With the stream on standard output, what the dump says goes to standard error.
    FILE* report_;
    // The latest failure text, shared by all steps; each helper fills it just before the message
    // is printed.
    std::string error_;
    std::unique_ptr<reelkit::tools::Video> video_;
    // The range to dump, with both ends included. OpenVideo settles it, and afterwards `last_`
    // lies below the frame count.
    unsigned long first_ = 0;
    unsigned long last_ = 0;
    int wavTrack_ = -1;

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    int64_t frameTime_ = 0;
    uint32_t count_ = 0;
    // One palette index per pixel. Declared before `frame_`, which borrows this memory and is
    // therefore destroyed first.
    std::vector<uint8_t> pixels_;
    uint8_t palette_[768] = {};
    SurfaceOwner frame_;

    std::vector<uint32_t> sheetFrames_;
    uint32_t tiles_ = 0;
    int tileW_ = 0;
    int tileH_ = 0;
    int labelScale_ = 1;
    int labelH_ = 0;
    Uint32 labelColour_ = 0;
    SurfaceOwner sheet_;
    SurfaceOwner tile_;
    // Index into `sheetFrames_` and at the same time the tile's place on the sheet.
    size_t nextTile_ = 0;

    // Before the writers, so that a writer is closed before its file is discarded.
    reelkit::tools::OutputFile gifFile_;
    reelkit::tools::OutputFile y4mFile_;
    reelkit::tools::GifWriter gif_;
    reelkit::tools::Y4mWriter y4m_;
    // Set at the first frame written; FinishStreams uses it to tell whether there is a GIF to
    // close.
    bool gifOpen_ = false;
    std::vector<std::vector<uint8_t>> audio_;
    // Scratch space for one frame's sound from one track, kept as a member so its memory is
    // reused.
    std::vector<int16_t> chunk_;
};

// What makes a parsed command line unusable; empty when nothing does.
std::string Conflict(const std::vector<std::string>& positional, const Request& request)
{
    // Comes first because ParseCommandLine reads the first positional argument once this function
    // finds no conflict.
    if (positional.empty()) {
        return "give the video (and the folder to write into)";
    }
    if (positional.size() > 2) {
        return "too many arguments: " + positional[2];
    }
    // One positional argument is the video alone, so without an output option the run would
    // produce nothing.
    if (positional.size() == 1 && request.gifPath.empty() && request.y4mPath.empty() && request.wavPath.empty()) {
        return "nothing to write: give OUTDIR, --gif, --y4m or --wav";
    }
    if (request.gifPath == "-" || request.wavPath == "-") {
        return "only --y4m writes to standard output (-)";
    }
    return "";
}

// Answers -1 to go on, else the exit status.
int ParseCommandLine(int argc, char** argv, Request& request)
{
    // Gathered separately, so options may stand before, between or after the video and the folder.
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last fails its own test and falls through to the
        // "missing value" message.
        const bool hasValue = i + 1 < argc;
        if (arg == "--frames" && hasValue) {
            // The increment steps over the value, so argv[i] in the message is the rejected text.
            if (!reelkit::tools::ParseRange(argv[++i], request.first, request.last)) {
                reelkit::tools::Complain(kTool, std::string("--frames wants A-B with A <= B, not ") + argv[i]);
                return 2;
            }
            request.rangeGiven = true;
        } else if (arg == "--gif" && hasValue) {
            request.gifPath = argv[++i];
        } else if (arg == "--y4m" && hasValue) {
            // The value is taken as it stands, which lets the "-" for standard output through.
            request.y4mPath = argv[++i];
        } else if (arg == "--wav" && hasValue) {
            request.wavPath = argv[++i];
        } else if (arg == "--force") {
            request.force = true;
        } else if (arg == "--chroma" && hasValue) {
            const std::string chroma = argv[++i];
            if (chroma != "444" && chroma != "420") {
                reelkit::tools::Complain(kTool, "--chroma wants 444 or 420, not " + chroma);
                return 2;
            }
            request.chroma420 = chroma == "420";
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            // Returns at once with success: the arguments after --help are not looked at, and no
            // video is needed.
            return 0;
        } else if (arg == "--version") {
            reelkit::tools::PrintVersion(kTool);
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // An option with a value was handled above, so one of these names arriving here had
            // nothing after it. A lone "-" does not reach this branch and counts as a positional
            // argument.
            const bool wantsValue =
                arg == "--frames" || arg == "--gif" || arg == "--y4m" || arg == "--wav" || arg == "--chroma";
            reelkit::tools::Complain(kTool, (wantsValue ? "missing value after " : "unknown option ") + arg);
            Usage(stderr);
            return 2;
        } else {
            positional.push_back(arg);
        }
    }
    const std::string problem = Conflict(positional, request);
    if (!problem.empty()) {
        reelkit::tools::Complain(kTool, problem + " (--help shows the usage)");
        return 2;
    }
    request.path = positional[0];
    if (positional.size() == 2) {
        request.outDir = positional[1];
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    Request request;
    const int status = ParseCommandLine(argc, argv, request);
    // -1 means carry on; 0 is a real exit status, given after --help or --version.
    if (status >= 0) {
        return status;
    }
    // The Dump is a temporary and is destroyed at the end of this statement, so its surfaces,
    // writers and video are released before IMG_Quit runs.
    const int dumped = Dump(request).Run();
    IMG_Quit();
    return dumped;
}
