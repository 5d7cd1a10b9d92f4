// SPDX-License-Identifier: Zlib
// A game that carries reelkit's source in its own tree. It opens a video
// made in memory (an 8x4 picture of two blocks, one frame whose palette
// chunk turns entry 0 red) and checks what the library decodes from it.
#include <cstdio>
#include <cstring>
#include <vector>

#include <reelkit/smacker.h>

namespace {

void PutWord(std::vector<unsigned char>& file, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++) {
        file[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::vector<unsigned char> OneFrameVideo()
{
    // Header with no trees (each decodes to 0 without reading bits), one
    // frame index entry, then the packet: a palette chunk of 8 bytes and a
    // video region of 4.
    std::vector<unsigned char> file(104);
    std::memcpy(file.data(), "SMK2", 4);
    PutWord(file, 4, 8);                                // width
    PutWord(file, 8, 4);                                // height
    PutWord(file, 12, 1);                               // frames
    PutWord(file, 16, 100);                             // 100 ms per frame
    const unsigned char index[] = {12, 0, 0, 0, 0x01};  // packet size, flags: palette chunk
    file.insert(file.end(), index, index + sizeof index);
    // Entry 0 becomes full red; two skip runs cover the other 255.
    const unsigned char palette[] = {2, 0x3F, 0x00, 0x00, 0xFF, 0xFE, 0, 0};
    file.insert(file.end(), palette, palette + sizeof palette);
    file.insert(file.end(), 4, 0);
    return file;
}

}  // namespace

int main()
{
    const std::vector<unsigned char> file = OneFrameVideo();
    SmackerHandle handle = Smacker_Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())));
    if (!handle.isOpen) {
        std::fprintf(stderr, "consumer: %s\n", Smacker_GetLastError());
        return 1;
    }
    uint32_t width = 0, height = 0;
    Smacker_GetFrameSize(handle, width, height);
    const uint32_t frames = Smacker_GetNumFrames(handle);
    const uint32_t decoded = Smacker_GetNextFrame(handle);
    const bool paletteChanged = Smacker_DidPaletteChange(handle);
    unsigned char palette[768];
    Smacker_GetPalette(handle, palette);
    std::vector<unsigned char> picture(static_cast<size_t>(width) * height, 0xAA);
    Smacker_GetFrame(handle, picture.data());
    const bool atEnd = Smacker_GetNextFrame(handle) == frames;
    Smacker_Close(handle);

    bool allZero = true;
    for (unsigned char pixel : picture) {
        allZero = allZero && pixel == 0;
    }
    std::printf("%ux%u frames=%u decoded=%u palette=%d red=%d,%d,%d picture=%s end=%d\n", width, height, frames,
                decoded, paletteChanged, palette[0], palette[1], palette[2], allZero ? "zeros" : "other", atEnd);
    const bool ok = width == 8 && height == 4 && frames == 1 && decoded == 0 && paletteChanged && palette[0] == 255 &&
                    palette[1] == 0 && palette[2] == 0 && palette[3] == 0 && allZero && atEnd;
    return ok ? 0 : 1;
}
