// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TOOLS_FRAME_SOURCE_H
#define REELKIT_TOOLS_FRAME_SOURCE_H

// Where reelkit-encode's frames come from: the command line's pictures
// (files, folders, numbered patterns), loaded whatever their depth, with
// true-colour pictures reduced to 256 colours. Frames are read in two passes
// and never held all at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "smk_encoder.h"

namespace reelkit::tools {

// A problem with the user's input, said in the user's terms.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "a2" before "a10": runs of digits compare by their value.
bool NaturalLess(const std::string& a, const std::string& b);

// Each argument is a picture file, a folder (its .png and .bmp files in
// natural order) or a numbered pattern such as frames/%04d.png (numbers from
// the first present of 0 to 4 up to the first one missing).
std::vector<std::string> ExpandFrameArguments(const std::vector<std::string>& arguments);

// Opens the file as a reader would, so that a missing or unreadable file is
// reported with the system's reason rather than a loader's; answers its
// first bytes.
std::string CheckReadable(const std::string& path);

// One frame as the encoder takes it.
struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    reelkit::encoder::Bytes indices;
    reelkit::encoder::Palette palette{};  // every byte a palette level
};

// Reads the frames in order; call Rewind() to read them again. Every pass
// gives the same frames.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual size_t Count() const = 0;
    virtual void Rewind() = 0;
    virtual void Next(Frame& frame) = 0;
};

struct PictureOptions {
    bool dither = false;
};

// What reading the pictures found worth telling the user.
struct PictureNotes {
    bool paletteRounded = false;  // a paletted picture's colours were off the levels
    size_t trueColourFrames = 0;
    size_t palettes = 0;  // palettes chosen for the true-colour frames
};

std::unique_ptr<FrameSource> MakePictureSource(const std::vector<std::string>& paths, const PictureOptions& options,
                                               PictureNotes& notes);
// Frames held in memory (the built-in test pattern).
std::unique_ptr<FrameSource> MakeMemorySource(const reelkit::encoder::VideoInput& video);

}  // namespace reelkit::tools

#endif
