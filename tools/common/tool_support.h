// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TOOLS_TOOL_SUPPORT_H
#define REELKIT_TOOLS_TOOL_SUPPORT_H

// What the command-line tools share: opening a video through the handle API
// with the facts they all print, the file's own layout (packet offsets and
// whether it was cut short), parsing numbers, and writing WAV files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <reelkit/smacker.h>

namespace reelkit::tools {

constexpr uint32_t kTrackCount = 7;

struct TrackFacts {
    uint32_t index = 0;
    SmackerAudioDetails details{};
};

// One frame packet as the frame index describes it.
struct PacketEntry {
    uint64_t offset = 0;    // from the start of the file
    uint32_t sizeWord = 0;  // as stored: the low two bits are flags, not size
    uint8_t flags = 0;      // bit 0 palette chunk, bits 1 to 7 audio of tracks 0 to 6
    uint32_t size() const { return sizeWord & ~3u; }
};

// The file's layout, read from its header and frame index directly: the
// handle API answers neither packet offsets nor the size the file should have.
struct FileLayout {
    uint64_t fileSize = 0;
    // Header bytes the file holds (up to 104), its first four as text, and
    // the ring-frame flag: the handle API counts the ring frame among the
    // frames but does not say whether there is one.
    size_t headerBytes = 0;
    std::string signature;
    bool ringFrame = false;
    uint32_t packets = 0;  // frames plus the ring frame
    uint64_t firstPacketOffset = 0;
    // False when the file ends inside the header, frame index or trees: the
    // sizes of the packets are then unknown.
    bool indexComplete = false;
    std::vector<PacketEntry> entries;
    // What header, index, trees and every packet add up to.
    uint64_t expectedSize() const;
};

// The decoder reads with seeks and a known end: answers false with `error`
// for a folder, a pipe, a terminal or a device, and for a file that is not
// there.
bool IsReadableVideoFile(const std::string& path, std::string& error);

// Answers false with `error` when the file cannot be read at all.
bool ReadFileLayout(const std::string& path, FileLayout& layout, std::string& error);

// A file that ends before the last packet does: the library then decodes
// the missing frames as black and silence without complaint.
struct Truncation {
    bool truncated = false;
    uint32_t firstMissing = 0;   // the first packet that does not lie wholly in the file
    uint32_t packets = 0;        // frames plus the ring frame
    uint64_t presentBytes = 0;   // the file's size
    uint64_t expectedBytes = 0;  // at least this much when the index itself is cut
    bool indexComplete = true;
    // "truncated: frames K to N-1 lie past the end of the file (X of Y bytes present)"
    std::string Describe() const;
};

Truncation FindTruncation(const FileLayout& layout);

// An open video. The ring frame, when there is one, is the packet after the
// last frame that brings the picture back to frame 0 for looping; the tools
// never show it, so `frames` leaves it out.
class Video {
public:
    // Answers null and sets `error` (the library's message where it has one).
    static std::unique_ptr<Video> Open(const std::string& path, std::string& error);
    ~Video();
    Video(const Video&) = delete;
    Video& operator=(const Video&) = delete;

    SmackerHandle handle{false, -1};
    std::string signature;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;
    bool ringFrame = false;
    // Whole frames per second as the library rounds them: display only.
    uint32_t framesPerSecond = 0;
    // The exact time of one frame, the one to pace by and count time with.
    int64_t frameDurationUs = 0;
    // Exact frames per second and the frames' total time in seconds.
    double exactFramesPerSecond() const;
    double durationSeconds() const;
    FileLayout layout;
    Truncation truncation;
    // Tracks whose header gives a sample rate.
    std::vector<TrackFacts> tracks;
    // The first track that carries audio (a buffer from frame 0); -1 if none.
    int FirstAudibleTrack() const;

private:
    Video() = default;
};

// When frame `index` starts, in microseconds, for a frame time of
// `durationUs`; saturates instead of overflowing on absurd frame times.
int64_t FrameStartUs(uint64_t index, int64_t durationUs);

// Parses a whole decimal number in [min, max].
bool ParseNumber(const std::string& text, unsigned long min, unsigned long max, unsigned long& value);
// Parses "A-B" (or a single "A") into an inclusive range with A <= B.
bool ParseRange(const std::string& text, unsigned long& first, unsigned long& last);

// Writes PCM bytes as they come from the decoder (8-bit unsigned or 16-bit
// little-endian, interleaved) as a WAV file.
bool WriteWav(const std::string& path, uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample,
              const std::vector<uint8_t>& pcm, std::string& error);

// "name: message" on standard error.
void Complain(const char* tool, const std::string& message);

// "name (reelkit) VERSION" on standard output.
void PrintVersion(const char* tool);

// A decimal without trailing zeros, at most `decimals` after the point;
// `keepPoint` leaves ".0" on whole numbers (for JSON readers that type it).
std::string Decimal(double value, int decimals, bool keepPoint = false);

}  // namespace reelkit::tools

#endif
