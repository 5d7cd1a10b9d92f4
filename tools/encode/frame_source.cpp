// SPDX-License-Identifier: Zlib
#include "frame_source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <SDL.h>
#include <SDL_image.h>

extern "C" {
#include <libimagequant.h>
}

namespace reelkit::tools {

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A path that stat cannot look up counts as no folder. Links are followed, so a link to a folder
// is one.
bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        // The cast to unsigned char matters: std::tolower is undefined for negative values, which
        // a plain char can give for bytes above 127.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Judges by the last extension alone, in any letter case: "A.PNG" passes, "a.png.txt" does not.
// The contents are not looked at until LoadPicture.
bool IsPictureName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string extension = Lower(name.substr(dot));
    return extension == ".png" || extension == ".bmp";
}

// Lists one folder without descending into subfolders. readdir promises no order, so the names are
// sorted by NaturalLess while they are still bare, and the folder is put in front afterwards.
std::vector<std::string> FolderPictures(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        throw InputError("cannot read the folder " + Quoted(folder) + ": " + std::strerror(errno));
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Skipping names that start with a dot also drops "." and "..". IsFolder needs the folder
        // in front, as readdir gives bare names, and it keeps out a subfolder called something
        // like "old.png".
        if (name[0] != '.' && IsPictureName(name) && !IsFolder(folder + "/" + name)) {
            names.push_back(name);
        }
    }
    closedir(dir);
    if (names.empty()) {
        throw InputError("the folder " + Quoted(folder) + " holds no .png or .bmp pictures");
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    // The folder name cannot be empty here, because opendir has succeeded on it, so back() is
    // valid. A trailing slash is not doubled.
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (std::string& name : names) {
        name = prefix + name;
    }
    return names;
}

// Takes only a format made by NumberFormat: the argument is an unsigned long, so the conversion
// has to be an "lu" one, and a second conversion would read an argument that is not there.
std::string FormatPattern(const std::string& pattern, unsigned long number)
{
    std::vector<char> text(pattern.size() + 32);
    // The pattern holds exactly one number conversion, checked before.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text.data(), text.size(), pattern.c_str(), number);
#pragma GCC diagnostic pop
    return text.data();
}

// The pattern with its conversion widened to unsigned long ("%04d" ->
// "%04lu"), or empty when it holds anything but one number conversion and
// literal percent signs.
std::string NumberFormat(const std::string& pattern)
{
    std::string format;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            format += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            // The pair stays doubled because snprintf turns it into one percent sign later. It
            // does not count as a conversion, so "50%%.png" alone is refused.
            format += "%%";
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
            ++j;
        }
        // Between the percent sign and the letter only digits may stand, at most three: for "%04d"
        // j - i is 3 and passes, while "%00004d" gives 6 and is refused. Flags such as "-", a
        // length such as "l" and a lone percent sign at the end are refused too.
        if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i' && pattern[j] != 'u') || j - i > 4) {
            return "";
        }
        // The digits are kept and the letter is replaced: "%04d" adds "%04" and then "lu". Setting
        // i to the letter's position lets the loop go on just after it.
        format += pattern.substr(i, j - i) + "lu";
        ++conversions;
        i = j;
    }
    return conversions == 1 ? format : "";
}

// Turns a numbered pattern into the paths that exist. Numbering may start anywhere from 0 to 4 and
// then has to be unbroken: with pictures 3, 4, 5 and 7 the result is 3, 4 and 5, since the first
// gap ends the list.
std::vector<std::string> PatternPictures(const std::string& pattern)
{
    const std::string format = NumberFormat(pattern);
    if (format.empty()) {
        throw InputError(Quoted(pattern) + ": a frame pattern holds one number such as %d or %04d");
    }
    unsigned long first = 0;
    while (first < 5 && !Exists(FormatPattern(format, first))) {
        ++first;
    }
    if (first == 5) {
        throw InputError("no picture matches " + Quoted(pattern) + " (looked for numbers 0 to 4, e.g. " +
                         Quoted(FormatPattern(format, 1)) + ")");
    }
    std::vector<std::string> paths;
    for (unsigned long n = first; Exists(FormatPattern(format, n)); ++n) {
        paths.push_back(FormatPattern(format, n));
    }
    return paths;
}

