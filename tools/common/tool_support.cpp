// SPDX-License-Identifier: Zlib
#include "tool_support.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <SDL.h>

#include "reelkit_format.h"

#ifndef REELKIT_VERSION_STRING
// Turns a path into an open video with the facts the tools print about it, and holds small
// routines for parsing, messages and WAV output. Video::Open drives the first part: it checks the
// kind of file, opens the library handle, then reads the same file a second time for its header
// and frame index, from which FindTruncation works out where the data stops. A file that was cut
// short is still opened, with the damage described in `truncation`. Failures come back as false or
// null with a text in `error`, and the caller decides whether to print it.
#define REELKIT_VERSION_STRING "unknown"
#endif

namespace reelkit::tools {

namespace {

using reelkit::format::kHeaderFlagRingFrame;
using reelkit::format::kHeaderSize;
// 16,777,216: the largest 24-bit frame count, 0xFFFFFF, plus one ring frame. ParseRange accepts
// frame numbers up to the same 0xFFFFFF.
constexpr uint32_t kMostPackets = 0xFFFFFF + 1;
// The header up to and with its flags word: signature, size, frame count,
// frame-rate code, flags.
constexpr size_t kHeaderStart = 24;

// Reads byte by byte, so neither alignment nor the host's byte order matters: 10 27 00 00 (hex)
// gives 10000. The top byte is widened to unsigned first, because shifting a value of 0x80 or more
// by 24 would not fit an int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Lets unique_ptr close the file on every return path; unique_ptr does not call it for a null
// pointer, so a failed fopen needs no special case.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// A pipe, terminal or folder would only produce misleading complaints about
// the content.
bool IsReadableVideoFile(const std::string& path, std::string& error)
{
    struct stat facts {};
    // stat follows symbolic links, so a link to a regular file passes.
    if (stat(path.c_str(), &facts) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(facts.st_mode)) {
        error = "is a folder, not a video file";
        return false;
    }
    if (!S_ISREG(facts.st_mode)) {
        error =
            "is not a regular file (a pipe, terminal or device); the video must be a file that can be "
            "read at any position: save the stream to a file first";
        return false;
    }
    return true;
}

// Meaningful once `indexComplete` is set: before that `entries` is empty and the sum is just the
// offset of the first packet.
uint64_t FileLayout::expectedSize() const
{
    uint64_t size = firstPacketOffset;
    for (const PacketEntry& entry : entries) {
        size += entry.size();
    }
    return size;
}

bool ReadFileLayout(const std::string& path, FileLayout& layout, std::string& error)
{
    // Clears whatever an earlier call left, so every early return below hands back an empty
    // `entries` and `indexComplete` false.
    layout = FileLayout{};
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    struct stat facts {};
    // The size is taken from the open file rather than the path, so it belongs to the very file
    // being read.
    if (!file || fstat(fileno(file.get()), &facts) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    layout.fileSize = static_cast<uint64_t>(facts.st_size);
    // Zeroed so that the fields of a short header read as 0 instead of stray memory; `headerBytes`
    // tells the caller how much was really there.
    uint8_t header[kHeaderSize] = {};
    layout.headerBytes = std::fread(header, 1, sizeof header, file.get());
    const bool headerComplete = layout.headerBytes == sizeof header;
    layout.signature.assign(reinterpret_cast<const char*>(header), 4);
    layout.ringFrame = (Le32(header + 20) & kHeaderFlagRingFrame) != 0;
    const uint32_t frames = Le32(header + 12);
    const uint64_t packets = uint64_t(frames) + (layout.ringFrame ? 1 : 0);
    // Checked before the index is allocated, which bounds that buffer to 5 * 16,777,216 bytes,
    // about 84 MB, whatever the header claims.
    if (packets > kMostPackets) {
        error = "the header names more frames than a video can have";
        return false;
    }
    layout.packets = static_cast<uint32_t>(packets);
    const uint32_t treeBlockSize = Le32(header + 52);
    // Five index bytes per packet: a 4-byte size word and a flag byte. Ten frames and a ring frame
    // make 11 packets and 55 index bytes, so with 1000 bytes of trees the first packet starts at
    // 104 + 55 + 1000 = 1159.
    layout.firstPacketOffset = kHeaderSize + 5 * packets + treeBlockSize;
    // A short file is not a failure here: it answers true with `indexComplete` still false.
    if (!headerComplete) {
        return true;
    }
    std::vector<uint8_t> index(static_cast<size_t>(5 * packets));
    if (std::fread(index.data(), 1, index.size(), file.get()) != index.size() ||
        layout.fileSize < layout.firstPacketOffset) {
        return true;
    }
    layout.entries.resize(layout.packets);
    // Packets lie back to back, so each offset is the sum of the sizes before it. A stored size
    // word of 1003 counts as 1000 bytes once its two flag bits are masked off.
    uint64_t offset = layout.firstPacketOffset;
    for (uint32_t k = 0; k < layout.packets; ++k) {
        PacketEntry& entry = layout.entries[k];
        entry.offset = offset;
        entry.sizeWord = Le32(&index[4 * size_t(k)]);
        // All size words come first, then all flag bytes: with 11 packets, packet 2 has its size
        // at byte 8 and its flags at byte 44 + 2 = 46.
        entry.flags = index[4 * size_t(packets) + k];
        offset += entry.size();
    }
    layout.indexComplete = true;
    return true;
}

Truncation FindTruncation(const FileLayout& layout)
{
    Truncation t;
    t.packets = layout.packets;
    t.presentBytes = layout.fileSize;
    // Without the index the packet sizes are unknown, so the start of the first packet serves as a
    // lower bound; Describe then says "at least".
    t.expectedBytes = layout.indexComplete ? layout.expectedSize() : layout.firstPacketOffset;
    t.indexComplete = layout.indexComplete;
    // The library's rule (the playback object's GetFirstMissingFrame).
    t.firstMissing = reelkit::format::FirstMissingPacket(layout.fileSize, layout.firstPacketOffset, layout.packets,
                                                         [&layout](uint32_t k) { return layout.entries[k].sizeWord; });
    // A result equal to the packet count means that no packet is missing.
    t.truncated = t.firstMissing < layout.packets;
    return t;
}

std::string Truncation::Describe() const
{
    if (!truncated) {
        return "";
    }
    // `truncated` implies at least one packet, so the subtraction cannot wrap. The numbers count
    // packets: with 11 packets and the first gap at 8 it says "frames 8 to 10", the ring frame
    // included.
    return "truncated: frames " + std::to_string(firstMissing) + " to " + std::to_string(packets - 1) +
           " lie past the end of the file (" + std::to_string(presentBytes) + " of " +
           (indexComplete ? "" : "at least ") + std::to_string(expectedBytes) + " bytes present)";
}

double Video::exactFramesPerSecond() const
{
    return frameDurationUs > 0 ? 1e6 / static_cast<double>(frameDurationUs) : 0.0;
}

double Video::durationSeconds() const
{
    // Built on `frames`, so the ring frame adds no time: 250 frames of 40000 microseconds last 10
    // seconds.
    return static_cast<double>(frames) * static_cast<double>(frameDurationUs) / 1e6;
}

int64_t FrameStartUs(uint64_t index, int64_t durationUs)
{
    if (durationUs <= 0 || index == 0) {
        return 0;
    }
    const uint64_t most = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Tests by division, since the product itself could already have wrapped; the early return
    // above rules out a zero divisor.
    if (index > most / static_cast<uint64_t>(durationUs)) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(index * static_cast<uint64_t>(durationUs));
}

std::unique_ptr<Video> Video::Open(const std::string& path, std::string& error)
{
    if (!IsReadableVideoFile(path, error)) {
        return nullptr;
    }
    SDL_RWops* ops = SDL_RWFromFile(path.c_str(), "rb");
    if (ops == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it. From here on an early return
    // destroys the Video, whose destructor closes the handle if it was opened.
    std::unique_ptr<Video> video(new Video);
    video->handle = Smacker_Open(ops);  // owns `ops` from here on
    if (!video->handle.isOpen) {
        error = Smacker_GetLastError();
        if (error.empty()) {
            error = "not a video the library can open";
        }
        return nullptr;
    }
    if (!ReadFileLayout(path, video->layout, error)) {
        return nullptr;
    }
    // The signature and ring flag are used below, so the file must really hold the bytes up to the
    // flags word, not the zero fill.
    if (video->layout.headerBytes < kHeaderStart) {
        error = "cannot read the header";
        return nullptr;
    }
    video->signature = video->layout.signature;
    video->ringFrame = video->layout.ringFrame;
    Smacker_GetFrameSize(video->handle, video->width, video->height);
    const uint32_t packets = Smacker_GetNumFrames(video->handle);
    // 11 packets with a ring frame give 10 frames; the test for zero keeps the subtraction from
    // wrapping.
    video->frames = video->ringFrame && packets > 0 ? packets - 1 : packets;
    video->framesPerSecond = static_cast<uint32_t>(Smacker_GetFrameRate(video->handle));
    video->frameDurationUs = Smacker_GetFrameDuration(video->handle);
    video->truncation = FindTruncation(video->layout);
    for (uint32_t k = 0; k < kTrackCount; ++k) {
        const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(video->handle, k);
        if (details.sampleRate != 0) {
            // The list skips unused tracks, so a position in it is not a track number: if track 2
            // alone is used, it is tracks[0] with index 2.
            video->tracks.push_back({k, details});
        }
    }
    return video;
}

Video::~Video()
{
    if (handle.isOpen) {
        Smacker_Close(handle);
    }
}

int Video::FirstAudibleTrack() const
{
    for (const TrackFacts& track : tracks) {
        if (track.details.bufferSize > 0) {
            return static_cast<int>(track.index);
        }
    }
    return -1;
}

bool ParseNumber(const std::string& text, unsigned long min, unsigned long max, unsigned long& value)
{
    // Nine digits at most, so strtoul cannot overflow even a 32-bit long. Signs, spaces and hex
    // are refused because every character must be a digit.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value >= min && value <= max;
}

bool ParseRange(const std::string& text, unsigned long& first, unsigned long& last)
{
    const size_t dash = text.find('-');
    // A single number means a range of one frame: "7" becomes 7 to 7. An open end such as "7-"
    // fails, because ParseNumber refuses empty text.
    if (dash == std::string::npos) {
        if (!ParseNumber(text, 0, 0xFFFFFF, first)) {
            return false;
        }
        last = first;
        return true;
    }
    return ParseNumber(text.substr(0, dash), 0, 0xFFFFFF, first) &&
           ParseNumber(text.substr(dash + 1), 0, 0xFFFFFF, last) && first <= last;
}

bool WriteWav(const std::string& path, uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample,
              const std::vector<uint8_t>& pcm, std::string& error)
{
    SDL_RWops* out = SDL_RWFromFile(path.c_str(), "wb");
    if (out == nullptr) {
        error = SDL_GetError();
        return false;
    }
    // A 16-bit stream cut inside a sample keeps whole samples only.
    const uint32_t frameBytes = channels * (bitsPerSample / 8);
    // In 16-bit stereo a sample frame is 4 bytes, so 1001 bytes of PCM are written as 1000.
    const uint32_t dataSize = static_cast<uint32_t>(pcm.size() - pcm.size() % frameBytes);
    // Each step runs only if the ones before it succeeded, so the SDL error read afterwards
    // belongs to the first failure.
    bool ok = SDL_RWwrite(out, "RIFF", 1, 4) == 4;
    // The RIFF size leaves out its own 8 bytes of tag and length: 44 header bytes less 8 is 36, so
    // 1000 data bytes give 1036.
    ok = ok && SDL_WriteLE32(out, 36 + dataSize) == 1;
    ok = ok && SDL_RWwrite(out, "WAVEfmt ", 1, 8) == 8;
    ok = ok && SDL_WriteLE32(out, 16) == 1;
    ok = ok && SDL_WriteLE16(out, 1) == 1;  // integer PCM
    ok = ok && SDL_WriteLE16(out, static_cast<Uint16>(channels)) == 1;
    ok = ok && SDL_WriteLE32(out, sampleRate) == 1;
    ok = ok && SDL_WriteLE32(out, sampleRate * frameBytes) == 1;
    ok = ok && SDL_WriteLE16(out, static_cast<Uint16>(frameBytes)) == 1;
    ok = ok && SDL_WriteLE16(out, static_cast<Uint16>(bitsPerSample)) == 1;
    ok = ok && SDL_RWwrite(out, "data", 1, 4) == 4;
    ok = ok && SDL_WriteLE32(out, dataSize) == 1;
    ok = ok && (dataSize == 0 || SDL_RWwrite(out, pcm.data(), 1, dataSize) == dataSize);
    if (!ok) {
        error = SDL_GetError();
    }
    // Closing may flush buffered data and fail even after every write succeeded; an earlier error
    // message is kept in preference.
    if (SDL_RWclose(out) != 0 && ok) {
        error = SDL_GetError();
        ok = false;
    }
    return ok;
}

void Complain(const char* tool, const std::string& message) { std::fprintf(stderr, "%s: %s\n", tool, message.c_str()); }

void PrintVersion(const char* tool) { std::printf("%s (reelkit) %s\n", tool, REELKIT_VERSION_STRING); }

std::string Decimal(double value, int decimals, bool keepPoint)
{
    if (!std::isfinite(value)) {
        return "0";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out = text;
    // Trimming needs a point in the text: with zero decimals, 100 would otherwise shrink to 1. At
    // four decimals 29.97 prints as 29.9700 and becomes 29.97, while 30.0000 becomes 30, or 30.0
    // with `keepPoint`.
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') {
            out.pop_back();
        }
        if (out.back() == '.') {
            out.pop_back();
        }
    }
    if (keepPoint && out.find('.') == std::string::npos) {
        out += ".0";
    }
    return out;
}

}  // namespace reelkit::tools
