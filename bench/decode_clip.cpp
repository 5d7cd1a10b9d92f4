// SPDX-License-Identifier: Zlib
// Writes the benchmark clips, or decodes one through the public API: the
// program that bench/instructions.sh and bench/matrix.sh run under
// callgrind, and time.
//   decode_clip write DIR [FRAMES] [CLIPS]
//   decode_clip decode FILE [--reference] [--from-file]
//   decode_clip time FILE SECONDS   (from the file, again and again: the fastest pass)
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "bench_clips.h"

namespace {

int Write(const std::string& dir, uint32_t frames, const std::string& clips)
{
    for (char which : clips) {
        // Every clip keeps its length in proportion to the others' (clip d:
        // 300 frames to 120).
        const uint32_t length = reelkit::bench::DefaultFrames(which) * frames / 120;
        const reelkit::bench::Clip clip = reelkit::bench::MakeClip(which, length);
        std::ofstream out(dir + "/" + clip.name + ".smk", std::ios::binary);
        out.write(reinterpret_cast<const char*>(clip.file.data()), static_cast<std::streamsize>(clip.file.size()));
        if (!out) {
            std::fprintf(stderr, "decode_clip: cannot write %s\n", dir.c_str());
            return 1;
        }
        // Samples are counted per channel: both of clips c and m are stereo.
        std::printf("%s.smk frames=%u pixels=%llu samples=%llu bytes=%zu\n", clip.name.c_str(), clip.frames,
                    static_cast<unsigned long long>(clip.frames) * clip.width * clip.height,
                    static_cast<unsigned long long>(clip.audioSamples * 2), clip.file.size());
    }
    return 0;
}

// One pass over the clip; answers the checksum of what it decoded.
unsigned Decode(SmackerHandle h, std::vector<uint8_t>& frame, std::vector<int16_t>& audio)
{
    uint8_t palette[768];
    unsigned checksum = 0;
    while (Smacker_GetNextFrame(h) < Smacker_GetNumFrames(h)) {
        if (Smacker_DidPaletteChange(h)) {
            Smacker_GetPalette(h, palette);
        }
        Smacker_GetFrame(h, frame.data());
        checksum += frame[frame.size() / 2] + Smacker_GetAudioData(h, 0, audio.data());
    }
    return checksum;
}

int Decode(const std::string& path, bool reference, bool fromFile)
{
    // From memory the whole file is read first; from a file the library reads it.
    std::vector<uint8_t> file;
    if (!fromFile) {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    SmackerHandle h = Smacker_Open(fromFile ? SDL_RWFromFile(path.c_str(), "rb")
                                            : SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())));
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
    const unsigned checksum = Decode(h, frame, audio);
    Smacker_Close(h);
    std::printf("checksum %u\n", checksum);
    return 0;
}

// Opens the file and decodes it through, again and again for about
// `seconds`; prints the fastest pass in seconds and its frames.
int Time(const std::string& path, double seconds)
{
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> frame;
    std::vector<int16_t> audio(1 << 20);
    double best = 1e30;
    uint32_t frames = 0;
    unsigned checksum = 0;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int pass = 0; pass < 3 || Clock::now() < end; pass++) {
        const Clock::time_point start = Clock::now();
        SmackerHandle h = Smacker_Open(SDL_RWFromFile(path.c_str(), "rb"));
        if (!h.isOpen) {
            std::fprintf(stderr, "decode_clip: %s: %s\n", path.c_str(), Smacker_GetLastError());
            return 1;
        }
        uint32_t width = 0;
        uint32_t height = 0;
        Smacker_GetFrameSize(h, width, height);
        frame.resize(static_cast<size_t>(width) * height);
        frames = Smacker_GetNumFrames(h);
        checksum += Decode(h, frame, audio);
        Smacker_Close(h);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("best %.6f frames %u checksum %u\n", best, frames, checksum);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
        return Write(argv[2], argc >= 4 ? static_cast<uint32_t>(std::stoul(argv[3])) : 120,
                     argc >= 5 ? argv[4] : "abcd");
    }
    if (argc >= 3 && std::strcmp(argv[1], "decode") == 0) {
        bool reference = false;
        bool fromFile = false;
        for (int i = 3; i < argc; i++) {
            reference = reference || std::strcmp(argv[i], "--reference") == 0;
            fromFile = fromFile || std::strcmp(argv[i], "--from-file") == 0;
        }
        return Decode(argv[2], reference, fromFile);
    }
    if (argc >= 4 && std::strcmp(argv[1], "time") == 0) {
        return Time(argv[2], std::stod(argv[3]));
    }
    std::fprintf(
        stderr,
        "usage: decode_clip write DIR [FRAMES] [CLIPS] | decode_clip decode FILE [--reference] [--from-file] | "
        "decode_clip time FILE SECONDS\n");
    return 2;
}
