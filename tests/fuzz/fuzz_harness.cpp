// SPDX-License-Identifier: Zlib
#include "fuzz_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <reelkit/smacker.h>

#include "video_playback.h"

namespace reelkit::fuzz {

namespace {

// The work cap per input, in decoded pixels plus audio bytes plus a fixed
// charge per packet: 4 Mi units, about 14 frames of 640x480, which ordinary
// content decodes in about 0.2 s under ASan+UBSan (the encoder's sample clip
// costs 40 ns per pixel there). It only stops
// long videos of many frames; the cost of what a small input can do within
// a frame (deep trees, regions past the end of the file, huge audio chunks)
// is bounded by the decoder, not by this cap. Measured under the sanitizers
// on the development machine (2 shared cores): the slowest of the 518 corpus
// files takes 50 ms, the slowest kept hostile input 0.9 s (1 MiB of 16-bit
// stereo audio from four 255-deep trees past the end of the file), so the
// CI's 10 s per input trips on a hang, not on a busy machine. The strict
// per-call budget is checked by bench/worst_inputs.sh.
constexpr uint64_t kWorkBudget = uint64_t(1) << 22;
constexpr uint64_t kPacketOverhead = 4096;
// Pictures larger than this are opened and closed but not decoded: one frame
// alone would exceed the budget.
constexpr uint64_t kLargestDecodedFrame = uint64_t(1) << 22;

[[noreturn]] void Fail(const char* what, unsigned long long a, unsigned long long b)
{
    std::fprintf(stderr, "fuzz harness: %s (%llu, %llu)\n", what, a, b);
    std::abort();
}

// A buffer of exactly `size` bytes on the heap, so that the sanitizer
// reports the first byte written or read past it.
struct ExactBuffer {
    explicit ExactBuffer(size_t size) : bytes(size ? new uint8_t[size]() : nullptr), size(size) {}
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

// Plays the open video; `checked` turns on the checks after every call.
void Play(SmackerHandle& handle, bool checked)
{
    uint32_t width = 0;
    uint32_t height = 0;
    Smacker_GetFrameSize(handle, width, height);
    const uint32_t frameCount = Smacker_GetNumFrames(handle);
    const size_t pixels = static_cast<size_t>(width) * height;
    const bool decodes = pixels <= kLargestDecodedFrame;
    ExactBuffer frame(decodes ? pixels : 0);
    ExactBuffer palette(768);
    std::vector<ExactBuffer> audio;
    uint64_t audioBytes = 0;
    for (uint32_t t = 0; t < 7; t++) {
        const uint32_t bufferSize = Smacker_GetAudioTrackDetails(handle, t).bufferSize;
        audio.emplace_back(bufferSize);
        audioBytes += bufferSize;
    }

    auto check = [&](uint32_t answered) {
        const uint32_t current = Smacker_GetCurrentFrameNum(handle);
        if (current > frameCount) {
            Fail("current frame past the frame count", current, frameCount);
        }
        if (answered > frameCount) {
            Fail("GetNextFrame answered past the frame count", answered, frameCount);
        }
        if (answered < frameCount && current != answered + 1) {
            Fail("current frame is not the one after the frame decoded", current, answered);
        }
        if (Smacker_GetNumFrames(handle) != frameCount) {
            Fail("frame count changed", Smacker_GetNumFrames(handle), frameCount);
        }
        uint32_t w = 0;
        uint32_t h = 0;
        Smacker_GetFrameSize(handle, w, h);
        if (w != width || h != height) {
            Fail("frame size changed", w, h);
        }
    };

    auto decodeNext = [&]() {
        const uint32_t answered = Smacker_GetNextFrame(handle);
        if (checked) {
            check(answered);
        }
        if (answered >= frameCount) {
            return false;
        }
        if (Smacker_DidPaletteChange(handle)) {
            Smacker_GetPalette(handle, palette.bytes.get());
        }
        Smacker_GetFrame(handle, frame.bytes.get());
        for (uint32_t t = 0; t < 7; t++) {
            const uint32_t bufferSize = Smacker_GetAudioTrackDetails(handle, t).bufferSize;
            if (bufferSize != audio[t].size) {
                Fail("audio buffer size changed", bufferSize, audio[t].size);
            }
            // The destination is typed as 16-bit units but receives bytes.
            const uint32_t bytes = Smacker_GetAudioData(handle, t, reinterpret_cast<int16_t*>(audio[t].bytes.get()));
            if (bytes > bufferSize) {
                Fail("more audio announced than the buffer holds", bytes, bufferSize);
            }
        }
        return true;
    };

    const uint64_t perFrame = pixels + audioBytes + kPacketOverhead;
    uint64_t frames = decodes ? std::max<uint64_t>(1, kWorkBudget / perFrame) : 0;
    while (frames > 0 && decodeNext()) {
        frames--;
    }
    // A looping intro starts over: the first frames once more after a rewind.
    Smacker_Rewind(handle);
    if (checked && Smacker_GetCurrentFrameNum(handle) != 0) {
        Fail("rewind did not return to frame 0", Smacker_GetCurrentFrameNum(handle), 0);
    }
    for (int i = 0; i < 2 && frames > 0 && decodeNext(); i++) {
        frames--;
    }
}

uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

void DecodeEverything(const uint8_t* data, size_t size)
{
    reelkit::testkit::OpenedVideo video(SDL_RWFromConstMem(data, static_cast<int>(size)));
    if (video.IsOpen()) {
        Play(video.handle, false);
    }
}

reelkit::testkit::StreamFaults FaultsFor(const uint8_t* data, size_t size, uint32_t variant)
{
    uint64_t hash = 0xCBF29CE484222325ull ^ variant;
    for (size_t i = 0; i < size; i++) {
        hash = (hash ^ data[i]) * 0x100000001B3ull;
    }
    uint64_t r = Mix(hash);
    auto take = [&r](uint32_t n) {
        const uint32_t v = static_cast<uint32_t>(r % n);
        r = Mix(r);
        return v;
    };

    reelkit::testkit::StreamFaults f;
    if (take(2) == 0) {
        f.shortReadEvery = 2 + take(8);
    }
    if (take(3) == 0) {
        // Mostly early, in the header, index and trees; sometimes in the packets.
        f.readsBeforeFailure = take(2) ? take(64) : take(4096);
    }
    if (take(4) == 0) {
        f.seeksBeforeFailure = take(48);
    }
    f.tellFails = take(8) == 0;
    f.seeksPastEnd = take(2) == 0;
    switch (take(8)) {
    case 0: f.sizeAnswer = -1; break;
    case 1: f.sizeAnswer = 0; break;
    case 2: f.sizeAnswer = static_cast<int64_t>(size / 2); break;
    case 3: f.sizeAnswer = static_cast<int64_t>(size) + (int64_t(1) << 32); break;
    default: break;  // the truth
    }
    return f;
}

void DecodeWithFaults(const uint8_t* data, size_t size, const reelkit::testkit::StreamFaults& faults)
{
    reelkit::testkit::FaultyStream stream(data, size, faults);
    {
        reelkit::testkit::OpenedVideo video(stream.Open());
        if (video.IsOpen()) {
            Play(video.handle, true);
        }
    }
    if (stream.CloseCount() != 1) {
        Fail("stream closed other than once", static_cast<unsigned long long>(stream.CloseCount()), 1);
    }
}

}  // namespace reelkit::fuzz