// Frees its surface on every way out, including the InputError throws between loading and
// returning. Copying is barred because two owners would free the same surface twice.
struct SurfaceOwner {
    SDL_Surface* s;
    explicit SurfaceOwner(SDL_Surface* surface) : s(surface) {}
    ~SurfaceOwner() { SDL_FreeSurface(s); }
    SurfaceOwner(const SurfaceOwner&) = delete;
    SurfaceOwner& operator=(const SurfaceOwner&) = delete;
};

// A picture as loaded: palette indices with their palette, or RGBA bytes.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    bool paletted = false;
    reelkit::encoder::Bytes indices;
    reelkit::encoder::Palette palette{};  // as stored in the file, not yet rounded
    std::vector<uint8_t> rgba;
};

// Indices and palette of a locked surface of 1 to 8 bits a pixel.
void ReadPaletted(const SDL_Surface* surface, Picture& picture)
{
    const SDL_PixelFormat* format = surface->format;
    picture.paletted = true;
    const unsigned bits = format->BitsPerPixel;
    // Surfaces below 8 bits pack several pixels into a byte, and this order tells whether the
    // leftmost pixel sits in the low bits or the high bits.
    const bool lsbFirst = SDL_PIXELORDER(format->format) == SDL_BITMAPORDER_4321;
    picture.indices.resize(static_cast<size_t>(picture.width) * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        // Rows are found by pitch, not by width, since SDL may pad each row. The index buffer
        // written below has no padding.
        const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint8_t index;
            if (bits == 8) {
                index = row[x];
            } else {
                const size_t bit = static_cast<size_t>(x) * bits;
                // With 4 bits a pixel, x = 3 starts at bit 12, so byte 1 is read. High bits first
                // gives a shift of 8 - 4 - 4 = 0, low bits first a shift of 4, and the mask 15
                // keeps one pixel.
                const unsigned shift = lsbFirst ? bit % 8 : 8 - bits - bit % 8;
                index = static_cast<uint8_t>((row[bit / 8] >> shift) & ((1u << bits) - 1));
            }
            picture.indices[static_cast<size_t>(y) * picture.width + x] = index;
        }
    }
    const SDL_Palette* source = format->palette;
    // A file may store fewer than 256 colours. The entries it leaves out stay black from the
    // initialiser of Picture::palette.
    for (int i = 0; i < source->ncolors && i < 256; ++i) {
        picture.palette[3 * i] = source->colors[i].r;
        picture.palette[3 * i + 1] = source->colors[i].g;
        picture.palette[3 * i + 2] = source->colors[i].b;
    }
}

// RGBA bytes of any surface, opaque.
void ReadTrueColour(SDL_Surface* surface, const std::string& path, Picture& picture)
{
    // RGBA32 names a byte order, not a word layout, so the bytes are r, g, b, a on any machine.
    // MeasureFit and the quantizer both rely on that.
    SurfaceOwner rgba(SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0));
    if (rgba.s == nullptr || SDL_LockSurface(rgba.s) != 0) {
        throw InputError(Quoted(path) + ": " + SDL_GetError());
    }
    picture.rgba.resize(static_cast<size_t>(picture.width) * picture.height * 4);
    for (uint32_t y = 0; y < picture.height; ++y) {
        const auto* row = static_cast<const uint8_t*>(rgba.s->pixels) + static_cast<size_t>(y) * rgba.s->pitch;
        uint8_t* out = picture.rgba.data() + static_cast<size_t>(y) * picture.width * 4;
        std::copy(row, row + static_cast<size_t>(picture.width) * 4, out);
        // The format has no transparency: every pixel counts at full weight.
        for (uint32_t x = 0; x < picture.width; ++x) {
            out[4 * x + 3] = 255;
        }
    }
    SDL_UnlockSurface(rgba.s);
}

