// SPDX-License-Identifier: Zlib
#include "stream_writers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include <gif_lib.h>

#include "multiply_divide.h"

namespace reelkit::tools {

namespace {

// Writes paletted frames out one at a time, either as an animated GIF through giflib or as an
// uncompressed YUV4MPEG2 stream. Both writers expect Open, then Add for each frame in order, then
// Close. Open stores the picture size, and Add uses it to work out how many bytes to read from the
// caller's buffers. Failures come back as false with a text in `error`. The destructors release a
// handle that Close has not yet taken care of, such as after a failed Add.
std::string GifError(int code)
{
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "GIF error " + std::to_string(code);
}

// `palette` must hold 768 bytes, r, g, b per entry. The map owns its own copy of the colours, so
// the caller frees it with GifFreeMapObject.
ColorMapObject* MakeColorMap(const uint8_t* palette)
{
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) {
        colors[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    }
    return GifMakeMapObject(256, colors);
}

// Hundredths of a second from the start to the beginning of frame `k`,
// rounded to the nearest.
int64_t CentisecondsAt(uint64_t k, int64_t frameDurationUs)
{
    // One hundredth of a second is 10000 microseconds; the 5000 is half of that and makes the
    // division round to the nearest.
    return static_cast<int64_t>(
        reelkit::format::MultiplyAddDivide(k, static_cast<uint64_t>(frameDurationUs), 1, 5000, 10000));
}

}  // namespace

GifWriter::~GifWriter()
{
    // Reached with an open handle when Close was not called or a step after opening failed. A
    // destructor has no way to report an error, so the code is dropped.
    if (gif_ != nullptr) {
        int ignored = 0;
        EGifCloseFile(gif_, &ignored);
    }
}

bool GifWriter::Open(const std::string& path, uint32_t width, uint32_t height, const uint8_t* firstPalette, bool loop,
                     std::string& error)
{
    int code = 0;
    // The false lets giflib overwrite an existing file.
    gif_ = EGifOpenFileName(path.c_str(), false, &code);
    if (gif_ == nullptr) {
        // For a failed open the system's reason in errno says more than giflib's general message.
        error = code == E_GIF_ERR_OPEN_FAILED ? std::strerror(errno) : GifError(code);
        return false;
    }
    width_ = width;
    height_ = height;
    // Kept so that Add can tell which frames need a table of their own.
    std::memcpy(globalPalette_, firstPalette, sizeof globalPalette_);
    // The extensions written below and in Add belong to GIF89a. The version must be set before the
    // screen descriptor, because the file header goes out with it.
    EGifSetGifVersion(gif_, true);
    ColorMapObject* global = MakeColorMap(firstPalette);
    const int put = EGifPutScreenDesc(gif_, static_cast<int>(width), static_cast<int>(height), 8, 0, global);
    // giflib copied the table into its own state, so this one is freed before the result is
    // checked and no path leaks it.
    GifFreeMapObject(global);
    if (put != GIF_OK) {
        error = GifError(gif_->Error);
        return false;
    }
    if (loop) {
        // The application extension every viewer reads as "loop forever".
        const uint8_t repeat[3] = {1, 0, 0};
        // The order is fixed by the format: leader, the 11-byte application name, the data block,
        // then the terminator. In the data, 1 is the block's id and the two zero bytes are a
        // repeat count of 0, meaning endless.
        if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK ||
            EGifPutExtensionBlock(gif_, 3, repeat) != GIF_OK || EGifPutExtensionTrailer(gif_) != GIF_OK) {
            error = GifError(gif_->Error);
            return false;
        }
    }
    return true;
}

bool GifWriter::Add(const uint8_t* indices, const uint8_t* palette, uint64_t frame, int64_t frameDurationUs,
                    std::string& error)
{
    GraphicsControlBlock control{};
    // Each frame covers the whole canvas, so nothing has to be cleared between frames.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    // The delay is the difference of two rounded start times, not a rounded duration. With 33333
    // microseconds the starts are 0, 3, 7 and 10, so the delays run 3, 4, 3 and the total stays
    // right.
    const int64_t delay = CentisecondsAt(frame + 1, frameDurationUs) - CentisecondsAt(frame, frameDurationUs);
    // The file stores the delay in 16 bits, so longer ones are held at 65535 hundredths.
    control.DelayTime = static_cast<int>(std::min<int64_t>(delay, 0xFFFF));
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    // A graphics control extension applies to the image that follows it, so it has to come before
    // the image descriptor.
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_OK) {
        error = GifError(gif_->Error);
        return false;
    }
    // A null map makes giflib write no local table, and the frame then uses the global one. This
    // saves 768 bytes on every frame that shares the first palette.
    ColorMapObject* local =
        std::memcmp(palette, globalPalette_, sizeof globalPalette_) != 0 ? MakeColorMap(palette) : nullptr;
    const int put = EGifPutImageDesc(gif_, 0, 0, static_cast<int>(width_), static_cast<int>(height_), false, local);
    if (local != nullptr) {
        GifFreeMapObject(local);
    }
    if (put != GIF_OK) {
        error = GifError(gif_->Error);
        return false;
    }
    // EGifPutLine takes a writable pointer and may mask the pixels in place, so it gets a copy of
    // each row and the caller's indices stay untouched.
    std::vector<GifPixelType> row(width_);
    for (uint32_t y = 0; y < height_; ++y) {
        std::memcpy(row.data(), indices + static_cast<size_t>(y) * width_, width_);
        if (EGifPutLine(gif_, row.data(), static_cast<int>(width_)) != GIF_OK) {
            error = GifError(gif_->Error);
            return false;
        }
    }
    return true;
}

