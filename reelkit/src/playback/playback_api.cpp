// SPDX-License-Identifier: Zlib
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <reelkit/playback.h>
#include <reelkit/smacker_common.h>

#include "playback/playback_object.h"
#include "reelkit_format.h"

namespace {

// Why the latest open on this thread failed.
thread_local std::string openError;

// Sound kept ready ahead of the device by Update, so that the audio thread
// rarely decodes; pictures are kept for this long ahead and a little more.
constexpr int64_t kSoundLeadMicroseconds = 200000;
constexpr int64_t kPictureLeadMicroseconds = 500000;
constexpr uint32_t kMostSlots = 256;
// Frames one call decodes at most: a file of huge pictures, or of frame
// times of microseconds, must not hold the audio thread (or the main loop)
// for long. What is not decoded in time is sound handed out later, and the
// clock waits for it.
constexpr int kMostFramesPerCall = 16;
// Pictures kept ahead take at most this much memory (at least two slots).
constexpr uint64_t kMostSlotBytes = 64u << 20;

int FirstMissingFrame(const SmackerDecoder& d, int64_t streamSize)
{
    if (streamSize < 0) {
        return -1;  // a stream that cannot tell its size is taken as whole
    }
    uint64_t position = d.firstFramePos;
    for (uint32_t k = 0; k < d.frameCount; ++k) {
        position += d.frameSizes[k] & reelkit::format::kPacketSizeMask;
        if (position > static_cast<uint64_t>(streamSize)) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Open(ReelkitPlayback& p, SDL_RWops* rwops, const ReelkitPlaybackOptions& options)
{
    // The ring flag is not kept by the decoder: read from the header, which
    // starts where the stream stands.
    uint8_t header[24] = {};
    const Sint64 start = SDL_RWtell(rwops);
    const bool headerRead = SDL_RWread(rwops, header, 1, sizeof header) == sizeof header;
    const bool back = start >= 0 && SDL_RWseek(rwops, start, RW_SEEK_SET) == start;
    const Sint64 streamSize = SDL_RWsize(rwops);
    if (!p.decoder.Open(rwops)) {
        openError = SmackerCommon::GetLastError();
        return false;
    }
    if (!headerRead || !back) {
        openError = "Can't read the header";
        return false;
    }
    p.width = p.decoder.width;
    p.height = p.decoder.height;
    p.ringFrame = (Le32(header + 20) & reelkit::format::kHeaderFlagRingFrame) != 0 && p.decoder.frameCount > 0;
    p.frames = p.decoder.frameCount - (p.ringFrame ? 1 : 0);
    p.frameMicroseconds = p.decoder.GetFrameDuration();
    p.firstMissingFrame = FirstMissingFrame(p.decoder, streamSize);
    p.loop = options.loop != 0;

    std::string error;
    if (!p.mixer.Open(p.decoder, options.tracks, options.audioRate, options.audioFormat, options.audioChannels,
                      p.frameMicroseconds, error)) {
        openError = error;
        return false;
    }
    p.sound = p.mixer.HasTracks();

    p.pictureBytes = static_cast<size_t>(p.width) * p.height;
    const uint64_t byTime = static_cast<uint64_t>(kPictureLeadMicroseconds / p.frameMicroseconds) + 3;
    const uint64_t byMemory = kMostSlotBytes / std::max<uint64_t>(p.pictureBytes, 1);
    const uint32_t slots =
        static_cast<uint32_t>(std::max<uint64_t>(2, std::min<uint64_t>({byTime, byMemory, kMostSlots})));
    // Not zeroed: a slot's pages cost memory once a picture is stored there.
    p.pixels.reset(new uint8_t[p.pictureBytes * slots]);
    p.palettes.reset(new uint8_t[size_t(768) * slots]);
    p.waiting.resize(slots);
    for (uint32_t s = slots; s > 0; --s) {
        p.freeSlots.push_back(s - 1);
    }
    std::lock_guard<std::mutex> guard(p.lock);
    p.DecodeNextLocked();
    return true;
}

}  // namespace

extern "C" {

ReelkitPlayback* ReelkitPlayback_Open(SDL_RWops* rwops, const ReelkitPlaybackOptions* options)
{
    if (rwops == nullptr) {
        openError = "Can't open Smacker video";
        return nullptr;
    }
    const ReelkitPlaybackOptions none{};
    ReelkitPlayback* playback = nullptr;
    try {
        playback = new ReelkitPlayback;
    } catch (const std::bad_alloc&) {
        SDL_RWclose(rwops);
        openError = "Out of memory";
        return nullptr;
    }
    try {
        if (!Open(*playback, rwops, options != nullptr ? *options : none)) {
            delete playback;
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        // The decoder owns the stream from its Open on; before that it is
        // still the caller's to close.
        const bool owned = playback->decoder.stream.Is_Open();
        delete playback;
        if (!owned) {
            SDL_RWclose(rwops);
        }
        openError = "Out of memory";
        return nullptr;
    }
    return playback;
}

void ReelkitPlayback_Close(ReelkitPlayback* playback) { delete playback; }

const char* ReelkitPlayback_GetError(const ReelkitPlayback* playback)
{
    return playback != nullptr ? playback->error.c_str() : openError.c_str();
}

int ReelkitPlayback_GetWidth(const ReelkitPlayback* p) { return p ? static_cast<int>(p->width) : 0; }

int ReelkitPlayback_GetHeight(const ReelkitPlayback* p) { return p ? static_cast<int>(p->height) : 0; }

int ReelkitPlayback_GetFrameCount(const ReelkitPlayback* p) { return p ? static_cast<int>(p->frames) : 0; }

int64_t ReelkitPlayback_GetFrameDuration(const ReelkitPlayback* p) { return p ? p->frameMicroseconds : 0; }

int64_t ReelkitPlayback_GetDuration(const ReelkitPlayback* p)
{
    return p ? FramesTime(p->frames, p->frameMicroseconds) : 0;
}

int ReelkitPlayback_HasRingFrame(const ReelkitPlayback* p) { return p && p->ringFrame ? 1 : 0; }

int ReelkitPlayback_GetFirstMissingFrame(const ReelkitPlayback* p) { return p ? p->firstMissingFrame : -1; }

int ReelkitPlayback_GetTrackCount(const ReelkitPlayback* p)
{
    int count = 0;
    for (int k = 0; p != nullptr && k < 7; ++k) {
        if (p->decoder.audioTracks[k].sampleRate != 0) {
            count = k + 1;
        }
    }
    return count;
}

int ReelkitPlayback_GetTrack(const ReelkitPlayback* p, int track, ReelkitPlaybackTrack* out)
{
    if (out == nullptr) {
        return 0;
    }
    *out = ReelkitPlaybackTrack{};
    if (p == nullptr || track < 0 || track > 6) {
        return 0;
    }
    const SmackerAudioTrack& t = p->decoder.audioTracks[track];
    out->sampleRate = static_cast<int>(t.sampleRate);
    out->channels = static_cast<int>(t.channelCount);
    out->bits = t.bitsPerSample;
    out->carriesSound = t.bufferSize > 0 ? 1 : 0;
    out->heard = p->mixer.Hears(track) ? 1 : 0;
    return 1;
}

int ReelkitPlayback_HasSound(const ReelkitPlayback* p) { return p && p->sound ? 1 : 0; }

int ReelkitPlayback_ReadAudio(ReelkitPlayback* p, void* buffer, int bytes)
{
    if (p == nullptr || buffer == nullptr || bytes <= 0) {
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (!p->sound) {
        std::memset(out, p->mixer.Silence(), static_cast<size_t>(bytes));
        return 0;
    }
    std::lock_guard<std::mutex> guard(p->lock);
    const int whole = bytes - bytes % p->mixer.FrameBytes();
    try {
        for (int n = 0; n < kMostFramesPerCall && p->mixer.Ready() < whole && p->DecodeNextLocked(); ++n) {
        }
    } catch (const std::bad_alloc&) {
        if (p->audioError.empty()) {
            p->audioError = "Out of memory";
        }
    }
    const int media = p->mixer.Read(out, bytes);
    // The video's sound is the clock; so is the silence after its end,
    // which gives the last picture its time. Silence while the sound is
    // not ready is not: the pictures wait with the sound.
    const bool over = p->decodedAll && p->mixer.Left() == 0;
    p->handedOut += static_cast<uint64_t>((over ? whole : media) / p->mixer.FrameBytes());
    return media;
}

void SDLCALL ReelkitPlayback_AudioCallback(void* playback, Uint8* stream, int len)
{
    ReelkitPlayback_ReadAudio(static_cast<ReelkitPlayback*>(playback), stream, len);
}

int ReelkitPlayback_Update(ReelkitPlayback* p, int64_t now)
{
    if (p == nullptr) {
        return 0;
    }
    if (!p->sound) {
        if (!p->startKnown) {
            p->startKnown = true;
            p->startNow = now;
        }
        // In unsigned arithmetic: any two times a caller passes have a
        // difference, however far apart they are.
        const uint64_t elapsed =
            now > p->startNow ? static_cast<uint64_t>(now) - static_cast<uint64_t>(p->startNow) : 0;
        const uint64_t most = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        p->callerClock = std::max(p->callerClock, static_cast<int64_t>(std::min(elapsed, most)));
    }
    std::lock_guard<std::mutex> guard(p->lock);
    if (!p->audioError.empty()) {
        p->error = p->audioError;
        p->audioError.clear();
    }
    // Without sound, frames are due by their time; with sound, by where
    // their own sound begins, which the sound handed out has reached (and
    // those frames are decoded already: their sound came from them).
    const uint64_t due = static_cast<uint64_t>(p->ClockLocked() / p->frameMicroseconds);
    auto isDue = [&](const ReelkitPlayback::Waiting& w) {
        return p->sound ? w.soundStart <= p->handedOut : w.sequence <= due;
    };
    try {
        int n = 0;
        for (; !p->sound && n < kMostFramesPerCall && p->nextSequence <= due && p->DecodeNextLocked(); ++n) {
        }
        if (p->sound) {
            const int64_t lead =
                static_cast<int64_t>(p->mixer.Rate()) * kSoundLeadMicroseconds / 1000000 * p->mixer.FrameBytes();
            for (; n < kMostFramesPerCall && !p->freeSlots.empty() && p->mixer.Ready() < lead && p->DecodeNextLocked();
                 ++n) {
            }
        }
    } catch (const std::bad_alloc&) {
        p->error = "Out of memory";
    }
    bool fresh = false;
    while (p->waitingCount > 0 && isDue(p->waiting[p->waitingHead])) {
        const ReelkitPlayback::Waiting w = p->PopWaiting();
        if (fresh) {
            ++p->skipped;
        }
        if (p->currentSlot >= 0) {
            p->freeSlots.push_back(static_cast<uint32_t>(p->currentSlot));
        }
        p->currentSlot = w.slot;
        p->currentFrame = static_cast<int>(w.frame);
        fresh = true;
    }
    return fresh ? 1 : 0;
}

int ReelkitPlayback_GetFrame(const ReelkitPlayback* p) { return p ? p->currentFrame : -1; }

int ReelkitPlayback_GetPicture(ReelkitPlayback* p, void* pixels, int pitch, Uint32 format)
{
    if (p == nullptr) {
        return -1;
    }
    const int bytesPerPixel = reelkit::playback::PictureConverter::BytesPerPixel(format);
    if (bytesPerPixel == 0) {
        p->error = std::string("Unsupported pixel format ") + SDL_GetPixelFormatName(format);
        return -1;
    }
    if (pixels == nullptr || pitch < 0 || static_cast<uint64_t>(pitch) < uint64_t(p->width) * bytesPerPixel) {
        p->error = "No room for the picture";
        return -1;
    }
    if (p->currentSlot < 0) {
        p->error = "No picture yet";
        return -1;
    }
    const size_t slot = static_cast<size_t>(p->currentSlot);
    p->converter.Convert(p->pixels.get() + slot * p->pictureBytes, p->width, p->height, p->palettes.get() + slot * 768,
                         pixels, pitch, format);
    return 0;
}

int ReelkitPlayback_GetPalette(ReelkitPlayback* p, unsigned char* rgb)
{
    if (p == nullptr || rgb == nullptr || p->currentSlot < 0) {
        return 0;
    }
    const uint8_t* palette = p->palettes.get() + static_cast<size_t>(p->currentSlot) * 768;
    const bool changed = !p->paletteGiven || std::memcmp(palette, p->givenPalette, 768) != 0;
    std::memcpy(p->givenPalette, palette, 768);
    p->paletteGiven = true;
    std::memcpy(rgb, palette, 768);
    return changed ? 1 : 0;
}

int ReelkitPlayback_Seek(ReelkitPlayback* p, int64_t time)
{
    if (p == nullptr) {
        return -1;
    }
    if (p->frames == 0) {
        return 0;
    }
    const int64_t clamped = std::clamp<int64_t>(time, 0, ReelkitPlayback_GetDuration(p) - 1);
    const uint32_t target = static_cast<uint32_t>(clamped / p->frameMicroseconds);
    std::lock_guard<std::mutex> guard(p->lock);
    try {
        if (target < p->nextFrame) {
            p->RestartLocked();
        }
        // Frames before the target are decoded for what they leave behind,
        // not kept and not heard.
        while (p->nextFrame < target) {
            p->decoder.GetNextFrame();
            ++p->nextFrame;
        }
        while (p->waitingCount > 0) {
            p->freeSlots.push_back(p->PopWaiting().slot);
        }
        p->mixer.Clear();
        p->handedOut = 0;
        p->baseFrame = target;
        p->nextSequence = 0;
        p->decodedAll = false;
        p->startKnown = false;
        p->callerClock = 0;
        p->DecodeNextLocked();
    } catch (const std::bad_alloc&) {
        p->error = "Out of memory";
        return -1;
    }
    return 0;
}

int64_t ReelkitPlayback_GetPosition(const ReelkitPlayback* p)
{
    if (p == nullptr || p->frames == 0) {
        return 0;
    }
    int64_t position = 0;
    {
        std::lock_guard<std::mutex> guard(p->lock);
        const int64_t base = FramesTime(p->baseFrame, p->frameMicroseconds);
        position = base + std::min(p->ClockLocked(), std::numeric_limits<int64_t>::max() - base);
    }
    const int64_t duration = ReelkitPlayback_GetDuration(p);
    return p->loop ? position % duration : std::min(position, duration);
}

int ReelkitPlayback_IsFinished(const ReelkitPlayback* p)
{
    if (p == nullptr || p->loop) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(p->lock);
    const int64_t end = FramesTime(p->frames - p->baseFrame, p->frameMicroseconds);
    const bool drained = !p->sound || p->mixer.Left() == 0;
    return p->decodedAll && p->waitingCount == 0 && p->ClockLocked() >= end && drained ? 1 : 0;
}

int64_t ReelkitPlayback_GetSkippedFrames(const ReelkitPlayback* p)
{
    if (p == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(p->lock);
    return p->skipped;
}

}  // extern "C"