// Fills either indices and palette or only rgba, and Picture::paletted tells which. For a
// true-colour picture the indices come later, from FixedPaletteMapper::Map.
Picture LoadPicture(const std::string& path)
{
    // Run first for its errors, which name the system's reason or say that the path is a folder.
    // The bytes it returns are not needed here.
    CheckReadable(path);
    SurfaceOwner loaded(IMG_Load(path.c_str()));
    if (loaded.s == nullptr) {
        throw InputError("cannot read " + Quoted(path) + " as a picture: " + IMG_GetError());
    }
    Picture picture;
    picture.width = static_cast<uint32_t>(loaded.s->w);
    picture.height = static_cast<uint32_t>(loaded.s->h);
    if (SDL_LockSurface(loaded.s) != 0) {
        throw InputError(Quoted(path) + ": " + SDL_GetError());
    }
    const bool paletted = loaded.s->format->palette != nullptr && loaded.s->format->BitsPerPixel <= 8;
    if (paletted) {
        ReadPaletted(loaded.s, picture);
    }
    // Unlocked before ReadTrueColour, because SDL converts a surface by blitting and a blit
    // expects its source unlocked.
    SDL_UnlockSurface(loaded.s);
    if (!paletted) {
        ReadTrueColour(loaded.s, path, picture);
    }
    return picture;
}

// One deleter for all four libimagequant handles: the pointer type picks the overload, so LiqPtr
// works for each without a deleter of its own.
struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
    void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
};
template <typename T>
using LiqPtr = std::unique_ptr<T, LiqDeleter>;

// A run of true-colour frames that one palette serves.
struct PaletteRun {
    size_t firstFrame = 0;
    std::vector<reelkit::encoder::Palette::value_type> colours;  // r, g, b per entry, levels only, distinct
};

// Maps true-colour pictures onto a fixed palette through the quantizer, so
// that both passes get the same indices: the palette is handed over as fixed
// colours, which it keeps exactly.
class FixedPaletteMapper {
public:
    // Builds a quantizer result from the run's colours, once for the run, and Map reuses it for
    // each frame. The run is read only here, so later growth of the caller's list of runs does not
    // matter.
    FixedPaletteMapper(const PaletteRun& run, bool dither)
    {
        const int count = static_cast<int>(run.colours.size() / 3);
        attr_.reset(liq_attr_create());
        liq_set_max_colors(attr_.get(), count);
        LiqPtr<liq_histogram> histogram(liq_histogram_create(attr_.get()));
        // The quantizer wants colours to count besides the fixed ones.
        std::vector<liq_histogram_entry> entries;
        for (int i = 0; i < count; ++i) {
            const liq_color colour = {run.colours[3 * i], run.colours[3 * i + 1], run.colours[3 * i + 2], 255};
            liq_histogram_add_fixed_color(histogram.get(), colour, 0);
            entries.push_back({colour, 1});
        }
        liq_result* result = nullptr;
        const liq_error added = liq_histogram_add_colors(histogram.get(), attr_.get(), entries.data(), count, 0);
        const liq_error quantized =
            added == LIQ_OK ? liq_histogram_quantize(histogram.get(), attr_.get(), &result) : added;
        if (quantized != LIQ_OK) {
            throw std::runtime_error("the quantizer refused a palette (error " + std::to_string(quantized) + ")");
        }
        result_.reset(result);
        liq_set_dithering_level(result_.get(), dither ? 1.0f : 0.0f);
    }

    // Writes picture.indices and the whole of palette, replacing what either held, so a second Map
    // of the same picture with another mapper is fine. The quantizer's image points into
    // picture.rgba without copying it, so those bytes must stay put until the image is gone.
    void Map(Picture& picture, reelkit::encoder::Palette& palette)
    {
        LiqPtr<liq_image> image(liq_image_create_rgba(attr_.get(), picture.rgba.data(), static_cast<int>(picture.width),
                                                      static_cast<int>(picture.height), 0));
        picture.indices.resize(static_cast<size_t>(picture.width) * picture.height);
        if (!image || liq_write_remapped_image(result_.get(), image.get(), picture.indices.data(),
                                               picture.indices.size()) != LIQ_OK) {
            throw std::runtime_error("the quantizer could not map a picture onto its palette");
        }
        // Entries past the quantizer's count would otherwise keep colours of an earlier frame. The
        // palette is read after the remap because libimagequant may still refine it during that
        // step.
        palette.fill(0);
        const liq_palette* colours = liq_get_palette(result_.get());
        for (unsigned i = 0; i < colours->count; ++i) {
            palette[3 * i] = reelkit::encoder::NearestPaletteLevel(colours->entries[i].r);
            palette[3 * i + 1] = reelkit::encoder::NearestPaletteLevel(colours->entries[i].g);
            palette[3 * i + 2] = reelkit::encoder::NearestPaletteLevel(colours->entries[i].b);
        }
    }

private:
    // Kept beyond the constructor because Map creates its images from it.
    LiqPtr<liq_attr> attr_;
    LiqPtr<liq_result> result_;
};

