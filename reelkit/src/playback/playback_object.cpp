// SPDX-License-Identifier: Zlib
#include "playback/playback_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "reelkit_format.h"

namespace reelkit::playback {

namespace {

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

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

void WorkBudget::Spend(uint64_t pixels)
{
    // The fixed part: reading a packet's index entry, seeking, its sound.
    const uint64_t cost = pixels + 65536;
    left_ = left_ > cost ? left_ - cost : 0;
}

// Before the latency has passed after a seek, what is heard is still the
// sound from before it: the count goes below the base.
int64_t Schedule::Heard() const { return static_cast<int64_t>(handedOut) - static_cast<int64_t>(latency); }

int64_t Schedule::SinceBase() const
{
    if (!facts->sound) {
        return callerClock;
    }
    const int64_t heard = Heard() - static_cast<int64_t>(baseSound);
    const uint64_t frames = heard > 0 ? static_cast<uint64_t>(heard) : 0;
    const uint64_t rate = static_cast<uint64_t>(mixer.Rate());
    return static_cast<int64_t>(frames / rate * 1000000 + frames % rate * 1000000 / rate);
}

bool Schedule::IsDue(const Waiting& w) const
{
    if (facts->sound) {
        return static_cast<int64_t>(w.soundStart) <= Heard();
    }
    return w.sequence - baseSequence <= static_cast<uint64_t>(callerClock / facts->frameMicroseconds);
}

void Schedule::PushWaiting(const Waiting& w)
{
    waiting[(waitingHead + waitingCount) % waiting.size()] = w;
    ++waitingCount;
}

Schedule::Waiting Schedule::PopWaiting()
{
    const Waiting w = waiting[waitingHead];
    waitingHead = (waitingHead + 1) % waiting.size();
    --waitingCount;
    return w;
}

void Schedule::Note(const char* text)
{
    if (audioError[0] == '\0') {
        std::snprintf(audioError, sizeof audioError, "%s", text);
    }
}

// Back to the state of a freshly opened decoder, picture and palette
// included: frame 0 then decodes exactly as it did the first time, whatever
// it leaves undrawn.
void Schedule::Restart()
{
    if (decoder.frameBuffer != nullptr) {
        std::memset(decoder.frameBuffer, 0, facts->pictureBytes);
    }
    std::memset(decoder.palette, 0, sizeof decoder.palette);
    decoder.paletteChanged = false;
    decoder.Rewind();
    nextFrame = 0;
}

// A chunk may announce more sound than frame 0's chunk sized its track's
// buffer for, and a track's first chunk may come after frame 0: the buffer
// grows to the largest chunk met (up to ten seconds of the track's sound)
// before the packet is decoded, so that the sound is played whole. The
// chunks' sizes are read ahead from the packet, which the decoder then reads
// from its start. The audio thread does not allocate: it leaves such a
// packet to the next Update.
bool Schedule::PrepareChunks(bool mayAllocate)
{
    using namespace reelkit::format;
    if (nextFrame >= decoder.frameCount || nextFrame >= facts->firstMissingFrame || !facts->sound) {
        return true;
    }
    const uint8_t flags = decoder.frameFlags[nextFrame];
    if ((flags & ~kFrameFlagPalette) == 0) {
        return true;
    }
    SDL_RWops* rw = decoder.stream.rwops;
    Sint64 position = decoder.nextFramePos;
    auto readAt = [&](Sint64 at, uint8_t* to, size_t n) {
        return SDL_RWseek(rw, at, RW_SEEK_SET) == at && SDL_RWread(rw, to, 1, n) == n;
    };
    if (flags & kFrameFlagPalette) {
        uint8_t length = 0;
        if (!readAt(position, &length, 1)) {
            return true;
        }
        position += 4 * Sint64(length);
    }
    for (int k = 0; k < 7; ++k) {
        if (!(flags & FrameFlagAudio(k))) {
            continue;
        }
        uint8_t words[8];
        if (!readAt(position, words, sizeof words)) {
            return true;
        }
        const uint32_t chunkSize = Le32(words);
        const uint32_t unpacked = Le32(words + 4);
        position += chunkSize;
        SmackerAudioTrack& track = decoder.audioTracks[k];
        const uint64_t wanted = std::min<uint64_t>(unpacked, trackBufferBound[k]);
        if (!mixer.Converts(k) || wanted <= track.bufferSize) {
            continue;
        }
        if (!mayAllocate) {
            growthPending = true;
            return false;
        }
        uint8_t* grown = new uint8_t[wanted]();
        delete[] track.buffer;
        track.buffer = grown;
        track.bufferSize = static_cast<uint32_t>(wanted);
        if (unpacked > wanted) {
            char text[120];
            std::snprintf(text, sizeof text, "Track %d: a chunk of %u bytes is cut to %u (ten seconds)", k, unpacked,
                          track.bufferSize);
            Note(text);
        }
    }
    return true;
}

bool Schedule::DecodeNext(bool mayAllocate, WorkBudget& budget)
{
    if (decodedAll) {
        return false;
    }
    if (facts->frames == 0) {
        decodedAll = true;
        return false;
    }
    if (nextFrame >= facts->frames) {
        if (!loop) {
            if (facts->sound) {
                mixer.Flush();
            }
            decodedAll = true;
            return false;
        }
        // The ring frame is not needed: the restart gives frame 0 exactly.
        Restart();
    }
    if (freeSlots.empty() || !budget.Allows() || !PrepareChunks(mayAllocate)) {
        return false;
    }
    growthPending = false;
    decoder.GetNextFrame();
    budget.Spend(facts->pictureBytes);
    const uint64_t soundStart = facts->sound ? mixer.Position() : 0;
    if (facts->sound) {
        mixer.Feed(decoder, nextSequence);
        if (!mixer.TakeFailure()) {
            char text[140];
            std::snprintf(text, sizeof text, "Cannot convert the sound: %s", SDL_GetError());
            Note(text);
        }
    }
    const uint32_t slot = freeSlots.back();
    freeSlots.pop_back();
    if (facts->pictureBytes > 0) {
        std::memcpy(facts->pixels.get() + size_t(slot) * facts->pictureBytes, decoder.frameBuffer, facts->pictureBytes);
    }
    std::memcpy(facts->palettes.get() + size_t(slot) * 768, decoder.palette, 768);
    PushWaiting({slot, nextFrame, nextSequence, soundStart});
    ++nextFrame;
    ++nextSequence;
    return true;
}

bool Schedule::Promote(bool& fresh)
{
    bool any = false;
    while (waitingCount > 0 && IsDue(waiting[waitingHead])) {
        const Waiting w = PopWaiting();
        if (fresh) {
            ++skipped;  // it never went up: its successor is due already
        }
        if (currentSlot >= 0) {
            freeSlots.push_back(static_cast<uint32_t>(currentSlot));
        }
        currentSlot = w.slot;
        currentFrame = static_cast<int>(w.frame);
        fresh = true;
        any = true;
    }
    return any;
}

int Schedule::Hand(uint8_t* out, int bytes)
{
    const int frameBytes = facts->frameBytes;
    const int whole = bytes - bytes % frameBytes;
    try {
        WorkBudget budget(kWorkPerCall);
        while (mixer.Ready(whole) < whole && DecodeNext(false, budget)) {
        }
        // Stuck: every slot holds a picture waiting for sound that needs a
        // slot to be decoded (slots cut short by the memory bound). The
        // oldest gives up its place rather than the sound stop for good.
        while (mixer.Ready(whole) == 0 && freeSlots.empty() && waitingCount > 0 && !growthPending && budget.Allows()) {
            freeSlots.push_back(PopWaiting().slot);
            ++skipped;
            if (!DecodeNext(false, budget)) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        Note("Out of memory");
    }
    int media = 0;
    try {
        media = mixer.Read(out, bytes);
    } catch (const std::bad_alloc&) {
        std::memset(out, facts->silence, static_cast<size_t>(bytes));
        Note("Out of memory");
    }
    // The video's sound is the clock; so is the silence after its end,
    // which gives the last picture its time. Silence while the sound is
    // not ready is not: the pictures wait with the sound.
    const bool over = decodedAll && mixer.Left() == 0;
    handedOut += static_cast<uint64_t>((over ? whole : media) / frameBytes);
    return media;
}

void Schedule::Advance(uint64_t elapsed, bool& fresh)
{
    const uint64_t most = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    callerClock = static_cast<int64_t>(std::min(most, static_cast<uint64_t>(callerClock) + std::min(elapsed, most)));
    WorkBudget budget(kWorkPerCall);
    if (seekPending && !ContinueSeek(budget)) {
        return;
    }
    const int64_t lead =
        facts->sound ? int64_t(mixer.Rate()) * kSoundLeadMicroseconds / 1000000 * facts->frameBytes : 0;
    for (;;) {
        Promote(fresh);
        bool decoded = false;
        if (!facts->sound) {
            const uint64_t due = static_cast<uint64_t>(callerClock / facts->frameMicroseconds);
            decoded = nextSequence - baseSequence <= due && DecodeNext(true, budget);
        } else if (mixer.Ready(lead) < lead || growthPending) {
            decoded = DecodeNext(true, budget);
        }
        if (!decoded) {
            break;
        }
    }
    Promote(fresh);
}

// Decodes towards a seek's target within the budget; true once the target
// is waiting to go up.
bool Schedule::ContinueSeek(WorkBudget& budget)
{
    while (nextFrame < seekTarget && budget.Allows()) {
        // Frames before the target are decoded for what they leave behind,
        // not kept and not heard.
        decoder.GetNextFrame();
        ++nextFrame;
        budget.Spend(facts->pictureBytes);
    }
    if (nextFrame < seekTarget || !DecodeNext(true, budget)) {
        return false;
    }
    seekPending = false;
    seeking->store(false);
    return true;
}

// A seek that decodes: everything waiting goes, the sound starts a new
// stretch, and the decoder goes on (or starts over) towards the target,
// as far as one call's work takes it.
void Schedule::StartOver(uint32_t frame)
{
    seeking->store(true);
    while (waitingCount > 0) {
        freeSlots.push_back(PopWaiting().slot);
    }
    if (facts->sound) {
        mixer.Clear();
    }
    handedOut = 0;
    baseSound = 0;
    baseSequence = 0;
    nextSequence = 0;
    decodedAll = false;
    callerClock = 0;
    baseFrame = frame;
    if (frame < nextFrame) {
        Restart();
    }
    seekPending = true;
    seekTarget = frame;
    WorkBudget budget(kWorkPerCall);
    ContinueSeek(budget);
}

// A seek to a picture decoded ahead: the pictures before it and their
// sound are dropped, and the decoder stays where it is.
bool Schedule::SeekWithin(uint32_t frame)
{
    size_t at = 0;
    while (at < waitingCount && waiting[(waitingHead + at) % waiting.size()].frame != frame) {
        ++at;
    }
    if (at == waitingCount) {
        return false;
    }
    for (; at > 0; --at) {
        freeSlots.push_back(PopWaiting().slot);
    }
    const Waiting& target = waiting[waitingHead];
    if (facts->sound && target.soundStart > handedOut) {
        mixer.Skip((target.soundStart - handedOut) * static_cast<uint64_t>(facts->frameBytes));
        handedOut = target.soundStart;
    }
    baseFrame = frame;
    baseSequence = target.sequence;
    baseSound = target.soundStart;
    callerClock = 0;
    return true;
}

}  // namespace reelkit::playback
