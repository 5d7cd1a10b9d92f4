// SPDX-License-Identifier: Zlib
// The C interface: checks what the caller gives, answers in one convention,
// and leaves the schedule to the object. Nothing here throws: allocation
// failures are caught where they can happen and answered as codes.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <reelkit/playback.h>
#include <reelkit/smacker_common.h>

#include "decoder/header_flags.h"
#include "playback/playback_object.h"
#include "reelkit_format.h"

using reelkit::playback::Facts;
using reelkit::playback::FramesTime;
using reelkit::playback::kSoundLeadMicroseconds;
using reelkit::playback::kWorkPerCall;
using reelkit::playback::Schedule;
using reelkit::playback::WorkBudget;

namespace {

// Why the latest open on this thread failed.
thread_local char openError[256];

// This count binds for small pictures and kMostSlotBytes for large ones. The two meet at pictures
// of 1 MiB, where 256 MiB also makes 256 slots.
constexpr uint32_t kMostSlots = 256;
// Pictures kept ahead take at most this much memory (at least two slots).
constexpr uint64_t kMostSlotBytes = uint64_t(256) << 20;
// The largest read an object is sized for: ten seconds at the highest rate.
constexpr int kMostReadSamples = 10 * REELKIT_PLAYBACK_MAX_RATE;

// With an object the text goes to its own error field, without one to this thread's openError, and
// in both cases to SDL as well. The code comes back unchanged, so a caller can report and answer
// in one return statement. Longer texts are cut to 255 characters. The copy takes the full 256
// bytes, so both destinations must be at least that large.
int Say(ReelkitPlayback* p, int code, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::memcpy(p != nullptr ? p->error : openError, text, sizeof text);
    // Passed as an argument and not as the format: a percent sign in the finished text must not be
    // read as a conversion a second time.
    SDL_SetError("%s", text);
    return code;
}

// The text lands in this thread's openError, where ReelkitPlayback_GetError(nullptr) finds it if
// called on the same thread.
int NoObject(const char* call) { return Say(nullptr, REELKIT_PLAYBACK_INVALID_ARGUMENT, "%s: no object", call); }

bool DeviceFormat(SDL_AudioFormat format)
{
    switch (format) {
    case AUDIO_U8:
    case AUDIO_S8:
    case AUDIO_S16LSB:
    case AUDIO_S16MSB:
    case AUDIO_S32LSB:
    case AUDIO_S32MSB:
    case AUDIO_F32LSB:
    case AUDIO_F32MSB: return true;
    default: return false;  // 16-bit unsigned: SDL's mixer has no silence for it
    }
}

// A stream that cannot tell its size is taken as whole.
uint32_t FirstMissingFrame(const SmackerDecoder& d, int64_t streamSize)
{
    if (streamSize < 0) {
        return d.frameCount;
    }
    // The first packet follows the header, five bytes per frame (four of size, one of flags) and
    // the tree block. With 100 frames and a 2000 byte tree block that is kHeaderSize + 2500. The
    // sum is widened to 64 bits before the multiplication, so a large frame count cannot wrap it.
    const uint64_t firstPacket = reelkit::format::kHeaderSize + 5 * uint64_t(d.frameCount) + d.treeBlockSize;
    return reelkit::format::FirstMissingPacket(static_cast<uint64_t>(streamSize), firstPacket, d.frameCount,
                                               [&d](uint32_t k) { return d.frameSizes[k]; });
}

// How many pictures are kept: enough for the sound of the largest read, the
// latency of as much again, the resampler's look-ahead and the lead Update
// keeps, within the memory bound.
uint32_t SlotCount(const Facts& f, const reelkit::playback::Mixer& mixer, int audioSamples)
{
    // Stays 0 without sound, which leaves the four slots added below.
    int64_t ahead = 0;
    if (f.sound) {
        // Not known: reads of up to a second.
        const int64_t samples = audioSamples > 0 ? audioSamples : mixer.Rate();
        // For reads of 4096 samples at 48000 Hz the first term is 3 * 4096 * 1000000 / 48000 =
        // 256000 microseconds. At 40000 microseconds a frame that alone asks for 6 slots, and 10
        // with the constant four.
        ahead = 3 * samples * 1000000 / mixer.Rate() + mixer.LookAheadMicroseconds() + kSoundLeadMicroseconds;
    }
    // The division relies on OpenObject having raised frameMicroseconds to at least 1.
    const uint64_t byTime = static_cast<uint64_t>(ahead / f.frameMicroseconds) + 4;
    // A picture with a side of 0 has no bytes, hence the divisor of at least 1.
    const uint64_t byMemory = kMostSlotBytes / std::max<uint64_t>(f.pictureBytes, 1);
    // The lower limit of two is applied last, so it wins over the memory bound: a picture for
    // which byMemory comes to 1 or 0 still gets two slots.
    return static_cast<uint32_t>(std::max<uint64_t>(2, std::min<uint64_t>({byTime, byMemory, kMostSlots})));
}

// Fills the object in an order that later steps depend on: decoder, facts, tracks, mixer, slots,
// first decode. Errors go to the thread's text, not the object's, because ReelkitPlayback_Open
// deletes the object when this fails. A std::bad_alloc is left to pass through to that caller. The
// schedule stays locked until the return.
int OpenObject(ReelkitPlayback& p, SDL_RWops* src, const ReelkitPlaybackOptions& o)
{
    Facts& f = p.facts;
    auto s = p.schedule.Lock();
    // The schedule keeps pointers to members of the object it is itself part of, so the object
    // must stay at one address for its whole life.
    s->facts = &f;
    s->seeking = &p.seeking;
    // The video starts where the stream stands.
    const Sint64 start = SDL_RWtell(src);
    // Asked before Open, as the position above is, since Open reads from the stream and moves it.
    // If either value is negative, FirstMissingFrame is told -1 and takes the stream as whole.
    const Sint64 size = SDL_RWsize(src);
    SmackerDecoder& d = s->decoder;
    if (!d.Open(src)) {
        return Say(nullptr, REELKIT_PLAYBACK_BAD_DATA, "%s", SmackerCommon::GetLastError().c_str());
    }
    // The call names no decoder, so it belongs directly after the Open it refers to.
    const uint32_t headerFlags = reelkit::LastOpenedHeaderFlags();
    // With the other side 0 the decoder takes any width (or height); facts
    // stay within an int.
    if (d.width > kSmackerMaxFramePixels || d.height > kSmackerMaxFramePixels) {
        return Say(nullptr, REELKIT_PLAYBACK_BAD_DATA, "The picture's size %u x %u is out of range", d.width, d.height);
    }
    f.width = d.width;
    f.height = d.height;
    // The test for a nonzero frame count keeps the subtraction below from wrapping. A file with
    // the flag and 101 frames counts as 100; one with the flag and a single frame counts as 0, a
    // case the seek and position functions handle separately.
    f.ringFrame = (headerFlags & reelkit::format::kHeaderFlagRingFrame) != 0 && d.frameCount > 0;
    f.frames = d.frameCount - (f.ringFrame ? 1 : 0);
    f.frameMicroseconds = std::max<int64_t>(1, d.GetFrameDuration());
    // Only the bytes from the start of the video count: a stream of 5000 bytes that stood at 1000
    // has 4000 for it.
    f.firstMissingFrame = FirstMissingFrame(d, size >= 0 && start >= 0 ? size - start : -1);
    f.pictureBytes = static_cast<size_t>(f.width) * f.height;

    bool carries[7] = {};
    for (int k = 0; k < 7; ++k) {
        const SmackerAudioTrack& t = d.audioTracks[k];
        Facts::Track& out = f.tracks[k];
        out.sampleRate = static_cast<int>(t.sampleRate);
        out.channels = static_cast<int>(t.channelCount);
        out.bits = t.bitsPerSample;
        if (t.sampleRate == 0) {
            out.status = REELKIT_TRACK_NOT_IN_FILE;
            continue;
        }
        // One more than the highest track described, not the number of tracks: a file with tracks
        // 0 and 2 gives 3. A caller looping below the count meets track 1 as
        // REELKIT_TRACK_NOT_IN_FILE.
        f.trackCount = k + 1;
        // A track can be described in the header while no frame has a packet for it, so the flags
        // of the frames decide whether it carries sound.
        const uint8_t bit = reelkit::format::FrameFlagAudio(static_cast<size_t>(k));
        out.carriesSound =
            std::any_of(d.frameFlags.begin(), d.frameFlags.end(), [bit](uint8_t flags) { return (flags & bit) != 0; });
        carries[k] = out.carriesSound;
        // REELKIT_TRACK_NO_DEVICE is the final answer when no audio rate was given; otherwise the
        // mixer's Open below gets the statuses and may replace them.
        out.status = !out.carriesSound ? REELKIT_TRACK_SILENT : REELKIT_TRACK_NO_DEVICE;
    }
    // A mask that names tracks one by one must name described ones: 0x5 needs tracks 0 and 2. The
    // mask for all tracks is exempt, since it is the default and few files would have all seven.
    if (o.tracks != REELKIT_PLAYBACK_ALL_TRACKS) {
        for (int k = 0; k < 7; ++k) {
            if (((o.tracks >> k) & 1) != 0 && f.tracks[k].status == REELKIT_TRACK_NOT_IN_FILE) {
                return Say(nullptr, REELKIT_PLAYBACK_INVALID_ARGUMENT,
                           "options.tracks names track %d, which the file does not describe", k);
            }
        }
    }
    if (o.audioRate != 0) {
        ReelkitPlaybackTrackStatus status[7];
        for (int k = 0; k < 7; ++k) {
            status[k] = f.tracks[k].status;
        }
        s->mixer.Open(d, carries, o.audioRate, o.audioFormat, o.audioChannels, f.frameMicroseconds, status);
        // Frame size and silence value are kept with the facts so that ReelkitPlayback_ReadAudio
        // can fill a buffer with silence without taking the lock.
        f.frameBytes = s->mixer.FrameBytes();
        f.silence = s->mixer.Silence();
        f.sound = s->mixer.HasTracks();
        s->mixer.SetHeard(o.tracks);
        for (int k = 0; k < 7; ++k) {
            f.tracks[k].status = status[k];
            if (s->mixer.Converts(k)) {
                const SmackerAudioTrack& t = d.audioTracks[k];
                // Ten seconds of decoded samples: 22050 Hz, two channels and 16 bits give 22050 *
                // 2 * 2 * 10 = 882000 bytes. The bound below is raised to the track's own buffer
                // size where that is larger.
                const uint64_t tenSeconds = uint64_t(t.sampleRate) * t.channelCount * (t.bitsPerSample / 8) * 10;
                s->trackBufferBound[k] = std::max<uint64_t>(tenSeconds, t.bufferSize);
            }
        }
    }
    s->loop = o.loop != SDL_FALSE;

    // Has to follow the mixer's Open, because the count uses f.sound, the mixer's rate and its
    // look-ahead.
    f.slots = SlotCount(f, s->mixer, o.audioSamples);
    // Not zeroed: a slot's pages cost memory once a picture is stored there.
    f.pixels.reset(new uint8_t[f.pictureBytes * f.slots]);
    // 256 colours of three bytes per slot. Slot n's palette starts at n * 768 and belongs to the
    // picture at n * pictureBytes, so both arrays share one slot number.
    f.palettes.reset(new uint8_t[size_t(768) * f.slots]);
    s->waiting.resize(f.slots);
    // Pushed from the highest number down, which puts slot 0 at the back: three slots give 2, 1,
    // 0.
    for (uint32_t slot = f.slots; slot > 0; --slot) {
        s->freeSlots.push_back(slot - 1);
    }
    // The first decode happens during the open, on the caller's thread and with the schedule still
    // locked. If it runs out of memory, the open as a whole fails.
    WorkBudget budget(kWorkPerCall);
    s->DecodeNext(true, budget);
    return REELKIT_PLAYBACK_OK;
}

// These sizes are the smallest structSize accepted from a caller and also the number of bytes
// copied, so the library does not touch more of a struct than it knows.
const Uint32 kOptionsSize = sizeof(ReelkitPlaybackOptions);
const Uint32 kTrackSize = sizeof(ReelkitPlaybackTrack);

}  // namespace

