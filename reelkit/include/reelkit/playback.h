/* SPDX-License-Identifier: Zlib */
#ifndef REELKIT_PLAYBACK_H
#define REELKIT_PLAYBACK_H

/*
 * Playing a video as a game plays a cutscene: the picture on time, the sound
 * of the chosen tracks converted to the device's format and mixed, pictures
 * converted to the screen's pixel format. A C interface (C99 and any
 * foreign-function interface): an opaque object, plain integers and pointers.
 *
 * The play loop, with SDL's audio callback:
 *
 *     static void SDLCALL feed(void* userdata, Uint8* stream, int len)
 *     {
 *         ReelkitPlayback_ReadAudio(*(ReelkitPlayback**)userdata, stream, len, NULL);
 *     }
 *     ...
 *     ReelkitPlayback* video = NULL;
 *     SDL_AudioSpec want = {0}, have;
 *     want.freq = 48000; want.format = AUDIO_S16SYS; want.channels = 2;
 *     want.samples = 1024; want.callback = feed; want.userdata = &video;
 *     SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have,
 *                                                    SDL_AUDIO_ALLOW_ANY_CHANGE);
 *     ReelkitPlaybackOptions options;
 *     ReelkitPlayback_InitOptions(&options);
 *     ReelkitPlayback_SetAudioSpec(&options, &have);  (skip this without a device)
 *     video = ReelkitPlayback_Open(SDL_RWFromFile("intro.smk", "rb"), 1, &options);
 *     if (video == NULL) { SDL_Log("intro.smk: %s", SDL_GetError()); ... }
 *     SDL_PauseAudioDevice(device, 0);
 *     while (!ReelkitPlayback_IsFinished(video)) {
 *         SDL_bool fresh = SDL_FALSE;
 *         ... events; a key: break ...
 *         ReelkitPlayback_Update(video, (Sint64)SDL_GetTicks64() * 1000, &fresh);
 *         if (fresh) {
 *             void* pixels; int pitch;
 *             SDL_LockTexture(texture, NULL, &pixels, &pitch);
 *             ReelkitPlayback_GetPicture(video, pixels, pitch, SDL_PIXELFORMAT_ARGB8888);
 *             SDL_UnlockTexture(texture);
 *             SDL_RenderCopy(renderer, texture, NULL, NULL);
 *             SDL_RenderPresent(renderer);
 *         }
 *         SDL_Delay(1);
 *     }
 *     SDL_CloseAudioDevice(device);   (first: the callback reads the object)
 *     ReelkitPlayback_Close(video);
 *
 * With SDL_QueueAudio instead of a callback, the loop itself hands the
 * sound out and says how much of it still waits in the queue:
 *
 *         if (SDL_GetQueuedAudioSize(device) < (Uint32)have.size * 4) {
 *             ReelkitPlayback_ReadAudio(video, chunk, sizeof chunk, NULL);
 *             SDL_QueueAudio(device, chunk, sizeof chunk);
 *         }
 *         ReelkitPlayback_SetAudioLatency(video, (int)SDL_GetQueuedAudioSize(device));
 *         ReelkitPlayback_Update(video, 0, &fresh);
 *
 * The clock. While sound plays, the sound heard is the clock: the sound
 * handed out by ReelkitPlayback_ReadAudio less the latency the caller gave
 * (the sound handed out that waits in a queue or a device buffer). A picture
 * is due when the sound of its time has been heard, so picture and sound
 * cannot drift apart, whatever the rates. Every heard track advances by the
 * same number of device sample frames in every read: tracks stay in step.
 * Without sound the caller's time passed to ReelkitPlayback_Update is the
 * clock. A picture whose successor is already due when the clock is read is
 * skipped (and counted); sound is never skipped. A pause stops either clock.
 *
 * Answers. Every call that can fail answers 0 or one of the negative
 * ReelkitPlaybackResult codes, and on failure also sets SDL_GetError() and
 * the object's own text (ReelkitPlayback_GetError). Facts answer their value,
 * never negative; given a null object they answer 0 (or SDL_FALSE) and set
 * the error text. No call throws, none aborts.
 *
 * Threads. One object is used by one main thread and, at the same time, one
 * audio thread:
 *   - ReelkitPlayback_ReadAudio and ReelkitPlayback_AudioCallback may run on
 *     the audio thread (an SDL audio callback) while any other call except
 *     ReelkitPlayback_Close runs on the main thread; they may as well be
 *     called from the main thread (for SDL_QueueAudio). Close the audio
 *     device (or lock it) before ReelkitPlayback_Close.
 *   - Every other call is made by one thread at a time ("main thread" below).
 *   - The facts fixed at opening may be read from any thread.
 * Different objects share nothing: two videos may play on two threads.
 *
 * Time is in microseconds throughout; sound sizes are bytes of the device's
 * format.
 */

