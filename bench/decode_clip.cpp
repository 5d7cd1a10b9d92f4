// SPDX-License-Identifier: Zlib
// Writes the benchmark clips, or decodes one through the public API: the
// program that bench/instructions.sh runs under callgrind.
//   decode_clip write DIR [FRAMES]
//   decode_clip decode FILE [--reference] [--from-file]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "bench_clips.h"

namespace {

// Writes the four clips into a directory that must already exist, printing one line for each, and
// stops with 1 at the first that fails.
int Write(const std::string& dir, uint32_t frames)
{
    for (char which : {'a', 'b', 'c', 'd'}) {
        // Clip d keeps its length in proportion: 300 frames to the others' 120.
        const reelkit::bench::Clip clip = reelkit::bench::MakeClip(which, which == 'd' ? frames * 5 / 2 : frames);
        std::ofstream out(dir + "/" + clip.name + ".smk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(clip.file.data()), static_cast<std::streamsize>(clip.file.size()));
        // One test covers both steps, because writing to a stream that failed to open leaves it in
        // a failed state too.
        if (!out) {
            std::fprintf(stderr, "decode_clip: cannot write %s\n", dir.c_str());
            return 1;
        }
        // The cast comes before the multiplication so that it runs in 64 bits; at 640x480 a 32-bit
        // product would overflow from 13,982 frames on. The samples are doubled because
        // audioSamples counts one of clip c's two channels.
        std::printf("%s.smk frames=%u pixels=%llu samples=%llu\n", clip.name.c_str(), clip.frames,
                    static_cast<unsigned long long>(clip.frames) * clip.width * clip.height,
                    static_cast<unsigned long long>(clip.audioSamples * (which == 'c' ? 2 : 0)));
    }
    return 0;
}

int Decode(const std::string& path, bool reference, bool fromFile)
{
    // From memory the whole file is read first; from a file the library reads it.
    std::vector<uint8_t> file;
    // The vector must outlive the handle, since SDL_RWFromConstMem reads from these bytes without
    // copying them.
    if (!fromFile) {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    SmackerHandle h = Smacker_Open(fromFile ? SDL_RWFromFile(path.c_str(), "rb")
                                            : SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())));
    // The handle has to be checked before its slot is used as an index below.
    if (!h.isOpen) {
        std::fprintf(stderr, "decode_clip: %s: %s\n", path.c_str(), Smacker_GetLastError());
        return 1;
    }
    classInstances[h.slot]->useReferenceDecoding = reference;
    uint32_t width = 0;
    uint32_t height = 0;
    Smacker_GetFrameSize(h, width, height);
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height);
    std::vector<int16_t> audio(1 << 20);
    uint8_t palette[768];
    unsigned checksum = 0;
    while (Smacker_GetNextFrame(h) < Smacker_GetNumFrames(h)) {
        if (Smacker_DidPaletteChange(h)) {
            Smacker_GetPalette(h, palette);
        }
        Smacker_GetFrame(h, frame.data());
        // Adds the middle pixel (index 153,600 at 640x480) and the value returned by the audio
        // call, not the sound itself. Unsigned arithmetic lets the sum wrap harmlessly, and runs
        // with different options on one file can be compared by it.
        checksum += frame[frame.size() / 2] + Smacker_GetAudioData(h, 0, audio.data());
    }
    Smacker_Close(h);
    std::printf("checksum %u\n", checksum);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
        // The default of 120 frames gives clip d 120 * 5 / 2 = 300, the same lengths as
        // DefaultFrames.
        return Write(argv[2], argc >= 4 ? static_cast<uint32_t>(std::stoul(argv[3])) : 120);
    }
    if (argc >= 3 && std::strcmp(argv[1], "decode") == 0) {
        bool reference = false;
        bool fromFile = false;
        for (int i = 3; i < argc; i++) {
            // Options may come in any order, and unknown ones are ignored.
            reference = reference || std::strcmp(argv[i], "--reference") == 0;
            fromFile = fromFile || std::strcmp(argv[i], "--from-file") == 0;
        }
        return Decode(argv[2], reference, fromFile);
    }
    std::fprintf(stderr,
                 "usage: decode_clip write DIR [FRAMES] | decode_clip decode FILE [--reference] [--from-file]\n");
    // Exit status 2 marks wrong usage, apart from 1 for a file that could not be written or
    // opened.
    return 2;
}