extern "C" {

int ReelkitPlayback_GetVersion(void) { return REELKIT_COMPILEDVERSION; }

// Zero bytes already mean no sound (audioRate 0) and a read size that is not known (audioSamples
// 0). It must come before ReelkitPlayback_SetAudioSpec, whose values it would wipe out.
void ReelkitPlayback_InitOptions(ReelkitPlaybackOptions* options)
{
    if (options == nullptr) {
        return;
    }
    std::memset(options, 0, sizeof *options);
    options->structSize = kOptionsSize;
    options->tracks = REELKIT_PLAYBACK_ALL_TRACKS;
    options->loop = SDL_FALSE;
}

// Copies the four audio fields and leaves the rest alone. Their ranges are checked later, in
// ReelkitPlayback_Open.
int ReelkitPlayback_SetAudioSpec(ReelkitPlaybackOptions* options, const SDL_AudioSpec* obtained)
{
    if (options == nullptr || obtained == nullptr) {
        return Say(nullptr, REELKIT_PLAYBACK_INVALID_ARGUMENT, "ReelkitPlayback_SetAudioSpec: null");
    }
    options->audioRate = obtained->freq;
    options->audioFormat = obtained->format;
    options->audioChannels = obtained->channels;
    options->audioSamples = obtained->samples;
    return REELKIT_PLAYBACK_OK;
}

// With freesrc set, the stream belongs to this call from the start: it is closed on every failure
// and otherwise together with the object. With freesrc 0 it remains the caller's, but must stay
// open as long as the object, which goes on reading from it.
ReelkitPlayback* ReelkitPlayback_Open(SDL_RWops* src, int freesrc, const ReelkitPlaybackOptions* options)
{
    if (src == nullptr) {
        Say(nullptr, REELKIT_PLAYBACK_INVALID_ARGUMENT, "ReelkitPlayback_Open: no stream");
        return nullptr;
    }
    // For refusals made before there is an object: nothing else holds the stream yet, so it is
    // closed right here if it was given away.
    auto refuse = [&](const char* format, auto... values) -> ReelkitPlayback* {
        Say(nullptr, REELKIT_PLAYBACK_INVALID_ARGUMENT, format, values...);
        if (freesrc) {
            SDL_RWclose(src);
        }
        return nullptr;
    };
    ReelkitPlaybackOptions o;
    ReelkitPlayback_InitOptions(&o);
    if (options != nullptr) {
        // A smaller struct is refused because the copy below would read past its end. A larger one
        // is accepted and its extra bytes are ignored.
        if (options->structSize < kOptionsSize) {
            return refuse("options.structSize is %u: ReelkitPlayback_InitOptions sets it",
                          static_cast<unsigned>(options->structSize));
        }
        std::memcpy(&o, options, kOptionsSize);
        o.structSize = kOptionsSize;
    }
    // With a rate of 0 the format and channel count are not looked at; ReelkitPlayback_InitOptions
    // leaves both at 0, which would fail these checks.
    if (o.audioRate != 0) {
        if (o.audioRate < REELKIT_PLAYBACK_MIN_RATE || o.audioRate > REELKIT_PLAYBACK_MAX_RATE) {
            return refuse("options.audioRate is %d: 0 (no sound) or %d to %d Hz", o.audioRate,
                          REELKIT_PLAYBACK_MIN_RATE, REELKIT_PLAYBACK_MAX_RATE);
        }
        if (!DeviceFormat(o.audioFormat)) {
            return refuse("options.audioFormat 0x%04X is not one it produces (U8, S8, S16, S32 or F32)",
                          static_cast<unsigned>(o.audioFormat));
        }
        if (o.audioChannels < 1 || o.audioChannels > REELKIT_PLAYBACK_MAX_CHANNELS) {
            return refuse("options.audioChannels is %d: 1 to %d", o.audioChannels, REELKIT_PLAYBACK_MAX_CHANNELS);
        }
    }
    // Checked even without sound. The upper limit also keeps the product in SlotCount far inside
    // 64 bits.
    if (o.audioSamples < 0 || o.audioSamples > kMostReadSamples) {
        return refuse("options.audioSamples is %d: 0 (not known) to %d", o.audioSamples, kMostReadSamples);
    }
    if ((o.tracks & ~REELKIT_PLAYBACK_ALL_TRACKS) != 0) {
        return refuse("options.tracks is 0x%X: bits 0 to 6 name tracks", static_cast<unsigned>(o.tracks));
    }
    ReelkitPlayback* playback = new (std::nothrow) ReelkitPlayback;
    if (playback == nullptr) {
        Say(nullptr, REELKIT_PLAYBACK_OUT_OF_MEMORY, "Out of memory");
        if (freesrc) {
            SDL_RWclose(src);
        }
        return nullptr;
    }
    playback->ownsStream = freesrc != 0;
    int result = REELKIT_PLAYBACK_OK;
    try {
        result = OpenObject(*playback, src, o);
    } catch (const std::bad_alloc&) {
        result = Say(nullptr, REELKIT_PLAYBACK_OUT_OF_MEMORY, "Out of memory");
    }
    if (result == REELKIT_PLAYBACK_OK) {
        // Clears what an earlier failure on this thread left behind, so that an empty text goes
        // with a successful open.
        openError[0] = '\0';
        return playback;
    }
    // The decoder holds the stream from its Open on, and closes it with
    // itself; before that, or when the stream stays the caller's, it is not
    // its to close.
    SDL_RWops*& held = playback->schedule.Lock()->decoder.stream.rwops;
    // Must be read before the pointer is cleared and before the delete, since `held` refers into
    // the object. A stream that was given away is closed by the decoder if taken and by the last
    // step here if not, so exactly once either way.
    const bool taken = held == src;
    if (!freesrc) {
        held = nullptr;
    }
    delete playback;
    if (freesrc && !taken) {
        SDL_RWclose(src);
    }
    return nullptr;
}

// No other thread may still be using the object, the audio callback included: deleting it does not
// wait for a ReelkitPlayback_ReadAudio in progress. Stop the audio device or detach the callback
// first.
void ReelkitPlayback_Close(ReelkitPlayback* playback)
{
    if (playback == nullptr) {
        return;
    }
    // A stream that stayed the caller's is detached first, because the decoder would close it in
    // its destructor.
    if (!playback->ownsStream) {
        playback->schedule.Lock()->decoder.stream.rwops = nullptr;
    }
    delete playback;
}

// Returns the buffer itself, not a copy. The text changes with the next message, and the object's
// own buffer goes away with the object.
const char* ReelkitPlayback_GetError(const ReelkitPlayback* playback)
{
    return playback != nullptr ? playback->error : openError;
}

// This getter and the others that read only facts take no lock, because the functions here write
// the facts only while opening. Without an object the comma expression records the error and
// yields 0.
int ReelkitPlayback_GetWidth(const ReelkitPlayback* p)
{
    return p ? static_cast<int>(p->facts.width) : (NoObject("ReelkitPlayback_GetWidth"), 0);
}

int ReelkitPlayback_GetHeight(const ReelkitPlayback* p)
{
    return p ? static_cast<int>(p->facts.height) : (NoObject("ReelkitPlayback_GetHeight"), 0);
}

int ReelkitPlayback_GetFrameCount(const ReelkitPlayback* p)
{
    return p ? static_cast<int>(p->facts.frames) : (NoObject("ReelkitPlayback_GetFrameCount"), 0);
}

Sint64 ReelkitPlayback_GetFrameDuration(const ReelkitPlayback* p)
{
    return p ? p->facts.frameMicroseconds : (NoObject("ReelkitPlayback_GetFrameDuration"), 0);
}

Sint64 ReelkitPlayback_GetDuration(const ReelkitPlayback* p)
{
    return p ? FramesTime(p->facts.frames, p->facts.frameMicroseconds) : (NoObject("ReelkitPlayback_GetDuration"), 0);
}

SDL_bool ReelkitPlayback_HasRingFrame(const ReelkitPlayback* p)
{
    if (p == nullptr) {
        NoObject("ReelkitPlayback_HasRingFrame");
        return SDL_FALSE;
    }
    return p->facts.ringFrame ? SDL_TRUE : SDL_FALSE;
}

// Counts the file's frames with the ring frame included. A stream of unknown size with 100 frames
// and a ring frame answers 101, while ReelkitPlayback_GetFrameCount answers 100.
int ReelkitPlayback_GetFirstMissingFrame(const ReelkitPlayback* p)
{
    return p ? static_cast<int>(p->facts.firstMissingFrame) : (NoObject("ReelkitPlayback_GetFirstMissingFrame"), 0);
}

int ReelkitPlayback_GetTrackCount(const ReelkitPlayback* p)
{
    return p ? p->facts.trackCount : (NoObject("ReelkitPlayback_GetTrackCount"), 0);
}

int ReelkitPlayback_GetTrack(const ReelkitPlayback* p, int track, ReelkitPlaybackTrack* out)
{
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_GetTrack");
    }
    // The object is const for the caller, yet a refusal has to write its error text.
    ReelkitPlayback* self = const_cast<ReelkitPlayback*>(p);
    if (out == nullptr || out->structSize < kTrackSize) {
        return Say(self, REELKIT_PLAYBACK_INVALID_ARGUMENT,
                   "ReelkitPlayback_GetTrack: out is null or its structSize too small");
    }
    if (track < 0 || track >= REELKIT_PLAYBACK_TRACKS) {
        return Say(self, REELKIT_PLAYBACK_INVALID_ARGUMENT, "ReelkitPlayback_GetTrack: no track %d (0 to 6)", track);
    }
    const Facts::Track& t = p->facts.tracks[track];
    ReelkitPlaybackTrack info{};
    // The caller's own structSize is put back, and the final copy ends at kTrackSize, so the tail
    // of a longer struct keeps its contents.
    info.structSize = out->structSize;
    info.sampleRate = t.sampleRate;
    info.channels = t.channels;
    info.bits = t.bits;
    info.carriesSound = t.carriesSound ? SDL_TRUE : SDL_FALSE;
    info.status = t.status;
    {
        // Heard and volume can change during playback, unlike the facts above, so these two are
        // read under the lock. The block releases it before the copy.
        auto s = p->schedule.Lock();
        info.heard = s->mixer.Hears(track) ? SDL_TRUE : SDL_FALSE;
        info.volume = s->mixer.Volume(track);
    }
    std::memcpy(out, &info, kTrackSize);
    return REELKIT_PLAYBACK_OK;
}

