// SPDX-License-Identifier: Zlib
#include "video_playback.h"

#include <utility>

namespace reelkit::testkit {

// Opens a video through the Smacker handle functions, from bytes or from an SDL stream, and closes
// it in the destructor if it did open. PlayToTheEnd advances the video and calls back between
// frames; DecodeAllFrames uses that moment to copy out each picture before the next one is
// decoded.
OpenedVideo::OpenedVideo(Bytes file) : bytes_(std::move(file))
{
    handle = Smacker_Open(SDL_RWFromConstMem(bytes_.data(), static_cast<int>(bytes_.size())));
}

OpenedVideo::OpenedVideo(SDL_RWops* stream) { handle = Smacker_Open(stream); }

OpenedVideo::~OpenedVideo()
{
    // This body runs before bytes_ is destroyed, so a memory stream still has its data while the
    // handle closes.
    if (handle.isOpen) {
        Smacker_Close(handle);
    }
}

SmackerDecoder& OpenedVideo::Decoder() { return *classInstances[handle.slot]; }

Palette OpenedVideo::CurrentPalette()
{
    Palette p;
    Smacker_GetPalette(handle, p.data());
    return p;
}

Bytes OpenedVideo::CurrentPicture()
{
    uint32_t width = 0;
    uint32_t height = 0;
    Smacker_GetFrameSize(handle, width, height);
    Bytes picture(static_cast<size_t>(width) * height);
    Smacker_GetFrame(handle, picture.data());
    return picture;
}

uint32_t OpenedVideo::PlayToTheEnd(const std::function<void(uint32_t frame)>& onFrame)
{
    uint32_t played = 0;
    uint32_t frame = 0;
    // A number at or past the frame count ends the loop and is neither counted nor passed to
    // onFrame.
    while ((frame = Smacker_GetNextFrame(handle)) < Smacker_GetNumFrames(handle)) {
        played++;
        if (onFrame) {
            onFrame(frame);
        }
    }
    return played;
}

std::vector<Bytes> DecodeAllFrames(const Bytes& file)
{
    std::vector<Bytes> frames;
    OpenedVideo video(file);
    if (video.IsOpen()) {
        video.PlayToTheEnd([&](uint32_t) { frames.push_back(video.CurrentPicture()); });
    }
    return frames;
}

}  // namespace reelkit::testkit
