// SPDX-License-Identifier: Zlib
#include "playback/playback_picture.h"

#include <cstring>

#include <SDL_endian.h>

namespace reelkit::playback {

namespace {

// Stores go through memcpy: a caller's pitch need not keep rows aligned.
template <typename Pixel>
inline void Store(uint8_t* to, Pixel value)
{
    std::memcpy(to, &value, sizeof(Pixel));
}

// Eight indices per load: the loads of the table, not of the picture, are
// what a pixel costs.
template <typename Pixel>
void Row(const uint8_t* from, uint8_t* to, uint32_t width, const Pixel* table)
{
    uint32_t x = 0;
    // Loads eight indices only while eight are left, so the read never passes the end of the row:
    // a width of 13 takes one round here and leaves 5 pixels to the loop below.
    for (; x + 8 <= width; x += 8) {
        uint64_t eight;
        std::memcpy(&eight, from + x, 8);
        eight = SDL_SwapLE64(eight);  // pixel i in byte i on every host
        uint8_t* out = to + size_t(x) * sizeof(Pixel);
        for (int i = 0; i < 8; ++i) {
            // The mask keeps the index within 0 to 255, which the 256 entries of the table cover
            // without a check.
            Store(out + sizeof(Pixel) * i, table[(eight >> (8 * i)) & 0xFF]);
        }
    }
    for (; x < width; ++x) {
        Store(to + size_t(x) * sizeof(Pixel), table[from[x]]);
    }
}

}  // namespace

// BuildTable has a case for each format answered here with 2 or 4, so a new format needs an entry
// in both, and Convert must pick the table of the right width for it.
int PictureConverter::BytesPerPixel(Uint32 format)
{
    switch (format) {
    case SDL_PIXELFORMAT_INDEX8: return 1;
    case SDL_PIXELFORMAT_RGB565: return 2;
    case SDL_PIXELFORMAT_RGB888:
    case SDL_PIXELFORMAT_BGR888:
    case SDL_PIXELFORMAT_ARGB8888:
    case SDL_PIXELFORMAT_ABGR8888:
    case SDL_PIXELFORMAT_RGBA8888:
    case SDL_PIXELFORMAT_BGRA8888: return 4;
    default: return 0;
    }
}

// The values SDL_MapRGB gives: formats without alpha leave its bits 0, the
// others have them all set.
void PictureConverter::BuildTable(const uint8_t* palette, Uint32 format)
{
    for (int i = 0; i < 256; ++i) {
        // Held in 32 bits unsigned so that a shift by 24 cannot run into a sign bit.
        const uint32_t r = palette[3 * i];
        const uint32_t g = palette[3 * i + 1];
        const uint32_t b = palette[3 * i + 2];
        uint32_t value = 0;
        switch (format) {
        case SDL_PIXELFORMAT_RGB888: value = r << 16 | g << 8 | b; break;
        case SDL_PIXELFORMAT_BGR888: value = b << 16 | g << 8 | r; break;
        case SDL_PIXELFORMAT_ARGB8888: value = 0xFF000000u | r << 16 | g << 8 | b; break;
        case SDL_PIXELFORMAT_ABGR8888: value = 0xFF000000u | b << 16 | g << 8 | r; break;
        case SDL_PIXELFORMAT_RGBA8888: value = r << 24 | g << 16 | b << 8 | 0xFFu; break;
        case SDL_PIXELFORMAT_BGRA8888: value = b << 24 | g << 16 | r << 8 | 0xFFu; break;
        // Keeps the top 5, 6 and 5 bits: 255, 128, 8 become 31, 32, 1 and pack to 0xFC01.
        case SDL_PIXELFORMAT_RGB565: value = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3); break;
        default: break;
        }
        table32_[i] = value;
        // Filled for every format, but Convert reads it for RGB565 alone; for the 32-bit formats
        // it holds just the low half.
        table16_[i] = static_cast<uint16_t>(value);
    }
    // A copy of the contents, not the pointer, lets Convert notice a caller changing its palette
    // in place.
    std::memcpy(palette_, palette, sizeof palette_);
    format_ = format;
    valid_ = true;
}

void PictureConverter::Convert(const uint8_t* indices, uint32_t width, uint32_t height, const uint8_t* palette,
                               void* pixels, int pitch, Uint32 format)
{
    uint8_t* to = static_cast<uint8_t*>(pixels);
    // Indices go out as they are, row by row because the pitch may exceed the width. The palette
    // is not looked at and the table stays valid for a later call in its format.
    if (format == SDL_PIXELFORMAT_INDEX8) {
        for (uint32_t y = 0; y < height; ++y) {
            std::memcpy(to + size_t(y) * size_t(pitch), indices + size_t(y) * width, width);
        }
        return;
    }
    if (!valid_ || format != format_ || std::memcmp(palette, palette_, sizeof palette_) != 0) {
        BuildTable(palette, format);
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* from = indices + size_t(y) * width;
        uint8_t* row = to + size_t(y) * size_t(pitch);
        // Chosen once a row; the table's type also sets how many bytes Row writes per pixel.
        if (format == SDL_PIXELFORMAT_RGB565) {
            Row(from, row, width, table16_);
        } else {
            Row(from, row, width, table32_);
        }
    }
}

}  // namespace reelkit::playback