SDL_bool ReelkitPlayback_HasSound(const ReelkitPlayback* p)
{
    if (p == nullptr) {
        NoObject("ReelkitPlayback_HasSound");
        return SDL_FALSE;
    }
    return p->facts.sound ? SDL_TRUE : SDL_FALSE;
}

int ReelkitPlayback_SetLoop(ReelkitPlayback* p, SDL_bool loop)
{
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_SetLoop");
    }
    p->schedule.Lock()->loop = loop != SDL_FALSE;
    return REELKIT_PLAYBACK_OK;
}

int ReelkitPlayback_SetTracks(ReelkitPlayback* p, Uint32 tracks)
{
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_SetTracks");
    }
    if ((tracks & ~REELKIT_PLAYBACK_ALL_TRACKS) != 0) {
        return Say(p, REELKIT_PLAYBACK_INVALID_ARGUMENT, "ReelkitPlayback_SetTracks: 0x%X names no track (bits 0 to 6)",
                   static_cast<unsigned>(tracks));
    }
    // The mask for all tracks skips the loop, as it does when opening. The whole mask is checked
    // before anything is set, so a refused call changes nothing.
    for (int k = 0; k < 7 && tracks != REELKIT_PLAYBACK_ALL_TRACKS; ++k) {
        if (((tracks >> k) & 1) != 0 && p->facts.tracks[k].status == REELKIT_TRACK_NOT_IN_FILE) {
            return Say(p, REELKIT_PLAYBACK_INVALID_ARGUMENT,
                       "ReelkitPlayback_SetTracks: the file describes no track %d", k);
        }
    }
    p->schedule.Lock()->mixer.SetHeard(tracks);
    return REELKIT_PLAYBACK_OK;
}