#include <stdint.h>

#include <SDL_audio.h>
#include <SDL_pixels.h>
#include <SDL_rwops.h>
#include <SDL_stdinc.h>

#include <reelkit/export.h>
#include <reelkit/version.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ReelkitPlayback ReelkitPlayback;

/* What a call that can fail answers. */
typedef enum ReelkitPlaybackResult {
    REELKIT_PLAYBACK_OK = 0,
    REELKIT_PLAYBACK_INVALID_ARGUMENT = -1, /* a null object or pointer, a value out of range */
    REELKIT_PLAYBACK_UNSUPPORTED = -2,      /* a format, rate or channel count it cannot produce */
    REELKIT_PLAYBACK_NOT_READY = -3,        /* no picture yet */
    REELKIT_PLAYBACK_OUT_OF_MEMORY = -4,
    REELKIT_PLAYBACK_BAD_DATA = -5 /* the stream holds no video it can play */
} ReelkitPlaybackResult;

/* The limits of a sound device this object produces for. */
#define REELKIT_PLAYBACK_MIN_RATE 1000
#define REELKIT_PLAYBACK_MAX_RATE 768000
#define REELKIT_PLAYBACK_MAX_CHANNELS 8
/* Bit k of a track set names track k; this one names every track. */
#define REELKIT_PLAYBACK_ALL_TRACKS 0x7Fu
#define REELKIT_PLAYBACK_TRACKS 7

/* Filled by ReelkitPlayback_InitOptions; members added in later versions go
   at the end, and the library reads only the first structSize bytes. */
typedef struct ReelkitPlaybackOptions {
    Uint32 structSize; /* sizeof(ReelkitPlaybackOptions), set by InitOptions */
    /* The sound device's format, as SDL_OpenAudioDevice obtained it
       (ReelkitPlayback_SetAudioSpec copies it). A rate of 0 plays without
       sound: the caller's time is the clock. Otherwise a rate from
       REELKIT_PLAYBACK_MIN_RATE to REELKIT_PLAYBACK_MAX_RATE, 1 to
       REELKIT_PLAYBACK_MAX_CHANNELS channels and one of AUDIO_U8, AUDIO_S8,
       AUDIO_S16LSB/MSB, AUDIO_S32LSB/MSB, AUDIO_F32LSB/MSB. */
    int audioRate;
    SDL_AudioFormat audioFormat;
    int audioChannels;
    /* The largest ReadAudio in sample frames: the device's buffer
       (SDL_AudioSpec.samples) with a callback, the size of a piece queued
       with SDL_QueueAudio; 0 when not known (a second). How many pictures
       are kept ahead is sized from it: a larger read can find the sound not
       ready, and when every kept picture still waits for its time the
       oldest is dropped (and counted as skipped) so that the sound goes on.
       At most 10 * REELKIT_PLAYBACK_MAX_RATE. */
    int audioSamples;
    /* The tracks heard at first (REELKIT_PLAYBACK_ALL_TRACKS: every track
       that carries sound). A bit for a track the file does not describe is
       refused, except in REELKIT_PLAYBACK_ALL_TRACKS. */
    Uint32 tracks;
    /* SDL_TRUE: after the last frame the video starts over, without a gap. */
    SDL_bool loop;
} ReelkitPlaybackOptions;

