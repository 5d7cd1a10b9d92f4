// SPDX-License-Identifier: Zlib
#include "tool_test_support.h"

#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include <SDL_image.h>

namespace reelkit::testkit {

namespace {

// Runs shell commands and collects what they print, makes test pictures and noise, and moves both
// between memory and files. Both ways of running a tool share one popen helper and differ only in
// where standard error goes. The made pictures and noise depend on nothing but the arguments, so a
// test can compare decoded data with what it encoded. The loaders answer an AssertionResult for
// the caller to check, while SaveBmp asserts by itself, which ends SaveBmp but not its caller.
Outcome RunShell(const std::string& commandLine)
{
    Outcome outcome;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (pipe == nullptr) {
        return outcome;
    }
    char buffer[4096];
    size_t n;
    // Drained to the end before pclose, as a child with more output than the pipe holds would
    // otherwise block.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        outcome.output.append(buffer, n);
    }
    const int raw = pclose(pipe);
    // A shell ended by a signal has no exit code and reports -1, like a pipe that never opened.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return outcome;
}

}  // namespace

Outcome RunTool(const std::string& command) { return RunShell(command + " 2>&1"); }

// The text must hold no single quote of its own, which would end the quoting early.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Frames that give every block kind something to do: a still corner (skips),
// flat areas (solid), two-colour stripes (mono) and noise (full blocks).
Clip MakeClip(uint32_t width, uint32_t height, uint32_t frameCount)
{
    Clip clip;
    clip.width = width;
    clip.height = height;
    // One generator runs on through all frames; its fixed start makes equal arguments give equal
    // clips.
    uint32_t noise = 12345;
    for (uint32_t f = 0; f < frameCount; ++f) {
        Bytes picture(static_cast<size_t>(width) * height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t value;
                if (x < 8 && y < 8) {
                    value = static_cast<uint8_t>(x + 8 * y);
                } else if (y < height / 3) {
                    value = static_cast<uint8_t>(40 + f);
                } else if (y < 2 * height / 3) {
                    // Stripes two pixels wide that move left by one pixel a frame: columns 8 to 11
                    // hold 100, 100, 200, 200 in frame 0 and 101, 200, 200, 101 in frame 1.
                    value = ((x + f) / 2) % 2 ? 200 : static_cast<uint8_t>(100 + f);
                } else {
                    noise = noise * 1664525u + 1013904223u;
                    // The top byte is used because the low bits of such a generator repeat after a
                    // few steps.
                    value = static_cast<uint8_t>(noise >> 24);
                }
                picture[static_cast<size_t>(y) * width + x] = value;
            }
        }
        clip.frames.push_back(picture);
        // The palette changes on frames 0 and 3 only.
        clip.palettes.push_back(reelkit::encoder::MakeLevelPalette(f < 3 ? 7 : 8));
    }
    return clip;
}

void SaveBmp(const std::string& path, uint32_t width, uint32_t height, const Bytes& pixels, const Palette& palette)
{
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(width), static_cast<int>(height), 8, SDL_PIXELFORMAT_INDEX8);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    SDL_Color colors[256];
    for (int i = 0; i < 256; ++i) {
        colors[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255};
    }
    SDL_SetPaletteColors(surface->format->palette, colors, 0, 256);
    for (uint32_t y = 0; y < height; ++y) {
        // Copied row by row, as SDL may pad rows so that pitch exceeds the width.
        std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(y * width),
                  pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * width),
                  static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch);
    }
    const int saved = SDL_SaveBMP(surface, path.c_str());
    // Freed before the check, because a failing ASSERT_EQ returns at once.
    SDL_FreeSurface(surface);
    ASSERT_EQ(saved, 0) << SDL_GetError();
}

// Loads a dumped frame, which must be a paletted PNG.
::testing::AssertionResult LoadPng(const std::string& path, Picture& picture)
{
    SDL_Surface* surface = IMG_Load(path.c_str());
    if (surface == nullptr) {
        return ::testing::AssertionFailure() << path << ": " << IMG_GetError();
    }
    if (surface->format->format != SDL_PIXELFORMAT_INDEX8) {
        SDL_FreeSurface(surface);
        return ::testing::AssertionFailure() << path << ": not a paletted picture";
    }
    picture.width = static_cast<uint32_t>(surface->w);
    picture.height = static_cast<uint32_t>(surface->h);
    picture.pixels.clear();
    for (int y = 0; y < surface->h; ++y) {
        const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
        picture.pixels.insert(picture.pixels.end(), row, row + surface->w);
    }
    // Entries beyond the file's own colours stay black.
    picture.palette.fill(0);
    const SDL_Palette* palette = surface->format->palette;
    for (int i = 0; i < palette->ncolors && i < 256; ++i) {
        picture.palette[3 * i] = palette->colors[i].r;
        picture.palette[3 * i + 1] = palette->colors[i].g;
        picture.palette[3 * i + 2] = palette->colors[i].b;
    }
    SDL_FreeSurface(surface);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult LoadWav(const std::string& path, Sound& sound)
{
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV(path.c_str(), &sound.wav, &buffer, &length) == nullptr) {
        return ::testing::AssertionFailure() << path << ": " << SDL_GetError();
    }
    // The samples are copied because the buffer belongs to SDL and goes back through SDL_FreeWAV.
    sound.pcm.assign(buffer, buffer + length);
    SDL_FreeWAV(buffer);
    return ::testing::AssertionSuccess();
}

Bytes NoiseAudio(size_t bytes, uint32_t seed)
{
    Bytes pcm(bytes);
    for (auto& b : pcm) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return pcm;
}

Outcome RunToolSeparately(const std::string& command, const std::string& stderrPath)
{
    Outcome outcome = RunShell(command + " 2>" + Quote(stderrPath));
    // Read only after RunShell returns, when the shell has ended and the file is complete.
    std::ifstream in(stderrPath);
    outcome.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return outcome;
}

Bytes ReadFileBytes(const std::string& path)
{
    // A file that does not open gives empty Bytes, not an error.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FramePngName(size_t frame)
{
    // Five digits are the least, not the most: a 20-digit number makes 30 characters, which still
    // fits with the terminator.
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05zu.png", frame);
    return name;
}

}  // namespace reelkit::testkit