int ReelkitPlayback_SetTrackVolume(ReelkitPlayback* p, int track, int volume)
{
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_SetTrackVolume");
    }
    if (track < 0 || track >= REELKIT_PLAYBACK_TRACKS || volume < 0 || volume > SDL_MIX_MAXVOLUME) {
        return Say(p, REELKIT_PLAYBACK_INVALID_ARGUMENT,
                   "ReelkitPlayback_SetTrackVolume: track %d, volume %d (tracks 0 to 6, volumes 0 to %d)", track,
                   volume, SDL_MIX_MAXVOLUME);
    }
    p->schedule.Lock()->mixer.SetVolume(track, volume);
    return REELKIT_PLAYBACK_OK;
}

int ReelkitPlayback_SetPaused(ReelkitPlayback* p, SDL_bool paused)
{
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_SetPaused");
    }
    // An atomic flag, not part of the schedule: ReelkitPlayback_ReadAudio then answers with
    // silence and ReelkitPlayback_Update counts no time, and setting it does not wait for the
    // lock.
    p->paused.store(paused != SDL_FALSE);
    return REELKIT_PLAYBACK_OK;
}

int ReelkitPlayback_SetAudioLatency(ReelkitPlayback* p, int bytes)
{
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_SetAudioLatency");
    }
    if (bytes < 0) {
        return Say(p, REELKIT_PLAYBACK_INVALID_ARGUMENT, "ReelkitPlayback_SetAudioLatency: %d bytes", bytes);
    }
    if (p->facts.sound) {
        // Bytes become sample frames: 8192 bytes at 4 bytes per frame are 2048. The test for sound
        // also guards the division, as frameBytes is set only when an audio rate was given.
        // Without sound the call succeeds and has no effect.
        p->schedule.Lock()->latency = static_cast<uint64_t>(bytes / p->facts.frameBytes);
    }
    return REELKIT_PLAYBACK_OK;
}

