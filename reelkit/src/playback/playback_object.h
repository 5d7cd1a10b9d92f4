// SPDX-License-Identifier: Zlib
#ifndef REELKIT_PLAYBACK_OBJECT_H
#define REELKIT_PLAYBACK_OBJECT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <reelkit/playback.h>
#include <reelkit/smacker_decoder.h>

#include "playback/playback_mixer.h"
#include "playback/playback_picture.h"

namespace reelkit::playback {

// `frames` frame times, held at the largest time there is: a header's frame
// time reaches days, and its frame count millions.
int64_t FramesTime(uint64_t frames, int64_t frameMicroseconds);

// Sound kept ready ahead of the device by Update, so that the audio thread
// rarely decodes.
constexpr int64_t kSoundLeadMicroseconds = 200000;
// The work of one call, in pixels decoded (see WorkBudget): a picture of
// 8192 x 8192 is one frame's worth, 640 x 480 about 170 frames.
constexpr uint64_t kWorkPerCall = uint64_t(64) << 20;

// A value reachable only through its lock.
template <class T>
class Guarded {
public:
    class Access {
    public:
        explicit Access(const Guarded& g) : lock_(g.mutex_), value_(const_cast<T&>(g.value_)) {}
        T* operator->() const { return &value_; }
        T& operator*() const { return value_; }
        void Unlock() { lock_.unlock(); }
        void Relock() { lock_.lock(); }

    private:
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };
    Access Lock() const { return Access(*this); }

private:
    mutable std::mutex mutex_;
    T value_;
};

// What opening found; fixed from then on and read from any thread.
struct Facts {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;  // the ring frame not counted
    bool ringFrame = false;
    int64_t frameMicroseconds = 1;
    uint32_t firstMissingFrame = 0;
    bool sound = false;  // the sound heard is the clock
    int frameBytes = 0;  // of the device's format
    uint8_t silence = 0;
    int trackCount = 0;
    struct Track {
        int sampleRate = 0;
        int channels = 0;
        int bits = 0;
        bool carriesSound = false;
        ReelkitPlaybackTrackStatus status = REELKIT_TRACK_NOT_IN_FILE;
    } tracks[7];
    size_t pictureBytes = 0;
    uint32_t slots = 0;
    // Slot s holds a picture at pixels + s * pictureBytes, its palette at
    // palettes + s * 768; a slot is written only while free or waiting, and
    // read by the main thread only while it is on screen.
    std::unique_ptr<uint8_t[]> pixels;
    std::unique_ptr<uint8_t[]> palettes;
};

// The work one call may do: decoding a frame costs its pixels and a fixed
// part, so that neither huge pictures nor millions of tiny frames hold a
// call (or the audio thread behind it) for long. At least one frame.
class WorkBudget {
public:
    explicit WorkBudget(uint64_t units) : left_(units) {}
    bool Allows() const { return left_ > 0; }
    void Spend(uint64_t pixels);

private:
    uint64_t left_;
};

// The schedule: the decoder, the sound on its way, the pictures waiting for
// their time, and the clock. Shared with the audio thread, so only through
// the lock (Guarded).
//
// Time runs from a base (opening, or a seek's target): the frame decoded
// k-th since the mixer's last Clear has sequence number k. Without sound it
// is due (k - baseSequence) frame times after the base, across loops too;
// with sound, once the sound heard reaches where the frame's own begins, so
// that a file whose chunks are a little longer or shorter than its frames
// keeps each picture with its sound.
struct Schedule {
    struct Waiting {
        uint32_t slot;
        uint32_t frame;
        uint64_t sequence;
        uint64_t soundStart;  // device sample frames since the mixer's Clear where its sound begins
    };

    const Facts* facts = nullptr;
    std::atomic<bool>* seeking = nullptr;  // the object's flag, read by ReadAudio without the lock
    SmackerDecoder decoder;
    Mixer mixer;
    bool loop = false;
    uint32_t nextFrame = 0;     // the frame the decoder reads next
    uint64_t nextSequence = 0;  // the sequence number it will get
    uint32_t baseFrame = 0;
    uint64_t baseSequence = 0;
    uint64_t baseSound = 0;
    bool decodedAll = false;  // no loop, and every frame after the base decoded
    uint64_t handedOut = 0;   // device sample frames handed out since the Clear
    uint64_t latency = 0;     // sample frames handed out, not heard yet (the caller's word)
    int64_t callerClock = 0;  // without sound: time since the base
    int64_t skipped = 0;
    bool seekPending = false;
    uint32_t seekTarget = 0;
    bool growthPending = false;  // a chunk needs a larger buffer first
    uint64_t trackBufferBound[7] = {};
    char audioError[160] = {};  // a failure met while decoding for the device

    // Decoded pictures waiting for their time, oldest first, in a circle;
    // the slot on screen is in neither list.
    std::vector<Waiting> waiting;
    size_t waitingHead = 0;
    size_t waitingCount = 0;
    std::vector<uint32_t> freeSlots;
    int64_t currentSlot = -1;
    int currentFrame = -1;

    int64_t Heard() const;      // device sample frames since the Clear
    int64_t SinceBase() const;  // the clock, from the base
    bool IsDue(const Waiting& w) const;
    // Decodes the next frame into a free slot; false at the end, without a
    // free slot, or (unless allowed to allocate) when a chunk needs a larger
    // buffer first.
    bool DecodeNext(bool mayAllocate, WorkBudget& budget);
    // Pictures due, oldest first, onto the screen; answers whether one did.
    bool Promote(bool& fresh);
    void Restart();
    // ReadAudio: decodes what the read needs (within a call's work), mixes,
    // and moves the clock; answers the bytes of the video's sound.
    int Hand(uint8_t* out, int bytes);
    // Update: the caller's time moves on by `elapsed` (used without
    // sound), a seek goes on, the sound's lead is kept, and the picture that
    // is due goes up (`fresh` when one did).
    void Advance(uint64_t elapsed, bool& fresh);
    // A seek that decodes, or one to a picture decoded ahead (false when
    // there is none).
    void StartOver(uint32_t frame);
    bool SeekWithin(uint32_t frame);
    bool ContinueSeek(WorkBudget& budget);
    void Note(const char* text);

private:
    bool PrepareChunks(bool mayAllocate);
    void PushWaiting(const Waiting& w);
    Waiting PopWaiting();
};

}  // namespace reelkit::playback

struct ReelkitPlayback {
    reelkit::playback::Facts facts;
    bool ownsStream = true;
    // Read without the lock by ReadAudio: while set, it hands out silence
    // and leaves the schedule alone.
    std::atomic<bool> seeking{false};
    std::atomic<bool> paused{false};
    reelkit::playback::Guarded<reelkit::playback::Schedule> schedule;

    // --- The main thread's.
    bool nowKnown = false;  // without sound: the caller's time at the latest Update
    int64_t lastNow = 0;
    reelkit::playback::PictureConverter converter;
    uint8_t givenPalette[768] = {};
    bool paletteGiven = false;
    char error[256] = {};
};

#endif