// How well a palette serves a picture: the mean squared error per channel
// and the share of pixels off by more than a visible step in some channel.
struct Fit {
    double meanSquaredError = 0;
    double badShare = 0;
};

// Needs rgba and indices of the same picture, so it runs after Map and before the indices are
// moved into the frame. The picture must have pixels, as both results divide by their number; Next
// refuses empty pictures first.
Fit MeasureFit(const Picture& picture, const reelkit::encoder::Palette& palette)
{
    const size_t pixels = picture.indices.size();
    uint64_t squared = 0;
    size_t bad = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* source = &picture.rgba[4 * i];
        const uint8_t* mapped = &palette[3 * size_t{picture.indices[i]}];
        int worst = 0;
        for (size_t c = 0; c < 3; ++c) {
            const int d = std::abs(int{source[c]} - int{mapped[c]});
            // A source of 10, 20, 30 mapped to 12, 20, 70 is off by 2, 0 and 40: it adds 4 + 0 +
            // 1600 to the sum, and its worst channel, 40, is above 32, so the pixel counts as bad.
            squared += static_cast<uint64_t>(d * d);
            worst = std::max(worst, d);
        }
        bad += worst > 32 ? 1 : 0;
    }
    return {static_cast<double>(squared) / (3.0 * static_cast<double>(pixels)),
            static_cast<double>(bad) / static_cast<double>(pixels)};
}

// A palette that still serves a later frame about as well as it served the
// frame it was made for is kept; a scene change or new colours start a run.
bool ServesWell(const Fit& fit, const Fit& base)
{
    // The error may double or rise by 4, whichever allows more: a base of 1 allows 5, a base of 10
    // allows 20. The share of bad pixels is tested as well, since a small patch of new colour
    // hardly moves the mean; it may grow by 0.2 percent of the picture.
    return fit.meanSquaredError <= std::max(2.0 * base.meanSquaredError, base.meanSquaredError + 4.0) &&
           fit.badShare <= base.badShare + 0.002;
}

// Makes only the palette and leaves the picture's indices alone. Mapping is left to
// FixedPaletteMapper, so the first frame of a run goes through the same steps as the later ones.
PaletteRun QuantizeForRun(Picture& picture, size_t frame)
{
    LiqPtr<liq_attr> attr(liq_attr_create());
    liq_set_max_colors(attr.get(), 256);
    LiqPtr<liq_image> image(liq_image_create_rgba(attr.get(), picture.rgba.data(), static_cast<int>(picture.width),
                                                  static_cast<int>(picture.height), 0));
    liq_result* result = nullptr;
    if (!image || liq_image_quantize(image.get(), attr.get(), &result) != LIQ_OK) {
        throw std::runtime_error("the quantizer could not make a palette");
    }
    // Owns the result until the function returns; the palette read below belongs to it and would
    // go with it.
    LiqPtr<liq_result> owned(result);
    const liq_palette* colours = liq_get_palette(result);
    PaletteRun run;
    run.firstFrame = frame;
    std::map<uint32_t, bool> seen;
    for (unsigned i = 0; i < colours->count; ++i) {
        const uint8_t rgb[3] = {reelkit::encoder::NearestPaletteLevel(colours->entries[i].r),
                                reelkit::encoder::NearestPaletteLevel(colours->entries[i].g),
                                reelkit::encoder::NearestPaletteLevel(colours->entries[i].b)};
        // Different quantizer colours can round to the same levels. The key packs them into one
        // number, so 1, 2, 3 becomes 0x030201, and a repeat is dropped to keep the run's colours
        // distinct.
        const uint32_t key = rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
        if (!seen[key]) {
            seen[key] = true;
            run.colours.insert(run.colours.end(), rgb, rgb + 3);
        }
    }
    return run;
}