// Meant for the audio thread. Once the arguments hold, the buffer is filled with silence or
// through the mixer's schedule, and soundBytes stays 0 unless Hand reports something.
int ReelkitPlayback_ReadAudio(ReelkitPlayback* p, void* buffer, int bytes, int* soundBytes)
{
    if (soundBytes != nullptr) {
        *soundBytes = 0;
    }
    if (buffer == nullptr || bytes < 0) {
        // The audio thread's text goes through the schedule, which the main
        // thread's next Update reads: the object's own text is the main
        // thread's.
        char text[96];
        std::snprintf(text, sizeof text, "ReelkitPlayback_ReadAudio: buffer %s, %d bytes", buffer ? "given" : "null",
                      bytes);
        SDL_SetError("%s", text);
        if (p != nullptr) {
            p->schedule.Lock()->Note(text);
        }
        return REELKIT_PLAYBACK_INVALID_ARGUMENT;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (p == nullptr) {
        std::memset(out, 0, static_cast<size_t>(bytes));
        return NoObject("ReelkitPlayback_ReadAudio");
    }
    const Facts& f = p->facts;
    // Both flags are atomic and looked at before locking, so a paused or seeking object gives its
    // silence without waiting for a main thread that holds the schedule.
    if (!f.sound || p->paused.load() || p->seeking.load()) {
        std::memset(out, f.silence, static_cast<size_t>(bytes));
        return REELKIT_PLAYBACK_OK;
    }
    auto s = p->schedule.Lock();
    // Checked again under the lock, because a seek may have begun after the flags above were read.
    if (s->seekPending) {
        std::memset(out, f.silence, static_cast<size_t>(bytes));
        return REELKIT_PLAYBACK_OK;
    }
    const int media = s->Hand(out, bytes);
    if (soundBytes != nullptr) {
        *soundBytes = media;
    }
    return REELKIT_PLAYBACK_OK;
}

void SDLCALL ReelkitPlayback_AudioCallback(void* playback, Uint8* stream, int len)
{
    // SDL's callback has no way to return a code. A failure is still noted in the schedule by
    // ReelkitPlayback_ReadAudio, and the next Update brings it to the object's error text.
    ReelkitPlayback_ReadAudio(static_cast<ReelkitPlayback*>(playback), stream, len, nullptr);
}

int ReelkitPlayback_Update(ReelkitPlayback* p, Sint64 now, SDL_bool* newPicture)
{
    if (newPicture != nullptr) {
        *newPicture = SDL_FALSE;
    }
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_Update");
    }
    // The caller's time counts from one Update to the next, in unsigned
    // arithmetic (any two times have a difference), and not while paused.
    uint64_t elapsed = 0;
    // The first call, a time that stands still or runs backwards, and a paused object all give 0.
    if (p->nowKnown && now > p->lastNow && !p->paused.load()) {
        elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(p->lastNow);
    }
    // Stored even while paused, so that the pause is not caught up afterwards: calls at 1000, at
    // 5000 while paused and at 5020 after resuming add 0 and then 20.
    p->nowKnown = true;
    p->lastNow = now;
    auto s = p->schedule.Lock();
    // Moves a message from the audio thread into the object's text under the lock, then empties it
    // so that it is reported once.
    if (s->audioError[0] != '\0') {
        std::snprintf(p->error, sizeof p->error, "%s", s->audioError);
        s->audioError[0] = '\0';
    }
    bool fresh = false;
    try {
        s->Advance(elapsed, fresh);
    } catch (const std::bad_alloc&) {
        return Say(p, REELKIT_PLAYBACK_OUT_OF_MEMORY, "Out of memory");
    }
    if (newPicture != nullptr) {
        *newPicture = fresh ? SDL_TRUE : SDL_FALSE;
    }
    return REELKIT_PLAYBACK_OK;
}

