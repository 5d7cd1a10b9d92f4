// SPDX-License-Identifier: Zlib
#ifndef REELKIT_PLAYBACK_PICTURE_H
#define REELKIT_PLAYBACK_PICTURE_H

#include <cstdint>

#include <SDL_pixels.h>

namespace reelkit::playback {

// Turns palette indices into a screen's pixels through a table of the 256
// colours, rebuilt only when the palette or the format changes.
class PictureConverter {
public:
    // 0 for a format it does not convert to.
    static int BytesPerPixel(Uint32 format);

    // Writes width x height pixels, rows `pitch` bytes apart. The format must
    // be supported and the pitch wide enough; the caller checks both.
    void Convert(const uint8_t* indices, uint32_t width, uint32_t height, const uint8_t* palette, void* pixels,
                 int pitch, Uint32 format);

private:
    void BuildTable(const uint8_t* palette, Uint32 format);

    bool valid_ = false;
    Uint32 format_ = 0;
    uint8_t palette_[768] = {};
    uint32_t table32_[256] = {};
    uint16_t table16_[256] = {};
};

}  // namespace reelkit::playback

#endif