/* Why a track is not heard. */
typedef enum ReelkitPlaybackTrackStatus {
    REELKIT_TRACK_PLAYABLE = 0,      /* converted for the device; heard when chosen */
    REELKIT_TRACK_NOT_IN_FILE = 1,   /* the file describes no such track (rate 0) */
    REELKIT_TRACK_SILENT = 2,        /* described, but no frame carries a chunk of it */
    REELKIT_TRACK_NO_DEVICE = 3,     /* opened without a sound device */
    REELKIT_TRACK_BAD_RATE = 4,      /* its rate is outside MIN_RATE to MAX_RATE */
    REELKIT_TRACK_CANNOT_CONVERT = 5 /* SDL refused to convert it */
} ReelkitPlaybackTrackStatus;

typedef struct ReelkitPlaybackTrack {
    Uint32 structSize;     /* set by the caller: sizeof(ReelkitPlaybackTrack) */
    int sampleRate;        /* as the file says; 0: the file describes no such track */
    int channels;          /* 1 or 2 */
    int bits;              /* 8 (unsigned samples) or 16 (signed, least significant byte first) */
    SDL_bool carriesSound; /* described and some frame has a chunk of it */
    SDL_bool heard;        /* mixed into the sound handed out now */
    int volume;            /* 0 to SDL_MIX_MAXVOLUME */
    ReelkitPlaybackTrackStatus status;
} ReelkitPlaybackTrack;

/* --- Setting up; any thread --- */

/* Fills the options with the defaults: no sound, every track, no loop, and
   structSize. Does nothing given null. */
REELKIT_API void ReelkitPlayback_InitOptions(ReelkitPlaybackOptions* options);
/* Copies a device's format and buffer size (what SDL_OpenAudioDevice
   obtained) into the options. Answers 0, or INVALID_ARGUMENT for null. */
REELKIT_API int ReelkitPlayback_SetAudioSpec(ReelkitPlaybackOptions* options, const SDL_AudioSpec* obtained);

/* Opens a video that starts where the stream stands. With freesrc nonzero
   the stream is closed by ReelkitPlayback_Close, or before this returns
   when opening fails; with 0 it stays the caller's, to be kept open until
   ReelkitPlayback_Close and closed afterwards. options may be null (the
   defaults). Options out of range are refused with a message naming the
   option. Answers null on failure, with SDL_GetError() and
   ReelkitPlayback_GetError(NULL) telling why. Any thread. */
REELKIT_API ReelkitPlayback* ReelkitPlayback_Open(SDL_RWops* src, int freesrc, const ReelkitPlaybackOptions* options);
/* Releases everything (and closes the stream if it was given with freesrc).
   Null is ignored. Main thread, with no ReadAudio running. */
REELKIT_API void ReelkitPlayback_Close(ReelkitPlayback* playback);
/* Why the latest failing call on this object failed ("" if none; a failure
   met by the audio thread shows here after the next Update). With null: why
   the latest failing ReelkitPlayback_Open on the calling thread failed. The
   text stays valid until the next call on the object (or the next open).
   Main thread. */
REELKIT_API const char* ReelkitPlayback_GetError(const ReelkitPlayback* playback);

/* --- Facts fixed at opening; any thread --- */

REELKIT_API int ReelkitPlayback_GetWidth(const ReelkitPlayback* playback);
REELKIT_API int ReelkitPlayback_GetHeight(const ReelkitPlayback* playback);
/* Frames shown in one pass, the ring frame not counted. */
REELKIT_API int ReelkitPlayback_GetFrameCount(const ReelkitPlayback* playback);
/* The exact time of one frame (the frame-rate code's, not a whole rate). */
REELKIT_API Sint64 ReelkitPlayback_GetFrameDuration(const ReelkitPlayback* playback);
/* Frame count times frame time. */
REELKIT_API Sint64 ReelkitPlayback_GetDuration(const ReelkitPlayback* playback);
/* SDL_TRUE when the file has a ring frame (the extra packet that leads back
   to frame 0 for looping). */