int ReelkitPlayback_GetFrame(const ReelkitPlayback* p)
{
    if (p == nullptr) {
        // Answers -1 here, since 0 is a valid frame number.
        NoObject("ReelkitPlayback_GetFrame");
        return -1;
    }
    return p->schedule.Lock()->currentFrame;
}

int ReelkitPlayback_GetPicture(ReelkitPlayback* p, void* pixels, int pitch, Uint32 format)
{
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_GetPicture");
    }
    const Facts& f = p->facts;
    const int bytesPerPixel = reelkit::playback::PictureConverter::BytesPerPixel(format);
    if (bytesPerPixel == 0) {
        return Say(p, REELKIT_PLAYBACK_UNSUPPORTED, "Unsupported pixel format %s", SDL_GetPixelFormatName(format));
    }
    // The sign is tested before the cast, which would turn a negative pitch into a huge one that
    // passes. A picture 640 wide at 4 bytes per pixel needs a pitch of at least 2560.
    if (pixels == nullptr || pitch < 0 || static_cast<uint64_t>(pitch) < uint64_t(f.width) * bytesPerPixel) {
        return Say(p, REELKIT_PLAYBACK_INVALID_ARGUMENT, "No room for the picture");
    }
    // The slot on screen is not written while it is there.
    const int64_t slot = p->schedule.Lock()->currentSlot;
    if (slot < 0) {
        return Say(p, REELKIT_PLAYBACK_NOT_READY, "No picture yet");
    }
    // Runs after the lock is released, so a long conversion does not hold up the audio thread. It
    // relies on Update and the seeks not running at the same time on another thread.
    p->converter.Convert(f.pixels.get() + size_t(slot) * f.pictureBytes, f.width, f.height,
                         f.palettes.get() + size_t(slot) * 768, pixels, pitch, format);
    return REELKIT_PLAYBACK_OK;
}