// Reads one picture per Next, so frames are not held in memory. The first pass chooses the palette
// runs and later passes replay them from runs_, which gives each frame the same palette again
// without judging it anew. Read the first pass to its end before Rewind, as runs_ covers only the
// frames seen by then.
class PictureSource : public FrameSource {
public:
    PictureSource(std::vector<std::string> paths, const PictureOptions& options, PictureNotes& notes)
        : paths_(std::move(paths)), options_(options), notes_(notes)
    {
    }

    size_t Count() const override { return paths_.size(); }

    void Rewind() override
    {
        // A Rewind before any frame was read does not count as a finished pass, so callers may
        // rewind before starting.
        firstPassDone_ = firstPassDone_ || next_ > 0;
        next_ = 0;
        nextRun_ = 0;
        // The mapper left over belongs to the last run. Without the reset it could serve frames at
        // the start of the next pass.
        mapper_.reset();
    }

    void Next(Frame& frame) override
    {
        // at() throws std::out_of_range when Next is called more than Count() times in a pass.
        const std::string& path = paths_.at(next_);
        Picture picture = LoadPicture(path);
        // The first frame sets the size and the others must match it, so the multiple-of-4 test is
        // needed only once.
        if (next_ == 0) {
            width_ = picture.width;
            height_ = picture.height;
            if (width_ % 4 != 0 || height_ % 4 != 0 || width_ == 0 || height_ == 0) {
                throw InputError(Quoted(path) + ": " + std::to_string(width_) + " x " + std::to_string(height_) +
                                 ": width and height must be non-zero multiples of 4 (the format codes 4x4 blocks)");
            }
        } else if (picture.width != width_ || picture.height != height_) {
            throw InputError(Quoted(path) + ": " + std::to_string(picture.width) + " x " +
                             std::to_string(picture.height) + " differs from the first frame's " +
                             std::to_string(width_) + " x " + std::to_string(height_));
        }
        frame.width = picture.width;
        frame.height = picture.height;
        if (picture.paletted) {
            for (size_t i = 0; i < frame.palette.size(); ++i) {
                frame.palette[i] = reelkit::encoder::NearestPaletteLevel(picture.palette[i]);
                // Stays set once any frame's palette was changed by rounding.
                notes_.paletteRounded = notes_.paletteRounded || frame.palette[i] != picture.palette[i];
            }
            frame.indices = std::move(picture.indices);
            // So the next true-colour frame starts a run. With true colour in frames 0 to 2 and 4
            // to 5 and a paletted frame 3, runs begin at 0 and 4, and the later pass switches at
            // the same places.
            mapper_.reset();  // a paletted frame ends a run
        } else {
            MapTrueColour(picture, frame);
        }
        // Moves on last, because MapTrueColour uses next_ as the number of the current frame.
        ++next_;
    }

private:
    void MapTrueColour(Picture& picture, Frame& frame)
    {
        if (!firstPassDone_) {
            // Counted in the first pass only, so that a second pass does not double the notes.
            ++notes_.trueColourFrames;
            if (mapper_) {
                mapper_->Map(picture, frame.palette);
                // When the old palette fails this test, the indices and palette just written are
                // replaced by the Map call below.
                if (ServesWell(MeasureFit(picture, frame.palette), runFit_)) {
                    frame.indices = std::move(picture.indices);
                    return;
                }
            }
            runs_.push_back(QuantizeForRun(picture, next_));
            ++notes_.palettes;
            mapper_ = std::make_unique<FixedPaletteMapper>(runs_.back(), options_.dither);
            mapper_->Map(picture, frame.palette);
            // The yardstick for the whole run, taken through the same mapper and dithering as the
            // frames compared with it. It is not updated by later frames, so a slow drift adds up
            // and in the end starts a new run.
            runFit_ = MeasureFit(picture, frame.palette);
        } else {
            // nextRun_ moves on only when the frame that opened the run comes up again; between
            // those frames the mapper stays.
            if (nextRun_ < runs_.size() && runs_[nextRun_].firstFrame == next_) {
                mapper_ = std::make_unique<FixedPaletteMapper>(runs_[nextRun_++], options_.dither);
            }
            if (!mapper_) {
                throw std::logic_error("a true-colour frame outside every palette run");
            }
            mapper_->Map(picture, frame.palette);
        }
        frame.indices = std::move(picture.indices);
    }

