// SPDX-License-Identifier: Zlib
#include "playback/playback_object.h"

#include <cstring>
#include <limits>

int64_t FramesTime(uint64_t frames, int64_t frameMicroseconds)
{
    const int64_t most = std::numeric_limits<int64_t>::max();
    if (frameMicroseconds <= 0 || frames == 0) {
        return 0;
    }
    if (frames > static_cast<uint64_t>(most / frameMicroseconds)) {
        return most;
    }
    return static_cast<int64_t>(frames) * frameMicroseconds;
}

int64_t ReelkitPlayback::ClockLocked() const
{
    if (!sound) {
        return callerClock;
    }
    const uint64_t rate = static_cast<uint64_t>(mixer.Rate());
    return static_cast<int64_t>(handedOut / rate * 1000000 + handedOut % rate * 1000000 / rate);
}

void ReelkitPlayback::PushWaiting(const Waiting& w)
{
    waiting[(waitingHead + waitingCount) % waiting.size()] = w;
    ++waitingCount;
}

ReelkitPlayback::Waiting ReelkitPlayback::PopWaiting()
{
    const Waiting w = waiting[waitingHead];
    waitingHead = (waitingHead + 1) % waiting.size();
    --waitingCount;
    return w;
}

// Back to the state of a freshly opened decoder, picture and palette
// included: frame 0 then decodes exactly as it did the first time, whatever
// it leaves undrawn.
void ReelkitPlayback::RestartLocked()
{
    if (decoder.frameBuffer != nullptr) {
        std::memset(decoder.frameBuffer, 0, static_cast<size_t>(width) * height);
    }
    std::memset(decoder.palette, 0, sizeof decoder.palette);
    decoder.paletteChanged = false;
    decoder.Rewind();
    nextFrame = 0;
}

// The decoder's picture and palette into a free slot; with none free the
// oldest waiting picture gives up its slot and is never shown.
void ReelkitPlayback::StoreLocked(uint64_t soundStart)
{
    uint32_t slot = 0;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else if (waitingCount > 0) {
        slot = PopWaiting().slot;
        ++skipped;
    } else {
        return;
    }
    if (pictureBytes > 0) {
        std::memcpy(pixels.get() + size_t(slot) * pictureBytes, decoder.frameBuffer, pictureBytes);
    }
    std::memcpy(palettes.get() + size_t(slot) * 768, decoder.palette, 768);
    PushWaiting({slot, nextFrame, nextSequence, soundStart});
}

bool ReelkitPlayback::DecodeNextLocked()
{
    if (frames == 0) {
        decodedAll = true;
        return false;
    }
    if (nextFrame >= frames) {
        if (!loop) {
            if (!decodedAll && sound) {
                mixer.Flush();
            }
            decodedAll = true;
            return false;
        }
        // The ring frame is not needed: the restart gives frame 0 exactly.
        RestartLocked();
    }
    decoder.GetNextFrame();
    const uint64_t soundStart = sound ? mixer.Position() : 0;
    if (sound && !mixer.Feed(decoder, nextSequence) && audioError.empty()) {
        audioError = std::string("Cannot convert the sound: ") + SDL_GetError();
    }
    StoreLocked(soundStart);
    ++nextFrame;
    ++nextSequence;
    return true;
}
