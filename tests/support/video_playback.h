// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTKIT_VIDEO_PLAYBACK_H
#define REELKIT_TESTKIT_VIDEO_PLAYBACK_H

// A video opened through the handle API and played as a game plays it, for
// the tests that look at what a caller gets rather than at the decoder's
// parts.

#include <cstdint>
#include <functional>

#include <SDL_rwops.h>
#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "smk_writer.h"

namespace reelkit::testkit {

using reelkit::encoder::Bytes;
using reelkit::encoder::Palette;

// Open from construction, closed when it goes out of scope, so that a failed
// assertion never leaves a slot open behind it.
class OpenedVideo {
public:
    // The memory stream reads the bytes in place, so they are kept here.
    explicit OpenedVideo(Bytes file);
    // The library owns the stream from here on, opened or not.
    explicit OpenedVideo(SDL_RWops* stream);
    ~OpenedVideo();
    OpenedVideo(const OpenedVideo&) = delete;
    OpenedVideo& operator=(const OpenedVideo&) = delete;

    bool IsOpen() const { return handle.isOpen; }
    // The decoder behind the handle, for tests that look at its state.
    SmackerDecoder& Decoder();
    Palette CurrentPalette();
    Bytes CurrentPicture();

    // Decodes frame after frame from where the video stands until it ends,
    // calling `onFrame` with each frame's number once it is decoded; answers
    // how many frames were decoded.
    uint32_t PlayToTheEnd(const std::function<void(uint32_t frame)>& onFrame = nullptr);

    SmackerHandle handle;

private:
    Bytes bytes_;
};

// Every frame's picture, decoded through the handle API; none if the file
// does not open.
std::vector<Bytes> DecodeAllFrames(const Bytes& file);

}  // namespace reelkit::testkit

#endif