    std::vector<std::string> paths_;
    PictureOptions options_;
    // A reference, unlike the options: the caller's notes must outlive the source and fill up as
    // frames are read.
    PictureNotes& notes_;
    size_t next_ = 0;
    bool firstPassDone_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<PaletteRun> runs_;
    size_t nextRun_ = 0;
    std::unique_ptr<FixedPaletteMapper> mapper_;
    Fit runFit_;
};

// Serves frames that already have indices and palettes. It holds the video by reference, so the
// video must outlive it, and there must be a palette for each frame, or at() throws.
class MemorySource : public FrameSource {
public:
    explicit MemorySource(const reelkit::encoder::VideoInput& video) : video_(video) {}
    size_t Count() const override { return video_.frames.size(); }
    void Rewind() override { next_ = 0; }
    void Next(Frame& frame) override
    {
        frame.width = video_.width;
        frame.height = video_.height;
        frame.indices = video_.frames.at(next_);
        frame.palette = video_.palettes.at(next_);
        ++next_;
    }

private:
    const reelkit::encoder::VideoInput& video_;
    size_t next_ = 0;
};

}  // namespace

// Orders names with their numbers taken as numbers: "frame2" comes before "frame10". Digit runs
// are compared as text, so numbers of any length work without overflow.
bool NaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j]));
        if (digitA && digitB) {
            size_t endA = i;
            size_t endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) {
                ++endA;
            }
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) {
                ++endB;
            }
            size_t startA = i;
            size_t startB = j;
            // Leading zeros are skipped but the last digit always stays, so "000" becomes "0".
            // "007" against "10" compares "7" with "10", and the shorter is the smaller number.
            while (startA + 1 < endA && a[startA] == '0') {
                ++startA;
            }
            while (startB + 1 < endB && b[startB] == '0') {
                ++startB;
            }
            const std::string numberA = a.substr(startA, endA - startA);
            const std::string numberB = b.substr(startB, endB - startB);
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            if (numberA != numberB) {
                return numberA < numberB;
            }
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) {
                // Compared as unsigned so that bytes above 127 sort after ASCII on every platform,
                // whether or not char is signed.
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            }
            ++i;
            ++j;
        }
    }
    // At least one name is used up here, so the one with nothing left comes first: "a" before
    // "ab".
    if (a.size() - i != b.size() - j) {
        return a.size() - i < b.size() - j;
    }
    return a < b;  // "01" and "1": any fixed order
}

// Keeps the order of the arguments and any repeats; sorting happens only inside a folder. An
// existing file with a percent sign in its name is taken as it is, not as a pattern. A missing
// plain path is passed on and fails when it is loaded.
std::vector<std::string> ExpandFrameArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> paths;
    for (const std::string& argument : arguments) {
        std::vector<std::string> expanded;
        if (IsFolder(argument)) {
            expanded = FolderPictures(argument);
        } else if (!Exists(argument) && argument.find('%') != std::string::npos) {
            expanded = PatternPictures(argument);
        } else {
            expanded = {argument};
        }
        paths.insert(paths.end(), expanded.begin(), expanded.end());
    }
    return paths;
}

// Returns up to the first 8 bytes, fewer for a shorter file and none for an empty one. They may
// include zero bytes, so go by the string's size.
std::string CheckReadable(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw InputError("cannot open " + Quoted(path) + ": " + std::strerror(errno));
    }
    struct stat info {};
    // Needed because opening a folder for reading can succeed, and only a later read would fail.
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        throw InputError("cannot read " + Quoted(path) + ": it is a folder");
    }
    char bytes[8] = {};
    const size_t n = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    return std::string(bytes, n);
}

// Opens no picture yet: a bad path or size shows up as an InputError from Next. The paths are
// copied, while notes must stay alive as long as the source.
std::unique_ptr<FrameSource> MakePictureSource(const std::vector<std::string>& paths, const PictureOptions& options,
                                               PictureNotes& notes)
{
    return std::make_unique<PictureSource>(paths, options, notes);
}

std::unique_ptr<FrameSource> MakeMemorySource(const reelkit::encoder::VideoInput& video)
{
    return std::make_unique<MemorySource>(video);
}

}  // namespace reelkit::tools
