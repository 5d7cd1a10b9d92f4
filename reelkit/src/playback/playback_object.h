// SPDX-License-Identifier: Zlib
#ifndef REELKIT_PLAYBACK_OBJECT_H
#define REELKIT_PLAYBACK_OBJECT_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <reelkit/playback.h>
#include <reelkit/smacker_decoder.h>

#include "playback/playback_mixer.h"
#include "playback/playback_picture.h"

// `frames` frame times, held at the largest time there is: a header's frame
// time reaches days, and its frame count millions.
int64_t FramesTime(uint64_t frames, int64_t frameMicroseconds);

// One video being played. Time runs from a base frame (0 after opening, the
// target after a seek): the frame decoded k-th since the base has sequence
// number k. Without sound it is due k frame times after the base, across
// loops too; with sound, once the device has been handed the sound up to
// where the frame's own begins, so that a file whose chunks are a little
// longer or shorter than its frames keeps each picture with its sound.
struct ReelkitPlayback {
    // --- Fixed at opening; read from any thread.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;  // the ring frame not counted
    bool ringFrame = false;
    int64_t frameMicroseconds = 0;
    int firstMissingFrame = -1;
    bool loop = false;
    bool sound = false;  // the sound handed out is the clock

    // --- Shared with the audio thread: everything below up to the main
    // thread's part is used under `lock` only.
    mutable std::mutex lock;
    SmackerDecoder decoder;
    reelkit::playback::Mixer mixer;
    uint32_t nextFrame = 0;     // the frame the decoder reads next
    uint64_t nextSequence = 0;  // the sequence number it will get
    uint32_t baseFrame = 0;
    bool decodedAll = false;  // no loop, and every frame after the base decoded
    uint64_t handedOut = 0;   // device sample frames handed out since the base
    int64_t skipped = 0;
    std::string audioError;  // a failure met while decoding for the device

    // Decoded pictures waiting for their time, oldest first, in a circle of
    // slots allocated at opening; the slot on screen is in neither list.
    struct Waiting {
        uint32_t slot;
        uint32_t frame;
        uint64_t sequence;
        uint64_t soundStart;  // device sample frames since the base where its sound begins
    };
    size_t pictureBytes = 0;
    std::unique_ptr<uint8_t[]> pixels;
    std::unique_ptr<uint8_t[]> palettes;
    std::vector<Waiting> waiting;  // circular, capacity = slot count
    size_t waitingHead = 0;
    size_t waitingCount = 0;
    std::vector<uint32_t> freeSlots;

    // --- The main thread's.
    int64_t currentSlot = -1;
    int currentFrame = -1;
    bool startKnown = false;  // without sound: the caller's time at the base
    int64_t startNow = 0;
    int64_t callerClock = 0;  // without sound: the clock at the latest Update
    reelkit::playback::PictureConverter converter;
    uint8_t givenPalette[768] = {};
    bool paletteGiven = false;
    std::string error;

    // Under `lock`.
    int64_t ClockLocked() const;
    bool DecodeNextLocked();
    void RestartLocked();
    void StoreLocked(uint64_t soundStart);
    void PushWaiting(const Waiting& w);
    Waiting PopWaiting();
};

#endif