REELKIT_API SDL_bool ReelkitPlayback_HasRingFrame(const ReelkitPlayback* playback);
/* The first frame whose packet is not wholly in the stream (against the
   stream's size, where the frame index and the packets' sizes put it):
   GetFrameCount() + 1 with a ring frame, else GetFrameCount(), for a whole
   file (or a stream that cannot tell its size); 0 when the index itself is
   cut. From there on pictures decode as a fixed picture and the sound as
   silence. The ring frame counts as frame GetFrameCount(). */
REELKIT_API int ReelkitPlayback_GetFirstMissingFrame(const ReelkitPlayback* playback);
/* One more than the highest-numbered track the file describes, 0 for none. */
REELKIT_API int ReelkitPlayback_GetTrackCount(const ReelkitPlayback* playback);
/* Describes track 0 to 6 into out (whose structSize the caller sets; also
   for a track the file does not describe: status NOT_IN_FILE). Answers 0,
   or INVALID_ARGUMENT (null, another number, a structSize too small, which
   leaves out untouched). Main thread (heard and volume change with the
   setters); the rest of it is fixed. */
REELKIT_API int ReelkitPlayback_GetTrack(const ReelkitPlayback* playback, int track, ReelkitPlaybackTrack* out);
/* SDL_TRUE when sound plays: a device format was given and a track is
   playable (heard or not). Then the sound heard is the clock. */
REELKIT_API SDL_bool ReelkitPlayback_HasSound(const ReelkitPlayback* playback);

/* --- Choices that may change at any time; main thread --- */

/* Looping on or off, from the next frame decoded on. Answers 0, or
   INVALID_ARGUMENT. */
REELKIT_API int ReelkitPlayback_SetLoop(ReelkitPlayback* playback, SDL_bool loop);
/* The tracks heard from the next sound handed out on (bits as in the
   options). Tracks not heard stay converted and in step, so switching is
   immediate. Answers 0, or INVALID_ARGUMENT for a bit of a track the file
   does not describe. */
REELKIT_API int ReelkitPlayback_SetTracks(ReelkitPlayback* playback, Uint32 tracks);
/* A track's volume, 0 to SDL_MIX_MAXVOLUME (the default). Answers 0, or
   INVALID_ARGUMENT for another track number or volume. */
REELKIT_API int ReelkitPlayback_SetTrackVolume(ReelkitPlayback* playback, int track, int volume);
/* Paused, the clock stops: ReadAudio hands out silence that does not count,
   and the caller's time passing does not count either. Answers 0, or
   INVALID_ARGUMENT. */
REELKIT_API int ReelkitPlayback_SetPaused(ReelkitPlayback* playback, SDL_bool paused);
/* How many bytes of the sound handed out have not been heard yet: with
   SDL_QueueAudio, SDL_GetQueuedAudioSize() before each Update; with a
   callback, 0 (pictures then lead the ear by up to one device buffer) or
   the device buffer's size (SDL_AudioSpec.size) when the device plays one
   buffer while the callback fills the next. Answers 0, or INVALID_ARGUMENT
   for a negative value. */
REELKIT_API int ReelkitPlayback_SetAudioLatency(ReelkitPlayback* playback, int bytes);

/* --- Playing --- */

/* Fills exactly `bytes` bytes of buffer with the next sound for the device,
   the heard tracks converted and mixed with saturation; bytes that are not
   the video's sound are silence (after the end, without sound, while paused
   or seeking, when the sound is not ready in a call's work: silence handed
   out before the end does not move the clock). *soundBytes (if not null)
   gets how many are the video's sound. Answers 0, or INVALID_ARGUMENT for a
   null buffer or negative size; with a null object the buffer is zeros.
   Audio thread, or main thread. */