bool GifWriter::Close(std::string& error)
{
    int code = 0;
    const int closed = EGifCloseFile(gif_, &code);
    // Cleared whatever the result, so that the destructor does not close the handle a second time.
    gif_ = nullptr;
    if (closed != GIF_OK) {
        error = GifError(code);
        return false;
    }
    return true;
}

void RgbToYCbCr(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& cb, uint8_t& cr)
{
    const int R = r, G = g, B = b;
    // Arithmetic shifts of negative sums round toward minus infinity, as the
    // formulas mean.
    y = static_cast<uint8_t>(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
    // For pure red the sum is -9690 + 128 = -9562, which shifts to -38 and gives Cb 90; a division
    // would truncate to -37 and give 91.
    cb = static_cast<uint8_t>(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
    cr = static_cast<uint8_t>(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
}

Y4mWriter::~Y4mWriter()
{
    // Standard output is only borrowed and stays open.
    if (out_ != nullptr && ownsFile_) {
        std::fclose(out_);
    }
}

std::string Y4mWriter::Header(uint32_t width, uint32_t height, int64_t frameDurationUs, bool chroma420)
{
    // 40000 microseconds share the divisor 40000 with a million and give F25:1; 33367 shares none
    // above 1 and gives F1000000:33367.
    const int64_t divisor = std::gcd(int64_t{1000000}, frameDurationUs);
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
           std::to_string(1000000 / divisor) + ":" + std::to_string(frameDurationUs / divisor) + " Ip A1:1 " +
           (chroma420 ? "C420jpeg" : "C444") + " XCOLORRANGE=LIMITED";
}

bool Y4mWriter::Open(const std::string& path, uint32_t width, uint32_t height, int64_t frameDurationUs, bool chroma420,
                     std::string& error)
{
    if (path == "-") {
        out_ = stdout;
    } else {
        out_ = std::fopen(path.c_str(), "wb");
        ownsFile_ = true;
        if (out_ == nullptr) {
            error = std::strerror(errno);
            return false;
        }
    }
    width_ = width;
    height_ = height;
    chroma420_ = chroma420;
    const std::string header = Header(width, height, frameDurationUs, chroma420) + "\n";
    if (std::fwrite(header.data(), 1, header.size(), out_) != header.size()) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool Y4mWriter::Add(const uint8_t* indices, const uint8_t* palette, std::string& error)
{
    // Each palette entry once, then a lookup per pixel.
    uint8_t ycbcr[256][3];
    for (int i = 0; i < 256; ++i) {
        RgbToYCbCr(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], ycbcr[i][0], ycbcr[i][1], ycbcr[i][2]);
    }
    const size_t pixels = static_cast<size_t>(width_) * height_;
    // The buffer holds Y, then Cb, then Cr without padding. At 320 x 240 in 4:2:0 that is 76800 +
    // 19200 + 19200 bytes. A quarter of the pixels matches the half-size planes filled below when
    // width and height are even.
    const size_t chromaPixels = chroma420_ ? pixels / 4 : pixels;
    planes_.resize(pixels + 2 * chromaPixels);
    uint8_t* y = planes_.data();
    uint8_t* cb = y + pixels;
    uint8_t* cr = cb + chromaPixels;
    for (size_t i = 0; i < pixels; ++i) {
        y[i] = ycbcr[indices[i]][0];
        if (!chroma420_) {
            cb[i] = ycbcr[indices[i]][1];
            cr[i] = ycbcr[indices[i]][2];
        }
    }
    if (chroma420_) {
        const uint32_t halfWidth = width_ / 2;
        for (uint32_t row = 0; row < height_ / 2; ++row) {
            for (uint32_t column = 0; column < halfWidth; ++column) {
                const size_t topLeft = static_cast<size_t>(2 * row) * width_ + 2 * column;
                const uint8_t quad[4] = {indices[topLeft], indices[topLeft + 1], indices[topLeft + width_],
                                         indices[topLeft + width_ + 1]};
                // Starting at 2, half the divisor, rounds the mean to the nearest: 100, 100, 101,
                // 101 sum to 404 with it and give 101.
                unsigned sumCb = 2;
                unsigned sumCr = 2;
                for (uint8_t index : quad) {
                    sumCb += ycbcr[index][1];
                    sumCr += ycbcr[index][2];
                }
                cb[static_cast<size_t>(row) * halfWidth + column] = static_cast<uint8_t>(sumCb / 4);
                cr[static_cast<size_t>(row) * halfWidth + column] = static_cast<uint8_t>(sumCr / 4);
            }
        }
    }
    static const char kFrame[] = "FRAME\n";
    // Six bytes, leaving out the string's terminating zero, which is not part of the stream.
    if (std::fwrite(kFrame, 1, 6, out_) != 6 ||
        std::fwrite(planes_.data(), 1, planes_.size(), out_) != planes_.size()) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool Y4mWriter::Close(std::string& error)
{
    // Flushing first brings out write errors still hidden in the buffer, also for standard output,
    // which is not closed here.
    const bool flushed = std::fflush(out_) == 0;
    // Saved because fclose may overwrite errno; the message below then names the first step that
    // failed.
    const int flushError = errno;
    bool closed = true;
    if (ownsFile_) {
        closed = std::fclose(out_) == 0;
    }
    out_ = nullptr;
    if (!flushed || !closed) {
        error = std::strerror(flushed ? errno : flushError);
        return false;
    }
    return true;
}

}  // namespace reelkit::tools
