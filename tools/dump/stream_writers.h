// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TOOLS_STREAM_WRITERS_H
#define REELKIT_TOOLS_STREAM_WRITERS_H

// reelkit-dump's streams, written a frame at a time: an animated GIF and a
// YUV4MPEG2 stream.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct GifFileType;

namespace reelkit::tools {

// An animated GIF of paletted frames, lossless: the frame's indices with its
// palette, the first palette as the global colour table and a local table on
// every frame whose palette differs from it. Delays count hundredths of a
// second from each frame's exact start time, so rounding never accumulates.
class GifWriter {
public:
    ~GifWriter();
    // Answers false with `error` set.
    bool Open(const std::string& path, uint32_t width, uint32_t height, const uint8_t* firstPalette, bool loop,
              std::string& error);
    // `frame` counts from the first written; `frameDurationUs` is exact.
    bool Add(const uint8_t* indices, const uint8_t* palette, uint64_t frame, int64_t frameDurationUs,
             std::string& error);
    bool Close(std::string& error);

private:
    GifFileType* gif_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint8_t globalPalette_[768] = {};
};

// Y'CbCr from 8-bit RGB by the BT.601 matrix in limited range (Y' 16..235,
// Cb and Cr 16..240), in integers:
//   Y' = ((66 R + 129 G + 25 B + 128) >> 8) + 16
//   Cb = ((-38 R - 74 G + 112 B + 128) >> 8) + 128
//   Cr = ((112 R - 94 G - 18 B + 128) >> 8) + 128
void RgbToYCbCr(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& cb, uint8_t& cr);

// A YUV4MPEG2 stream: 4:4:4, or 4:2:0 with each chroma sample the rounded
// mean of its 2x2 pixels ("C420jpeg": centred). The frame rate is the exact
// fraction 1000000 : frame time in microseconds, reduced.
class Y4mWriter {
public:
    ~Y4mWriter();
    // "-" is standard output.
    bool Open(const std::string& path, uint32_t width, uint32_t height, int64_t frameDurationUs, bool chroma420,
              std::string& error);
    bool Add(const uint8_t* indices, const uint8_t* palette, std::string& error);
    bool Close(std::string& error);
    // The header line, without its newline.
    static std::string Header(uint32_t width, uint32_t height, int64_t frameDurationUs, bool chroma420);

private:
    FILE* out_ = nullptr;
    bool ownsFile_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool chroma420_ = false;
    std::vector<uint8_t> planes_;
};

}  // namespace reelkit::tools

#endif