int ReelkitPlayback_GetPalette(ReelkitPlayback* p, Uint8* rgb, SDL_bool* changed)
{
    if (changed != nullptr) {
        *changed = SDL_FALSE;
    }
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_GetPalette");
    }
    if (rgb == nullptr) {
        return Say(p, REELKIT_PLAYBACK_INVALID_ARGUMENT, "ReelkitPlayback_GetPalette: null");
    }
    const int64_t slot = p->schedule.Lock()->currentSlot;
    if (slot < 0) {
        return Say(p, REELKIT_PLAYBACK_NOT_READY, "No picture yet");
    }
    const uint8_t* palette = p->facts.palettes.get() + static_cast<size_t>(slot) * 768;
    // Compared with the palette last handed out, not with the previous frame's: a change that was
    // undone between two calls does not count. The first call reports a change. The comparison has
    // to come before the copy that overwrites givenPalette.
    const bool differs = !p->paletteGiven || std::memcmp(palette, p->givenPalette, 768) != 0;
    std::memcpy(p->givenPalette, palette, 768);
    p->paletteGiven = true;
    std::memcpy(rgb, palette, 768);
    if (changed != nullptr) {
        *changed = differs ? SDL_TRUE : SDL_FALSE;
    }
    return REELKIT_PLAYBACK_OK;
}

