// SPDX-License-Identifier: Zlib
// Decodes a whole video through the installed library and prints what it
// saw, for the packaging test to compare with what it encoded.
#include <cstdio>
#include <vector>

#include <reelkit/smacker.h>

// Decodes every frame of the video named on the command line and prints one line with the size,
// the frame count, the audio bytes of track 0 and a checksum over all pixels. The exit status is 2
// for wrong usage and 1 when the file does not open.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer FILE.smk\n");
        return 2;
    }
    SmackerHandle handle = Smacker_Open(SDL_RWFromFile(argv[1], "rb"));
    if (!handle.isOpen) {
        std::fprintf(stderr, "consumer: %s\n", Smacker_GetLastError());
        return 1;
    }
    uint32_t width = 0, height = 0;
    Smacker_GetFrameSize(handle, width, height);
    const uint32_t frames = Smacker_GetNumFrames(handle);
    const SmackerAudioDetails audio = Smacker_GetAudioTrackDetails(handle, 0);
    std::vector<unsigned char> picture(static_cast<size_t>(width) * height);
    // bufferSize counts bytes; the extra element covers an odd count and keeps the vector from
    // being empty at 0.
    std::vector<int16_t> samples(audio.bufferSize / 2 + 1);
    uint32_t checksum = 0;
    uint64_t audioBytes = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        Smacker_GetNextFrame(handle);
        Smacker_GetFrame(handle, picture.data());
        for (unsigned char pixel : picture) {
            // Order counts: from 0, pixels 1, 2 give 33 but 2, 1 give 63.
            checksum = checksum * 31 + pixel;
        }
        audioBytes += Smacker_GetAudioData(handle, 0, samples.data());
    }
    std::printf("%ux%u frames=%u audio=%llu checksum=%08x\n", width, height, frames,
                static_cast<unsigned long long>(audioBytes), checksum);
    Smacker_Close(handle);
    return 0;
}
