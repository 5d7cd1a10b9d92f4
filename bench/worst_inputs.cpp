// SPDX-License-Identifier: Zlib
// Plays one file the way a game would and reports what it cost: the program
// that bench/worst_inputs.sh runs once per file, so that each file's peak
// resident memory is its own.
//   worst_inputs FILE [--frames N] [--reference] [--from-file]
// Prints one line of key=value pairs: file size, the header's picture size
// and frame count, the frames played (at most N, default 100), the time of
// Smacker_Open, of the slowest Smacker_GetNextFrame and of the whole
// playback, resident memory before opening, after opening and at its peak
// (kB, from /proc/self/status), and the bytes the library read. A refused
// file gets refused=1 and, last on the line, the library's message.
// The file is read into memory first, or with --from-file read by the
// library from the file itself, so that a large file's own bytes count as
// resident only where the library keeps them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t keyLength = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':') {
            return std::atol(line.c_str() + keyLength + 1);
        }
    }
    return -1;
}

// The bytes a stream delivers, counted on their way to the library.
struct CountedReads {
    SDL_RWops* inner;
    uint64_t bytes = 0;

    static CountedReads& Of(SDL_RWops* ops) { return *static_cast<CountedReads*>(ops->hidden.unknown.data1); }
    static Sint64 Size(SDL_RWops* ops) { return SDL_RWsize(Of(ops).inner); }
    static Sint64 Seek(SDL_RWops* ops, Sint64 offset, int whence) { return SDL_RWseek(Of(ops).inner, offset, whence); }
    static size_t Read(SDL_RWops* ops, void* to, size_t size, size_t count)
    {
        const size_t got = SDL_RWread(Of(ops).inner, to, size, count);
        Of(ops).bytes += got * size;
        return got;
    }
    static size_t Write(SDL_RWops*, const void*, size_t, size_t) { return 0; }
    static int Close(SDL_RWops* ops)
    {
        const int result = SDL_RWclose(Of(ops).inner);
        SDL_FreeRW(ops);
        return result;
    }
    SDL_RWops* Wrap()
    {
        SDL_RWops* ops = SDL_AllocRW();
        ops->size = Size;
        ops->seek = Seek;
        ops->read = Read;
        ops->write = Write;
        ops->close = Close;
        ops->type = SDL_RWOPS_UNKNOWN;
        ops->hidden.unknown.data1 = this;
        return ops;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: worst_inputs FILE [--frames N] [--reference]\n");
        return 2;
    }
    const std::string path = argv[1];
    uint32_t frameCap = 100;
    bool reference = false;
    bool fromFile = false;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frameCap = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--reference") == 0) {
            reference = true;
        } else if (std::strcmp(argv[i], "--from-file") == 0) {
            fromFile = true;
        } else {
            std::fprintf(stderr, "worst_inputs: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    std::vector<uint8_t> file;
    SDL_RWops* source = nullptr;
    if (fromFile) {
        source = SDL_RWFromFile(path.c_str(), "rb");
    } else {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
        source = in ? SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())) : nullptr;
    }
    if (!source) {
        std::fprintf(stderr, "worst_inputs: cannot read %s\n", path.c_str());
        return 1;
    }
    const size_t fileSize = static_cast<size_t>(SDL_RWsize(source));
    CountedReads counted{source};
    const long rssBefore = StatusKb("VmRSS");

    const Clock::time_point openStart = Clock::now();
    SmackerHandle h = Smacker_Open(counted.Wrap());
    const double openMs = Ms(Clock::now() - openStart);
    const long rssOpen = StatusKb("VmRSS");
    if (!h.isOpen) {
        std::printf("size=%zu refused=1 open_ms=%.3f rss_before_kb=%ld rss_open_kb=%ld peak_kb=%ld message=%s\n",
                    fileSize, openMs, rssBefore, rssOpen, StatusKb("VmHWM"), Smacker_GetLastError());
        return 0;
    }
    classInstances[static_cast<size_t>(h.slot)]->useReferenceDecoding = reference;

    uint32_t width = 0;
    uint32_t height = 0;
    Smacker_GetFrameSize(h, width, height);
    const size_t pixels = static_cast<size_t>(width) * height;
    // The game's own copy of the picture, made ready before playing starts
    // (its page faults are the game's, not the decoder's).
    std::vector<uint8_t> frameCopy(pixels ? pixels : 1);
    uint8_t* frame = frameCopy.data();
    size_t largestTrack = 0;
    for (uint32_t t = 0; t < 7; t++) {
        largestTrack = std::max<size_t>(largestTrack, Smacker_GetAudioTrackDetails(h, t).bufferSize);
    }
    std::vector<int16_t> audio(largestTrack / 2 + 1);
    uint8_t palette[768];

    double slowestMs = 0;
    uint32_t slowestFrame = 0;
    uint32_t played = 0;
    unsigned checksum = 0;
    const Clock::time_point playStart = Clock::now();
    while (played < frameCap) {
        const Clock::time_point t0 = Clock::now();
        const uint32_t n = Smacker_GetNextFrame(h);
        const double ms = Ms(Clock::now() - t0);
        if (n >= Smacker_GetNumFrames(h)) {
            break;
        }
        if (ms > slowestMs) {
            slowestMs = ms;
            slowestFrame = n;
        }
        if (Smacker_DidPaletteChange(h)) {
            Smacker_GetPalette(h, palette);
        }
        Smacker_GetFrame(h, frame);
        checksum += frame[pixels / 2];
        for (uint32_t t = 0; t < 7; t++) {
            checksum += Smacker_GetAudioData(h, t, audio.data());
        }
        played++;
    }
    const double totalMs = Ms(Clock::now() - playStart);
    const uint32_t claimed = Smacker_GetNumFrames(h);
    const uint64_t bytesRead = counted.bytes;
    Smacker_Close(h);

    std::printf(
        "size=%zu width=%u height=%u frames=%u played=%u open_ms=%.3f slowest_ms=%.3f slowest_frame=%u "
        "total_ms=%.3f rss_before_kb=%ld rss_open_kb=%ld peak_kb=%ld read_bytes=%llu checksum=%u\n",
        fileSize, width, height, claimed, played, openMs, slowestMs, slowestFrame, totalMs, rssBefore, rssOpen,
        StatusKb("VmHWM"), static_cast<unsigned long long>(bytesRead), checksum);
    return 0;
}