int ReelkitPlayback_SeekFrame(ReelkitPlayback* p, int frame)
{
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_SeekFrame");
    }
    const Facts& f = p->facts;
    // Without frames the upper limit below would be -1, less than the lower one, which std::clamp
    // does not allow.
    if (f.frames == 0) {
        return REELKIT_PLAYBACK_OK;
    }
    // Out of range requests go to the nearest end: with 100 frames, -5 becomes 0 and 250 becomes
    // 99.
    uint32_t target = static_cast<uint32_t>(std::clamp<int64_t>(frame, 0, int64_t(f.frames) - 1));
    // Past the end of a cut stream every frame is the same picture of nothing.
    target = std::min(target, f.firstMissingFrame);
    // Makes the next Update count no elapsed time, so that the time before the seek is not added
    // to the new position.
    p->nowKnown = false;
    auto s = p->schedule.Lock();
    // SeekWithin is tried first, and its success ends the call. A seek still pending goes straight
    // to StartOver with the new target.
    if (!s->seekPending && s->SeekWithin(target)) {
        return REELKIT_PLAYBACK_OK;
    }
    try {
        s->StartOver(target);
    } catch (const std::bad_alloc&) {
        return Say(p, REELKIT_PLAYBACK_OUT_OF_MEMORY, "Out of memory");
    }
    return REELKIT_PLAYBACK_OK;
}

int ReelkitPlayback_Seek(ReelkitPlayback* p, Sint64 time)
{
    if (p == nullptr) {
        return NoObject("ReelkitPlayback_Seek");
    }
    // The limit is one below the duration, so the end still names the last frame: 100 frames of
    // 40000 microseconds last 4000000, and 3999999 / 40000 = 99. The inner maximum keeps the
    // limits in order for a video without frames.
    const Sint64 clamped = std::clamp<Sint64>(time, 0, std::max<Sint64>(ReelkitPlayback_GetDuration(p) - 1, 0));
    return ReelkitPlayback_SeekFrame(p, static_cast<int>(clamped / p->facts.frameMicroseconds));
}

Sint64 ReelkitPlayback_GetPosition(const ReelkitPlayback* p)
{
    if (p == nullptr) {
        NoObject("ReelkitPlayback_GetPosition");
        return 0;
    }
    const Facts& f = p->facts;
    if (f.frames == 0) {
        return 0;
    }
    const int64_t duration = FramesTime(f.frames, f.frameMicroseconds);
    auto s = p->schedule.Lock();
    // While a seek is pending its target is reported, so the position does not show the old place
    // in between.
    if (s->seekPending) {
        return FramesTime(s->seekTarget, f.frameMicroseconds);
    }
    const int64_t base = FramesTime(s->baseFrame, f.frameMicroseconds);
    // The time since the base is capped at what still fits, so the sum cannot overflow.
    const int64_t position = base + std::min(s->SinceBase(), std::numeric_limits<int64_t>::max() - base);
    // With a duration of 4000000, a position of 4100000 becomes 100000 when looping and 4000000
    // otherwise. The early return for no frames keeps the divisor from being 0.
    return s->loop ? position % duration : std::min(position, duration);
}

SDL_bool ReelkitPlayback_IsFinished(const ReelkitPlayback* p)
{
    if (p == nullptr) {
        NoObject("ReelkitPlayback_IsFinished");
        return SDL_FALSE;
    }
    const Facts& f = p->facts;
    auto s = p->schedule.Lock();
    // Measured from the base frame, as SinceBase is: from base frame 60 of 100 there are 40 frames
    // to go.
    const int64_t end = FramesTime(f.frames - s->baseFrame, f.frameMicroseconds);
    const bool drained = !f.sound || s->mixer.Left() == 0;
    // Decoding the last frame is not enough: no picture may be waiting, the time of the remaining
    // frames must have passed and the mixer must have no sound left.
    return !s->seekPending && s->decodedAll && s->waitingCount == 0 && s->SinceBase() >= end && drained ? SDL_TRUE
                                                                                                        : SDL_FALSE;
}

Sint64 ReelkitPlayback_GetSkippedFrames(const ReelkitPlayback* p)
{
    if (p == nullptr) {
        NoObject("ReelkitPlayback_GetSkippedFrames");
        return 0;
    }
    return p->schedule.Lock()->skipped;
}

}  // extern "C"
