#ifndef REELKIT_TOOLS_TOOL_SUPPORT_H
#define REELKIT_TOOLS_TOOL_SUPPORT_H

// What the command-line tools share: opening a video through the handle API
// with the facts they all print, parsing numbers, and writing WAV files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <reelkit/smacker.h>

namespace reeltools {

constexpr uint32_t kTrackCount = 7;

struct TrackFacts {
    uint32_t index = 0;
    SmackerAudioDetails details{};
};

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
    uint32_t framesPerSecond = 0;
    // Tracks whose header gives a sample rate.
    std::vector<TrackFacts> tracks;
    // The first track that carries audio (a buffer from frame 0); -1 if none.
    int firstAudibleTrack() const;

private:
    Video() = default;
};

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

}  // namespace reeltools

#endif
