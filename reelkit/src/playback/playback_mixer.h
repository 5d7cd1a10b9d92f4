// SPDX-License-Identifier: Zlib
#ifndef REELKIT_PLAYBACK_MIXER_H
#define REELKIT_PLAYBACK_MIXER_H

#include <cstdint>
#include <memory>
#include <vector>

#include <SDL_audio.h>

#include <reelkit/playback.h>

class SmackerDecoder;

namespace reelkit::playback {

// The playable tracks on their way to the device: each track's chunks, frame
// after frame, wait as input until the device's reads call for them, then go
// through an SDL_AudioStream of its own into the device's format. Every
// track advances by the same number of device sample frames in each read,
// heard or not, so that the tracks never part and switching is immediate.
// Not locked: its owner holds the lock.
class Mixer {
public:
    Mixer() = default;
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // A converter for each track that carries sound at a rate the device can
    // take; `status` says of each track why it is not playable (or
    // REELKIT_TRACK_PLAYABLE). The device format has been checked.
    void Open(const SmackerDecoder& decoder, const bool carries[7], int rate, SDL_AudioFormat format, int channels,
              int64_t frameMicroseconds, ReelkitPlaybackTrackStatus status[7]);

    bool HasTracks() const { return !tracks_.empty(); }
    bool Converts(int track) const;
    bool Hears(int track) const;
    int Volume(int track) const { return volume_[track]; }
    void SetHeard(uint32_t tracks) { heard_ = tracks; }
    void SetVolume(int track, int volume) { volume_[track] = volume; }
    int Rate() const { return rate_; }
    int FrameBytes() const { return frameBytes_; }
    uint8_t Silence() const { return silence_; }
    // How long SDL's resampler holds sound back at the most, over the tracks.
    int64_t LookAheadMicroseconds() const;

    // Drops all sound not yet handed out; the next frame fed is the first of
    // a new stretch.
    void Clear();
    // The sound of the packet the decoder has just read, which is frame
    // `sequence` of the stretch (counted from 0 at the last Clear). A track
    // without a chunk in it gets silence up to the frame's end.
    void Feed(const SmackerDecoder& decoder, uint64_t sequence);
    // Where the next frame's sound will begin, in device sample frames since
    // the last Clear: by the first track, whose input turns into output at
    // exactly the ratio of the rates.
    uint64_t Position() const;
    // No more frames come: what is held back is released.
    void Flush();
    // Bytes every track has ready, converting up to `want` of them.
    int64_t Ready(int64_t want);
    // Bytes some track still has, ready or waiting as input.
    int64_t Left() const;
    // Fills `bytes` with the heard tracks' mix; answers how many bytes (the
    // same for every track) came from the tracks, the rest being silence.
    int Read(uint8_t* out, int bytes);
    // Drops this many bytes of every track's sound, now or as it comes.
    void Skip(uint64_t bytes);
    // Answers false, with a reason in SDL_GetError, when SDL refused sound
    // since the last call.
    bool TakeFailure();

    // The input a track's stream is given at a time, in sample frames: whole
    // periods of the two rates, so that SDL's resampler turns them into a
    // whole number of output frames and never drifts from the timeline, and
    // no longer than 100 ms (or 1024 sample frames). 1 where that period is too long to wait for.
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
        bool streamFlushed = false;
        // Input waiting to be converted, from `heldStart` on: it goes to the
        // stream in whole units as reads call for it, so that what is
        // converted at a time is bounded by what is asked for.
        size_t unitBytes = 0;
        std::vector<uint8_t> held;
        size_t heldStart = 0;
        // Converted sound waiting for the device, in a circle allocated at
        // opening: SDL's stream hands it over as soon as it has it, so its
        // own queue (which allocates as it grows) stays short.
        std::unique_ptr<uint8_t[]> ready;
        size_t readyCapacity = 0;
        size_t readyStart = 0;
        size_t readyBytes = 0;
        uint64_t discard = 0;  // bytes to drop before the next handed out
    };
    void Take(Track& track, const uint8_t* bytes, size_t count);
    void TakeSilence(Track& track, uint64_t sampleFrames);
    void Pump(Track& track, uint64_t want);
    int Get(Track& track, uint8_t* to, size_t bytes);
    uint64_t OutputFrames(const Track& track, uint64_t inputFrames) const;
    void Drain(Track& track);
    int Pull(Track& track, uint8_t* to, int bytes);
    uint64_t Converted(const Track& track) const;
    void Mix(uint8_t* to, const uint8_t* from, int bytes, int volume) const;

    std::vector<Track> tracks_;
    int rate_ = 0;
    SDL_AudioFormat format_ = 0;
    int frameBytes_ = 0;
    uint8_t silence_ = 0;
    int64_t frameMicroseconds_ = 0;
    bool flushed_ = false;
    bool failed_ = false;
    uint32_t heard_ = REELKIT_PLAYBACK_ALL_TRACKS;
    int volume_[7] = {SDL_MIX_MAXVOLUME, SDL_MIX_MAXVOLUME, SDL_MIX_MAXVOLUME, SDL_MIX_MAXVOLUME,
                      SDL_MIX_MAXVOLUME, SDL_MIX_MAXVOLUME, SDL_MIX_MAXVOLUME};
    std::vector<uint8_t> scratch_;  // one track's share while mixing
    // Input silence for gaps: signed 16-bit and unsigned 8-bit.
    std::vector<uint8_t> signedSilence_;
    std::vector<uint8_t> unsignedSilence_;
};

}  // namespace reelkit::playback

#endif