REELKIT_API int ReelkitPlayback_ReadAudio(ReelkitPlayback* playback, void* buffer, int bytes, int* soundBytes);
/* ReelkitPlayback_ReadAudio in the shape of SDL_AudioCallback, with the
   object as userdata. Audio thread. */
REELKIT_API void SDLCALL ReelkitPlayback_AudioCallback(void* playback, Uint8* stream, int len);
/* Advances playback to the clock; `now` is the caller's time (any monotonic
   microseconds, e.g. SDL_GetTicks64() * 1000), used only without sound.
   *newPicture (if not null) becomes SDL_TRUE when a new picture is due
   (ReelkitPlayback_GetPicture then gives it). After opening or a seek
   the target picture is due once its sound is heard. A call's work is bounded: far behind the
   clock, or in a long seek, pictures catch up over several calls. Answers
   0, or INVALID_ARGUMENT. Main thread. */
REELKIT_API int ReelkitPlayback_Update(ReelkitPlayback* playback, Sint64 now, SDL_bool* newPicture);
/* The frame number (from 0) of the picture Update made current; -1 before
   the first. Main thread. */
REELKIT_API int ReelkitPlayback_GetFrame(const ReelkitPlayback* playback);
/* Writes the current picture into the caller's pixels, `pitch` bytes from
   one row to the next (height rows of width pixels), in an SDL pixel
   format: SDL_PIXELFORMAT_INDEX8 (the palette indices; see GetPalette),
   RGB888, BGR888, ARGB8888, ABGR8888, RGBA8888, BGRA8888 or RGB565.
   Answers 0, UNSUPPORTED (format), INVALID_ARGUMENT (null, pitch too
   small) or NOT_READY (no picture yet). Main thread. */
REELKIT_API int ReelkitPlayback_GetPicture(ReelkitPlayback* playback, void* pixels, int pitch, Uint32 format);
/* Copies the current picture's palette: 768 bytes, red, green, blue for
   each of 256 entries. *changed (if not null) becomes SDL_TRUE if it differs
   from the palette the previous successful call copied (always on the
   first). Answers 0, INVALID_ARGUMENT or NOT_READY. Main thread. */
REELKIT_API int ReelkitPlayback_GetPalette(ReelkitPlayback* playback, Uint8* rgb, SDL_bool* changed);
/* Goes to the frame whose time holds `time` (clamped to the video).
   Answers 0, or INVALID_ARGUMENT. Main thread. See SeekFrame. */
REELKIT_API int ReelkitPlayback_Seek(ReelkitPlayback* playback, Sint64 time);
/* Goes to a frame (clamped to the video; a frame past the end of a cut
   stream goes to the first missing one). A frame already decoded ahead
   keeps the decoder where it stands; else it decodes forward from where
   the decoder stands, or from the start when the target lies behind,
   converting no picture on the way, within a call's work: what remains is
   done by the following Updates, while the picture on screen stays and the
   sound is silence that does not count. The target is due as soon as its
   sound is heard (at once without latency: with a latency given, once the
   sound handed out before the seek has played), and the sound that follows
   is its own. Answers 0, or INVALID_ARGUMENT. Main
   thread. */
REELKIT_API int ReelkitPlayback_SeekFrame(ReelkitPlayback* playback, int frame);
/* Where the clock stands in the video, from 0 to the duration (within the
   pass when looping). Main thread. */
REELKIT_API Sint64 ReelkitPlayback_GetPosition(const ReelkitPlayback* playback);
/* SDL_TRUE once the last picture's time has passed and its sound has been
   heard (never when looping). Main thread. */
REELKIT_API SDL_bool ReelkitPlayback_IsFinished(const ReelkitPlayback* playback);
/* Pictures skipped because a later one was already due, since opening.
   Main thread. */
REELKIT_API Sint64 ReelkitPlayback_GetSkippedFrames(const ReelkitPlayback* playback);

#ifdef __cplusplus
}
#endif

#endif
