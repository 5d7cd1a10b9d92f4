// SPDX-License-Identifier: Zlib
#ifndef REELKIT_PLAYBACK_MIXER_H
#define REELKIT_PLAYBACK_MIXER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <SDL_audio.h>

class SmackerDecoder;

namespace reelkit::playback {

// The heard tracks on their way to the device: each track's chunks, frame
// after frame, go through an SDL_AudioStream of its own into the device's
// format, and are mixed with saturation when the device asks. Not locked:
// its owner holds the lock.
class Mixer {
public:
    Mixer() = default;
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // `tracks`: bit k hears track k, 0 every track that carries sound.
    // Answers false, with the reason, for a device format it cannot produce.
    bool Open(const SmackerDecoder& decoder, unsigned tracks, int rate, SDL_AudioFormat format, int channels,
              int64_t frameMicroseconds, std::string& error);

    bool HasTracks() const { return !tracks_.empty(); }
    bool Hears(int track) const;
    int Rate() const { return rate_; }
    int FrameBytes() const { return frameBytes_; }
    uint8_t Silence() const { return silence_; }

    // Drops all sound not yet handed out; the next frame fed is the first of
    // a new stretch.
    void Clear();
    // The sound of the packet the decoder has just read, which is frame
    // `sequence` of the stretch (counted from 0 at the last Clear). A track
    // without a chunk in it gets silence up to the frame's end. Answers false
    // when SDL refuses the sound.
    bool Feed(const SmackerDecoder& decoder, uint64_t sequence);
    // Where the next frame's sound will begin, in device sample frames since
    // the last Clear: by the first heard track, whose input turns into output
    // at exactly the ratio of the rates.
    uint64_t Position() const;
    // No more frames come: what is held back is released.
    void Flush();
    // Bytes every heard track has ready.
    int64_t Ready() const;
    // Bytes some heard track still has, ready or held back.
    int64_t Left() const;
    // Fills `bytes` with the mix; answers how many came from the tracks, the
    // rest being silence.
    int Read(uint8_t* out, int bytes);

    // The input a track's stream is given at a time, in sample frames: whole
    // periods of the two rates, so that SDL's resampler turns them into a
    // whole number of output frames and never drifts from the timeline. 1
    // where that period is too long to wait for.
    static uint32_t ConversionUnit(uint32_t inputRate, uint32_t outputRate);

private:
    struct Track {
        int index = 0;
        SDL_AudioStream* stream = nullptr;
        uint32_t rate = 0;
        bool eightBit = false;
        int inputFrameBytes = 0;
        uint64_t fed = 0;  // sample frames taken since the last Clear
        // Converted bytes taken from the stream since the last Clear, and
        // how many there may be: the end is padded to push the resampler's
        // look-ahead out, and the padding's own sound is not handed out.
        uint64_t converted = 0;
        uint64_t convertedLimit = UINT64_MAX;
        // Input not yet a whole unit.
        size_t unitBytes = 0;
        std::unique_ptr<uint8_t[]> held;
        size_t heldCapacity = 0;
        size_t heldBytes = 0;
        // Converted sound waiting for the device, in a circle allocated at
        // opening: SDL's stream hands it over as soon as it has it, so its
        // own queue (which allocates as it grows) stays short.
        std::unique_ptr<uint8_t[]> ready;
        size_t readyCapacity = 0;
        size_t readyStart = 0;
        size_t readyBytes = 0;
    };
    bool Take(Track& track, const uint8_t* bytes, size_t count);
    int Get(Track& track, uint8_t* to, size_t bytes);
    uint64_t OutputFrames(const Track& track, uint64_t inputFrames) const;
    void Drain(Track& track);
    int Pull(Track& track, uint8_t* to, int bytes);
    int64_t Waiting(const Track& track) const;
    bool TakeSilence(Track& track, uint64_t sampleFrames);

    std::vector<Track> tracks_;
    int rate_ = 0;
    SDL_AudioFormat format_ = 0;
    int frameBytes_ = 0;
    uint8_t silence_ = 0;
    int64_t frameMicroseconds_ = 0;
    std::vector<uint8_t> scratch_;  // one track's share while mixing
    // Input silence for gaps: signed 16-bit and unsigned 8-bit.
    std::vector<uint8_t> signedSilence_;
    std::vector<uint8_t> unsignedSilence_;
};

}  // namespace reelkit::playback

#endif
