/* SPDX-License-Identifier: Zlib */
#ifndef REELKIT_PLAYBACK_H
#define REELKIT_PLAYBACK_H

/*
 * Playing a video as a game plays a cutscene: the picture on time, the sound
 * of every chosen track converted to the device's format and mixed, pictures
 * converted to the screen's pixel format. A C interface (C99 and any
 * foreign-function interface): an opaque object, plain integers and pointers.
 *
 * The clock. While sound plays, the sound handed out by
 * ReelkitPlayback_ReadAudio is the clock: a picture is due when the sound of
 * its time has been handed out, so picture and sound cannot drift apart,
 * whatever the rates. Without sound the caller's time passed to
 * ReelkitPlayback_Update is the clock. A picture whose successor is already
 * due when the clock is read is skipped; sound is never skipped.
 *
 * Threads. One object is used by one main thread and, at the same time, one
 * audio thread:
 *   - ReelkitPlayback_ReadAudio and ReelkitPlayback_AudioCallback may run on
 *     the audio thread (an SDL audio callback) while any other call except
 *     ReelkitPlayback_Close runs on the main thread; they may as well be
 *     called from the main thread (for SDL_QueueAudio). Close the audio
 *     device (or lock it) before ReelkitPlayback_Close.
 *   - Every other call is made by one thread at a time.
 *   - The facts fixed at opening (size, frame count and time, duration,
 *     tracks, ring frame, truncation) may be read from any thread.
 * Different objects share nothing: two videos may play on two threads.
 *
 * Time is in microseconds throughout.
 */

#include <stdint.h>

#include <SDL_audio.h>
#include <SDL_pixels.h>
#include <SDL_rwops.h>

#include <reelkit/export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ReelkitPlayback ReelkitPlayback;

/* All zero is a valid choice: no sound, every track, no loop. */
typedef struct ReelkitPlaybackOptions {
    /* The sound device's format, as SDL_OpenAudioDevice obtained it. A rate
       of 0 plays without sound (the caller's time is then the clock). */
    int audioRate;
    SDL_AudioFormat audioFormat; /* AUDIO_U8, AUDIO_S16SYS, AUDIO_S32SYS, AUDIO_F32SYS, ... */
    int audioChannels;           /* 1 to 8 */
    /* Bit k hears track k. 0: every track that carries sound. */
    unsigned int tracks;
    /* Nonzero: after the last frame the video starts over, without a gap. */
    int loop;
} ReelkitPlaybackOptions;

typedef struct ReelkitPlaybackTrack {
    int sampleRate;   /* 0: the file describes no such track */
    int channels;     /* 1 or 2 */
    int bits;         /* 8 (unsigned samples) or 16 (signed, least significant byte first) */
    int carriesSound; /* 1 when the track has sound to play (a chunk in frame 0) */
    int heard;        /* 1 when this object mixes it into the sound it hands out */
} ReelkitPlaybackTrack;

/* Opens a video from a stream, which belongs to the object from here on
   (closed also when opening fails; a null stream is not closed). options may
   be null (all zero). Answers null on failure: ReelkitPlayback_GetError(NULL)
   then says why. */
REELKIT_API ReelkitPlayback* ReelkitPlayback_Open(SDL_RWops* rwops, const ReelkitPlaybackOptions* options);
/* Releases everything and closes the stream; null is ignored. */
REELKIT_API void ReelkitPlayback_Close(ReelkitPlayback* playback);
/* Why the latest failing call on this object failed ("" if none). With null:
   why the latest ReelkitPlayback_Open on the calling thread failed. The text
   stays valid until the next call on the object (or the next open). */
REELKIT_API const char* ReelkitPlayback_GetError(const ReelkitPlayback* playback);

/* --- Facts fixed at opening --- */

REELKIT_API int ReelkitPlayback_GetWidth(const ReelkitPlayback* playback);
REELKIT_API int ReelkitPlayback_GetHeight(const ReelkitPlayback* playback);
/* Frames shown in one pass, the ring frame not counted. */
REELKIT_API int ReelkitPlayback_GetFrameCount(const ReelkitPlayback* playback);
/* The exact time of one frame (the frame-rate code's, not a whole rate). */
REELKIT_API int64_t ReelkitPlayback_GetFrameDuration(const ReelkitPlayback* playback);
/* Frame count times frame time. */
REELKIT_API int64_t ReelkitPlayback_GetDuration(const ReelkitPlayback* playback);
/* 1 when the file has a ring frame (the extra packet that leads back to
   frame 0 for looping). */
REELKIT_API int ReelkitPlayback_HasRingFrame(const ReelkitPlayback* playback);
/* -1 for a whole file; else the first frame whose packet lies past the end
   of the stream (from there on pictures decode as a fixed picture and the
   sound as silence). The ring frame counts as frame GetFrameCount. */
REELKIT_API int ReelkitPlayback_GetFirstMissingFrame(const ReelkitPlayback* playback);
/* One more than the highest-numbered track the file describes, 0 for none.
   Tracks are numbered 0 to 6; one below the count that the file does not
   describe has a sampleRate of 0. */
REELKIT_API int ReelkitPlayback_GetTrackCount(const ReelkitPlayback* playback);
/* Describes track 0 to 6; answers 0 and zeros out for any other number,
   else 1 (also for a track the file does not describe: sampleRate 0). */
REELKIT_API int ReelkitPlayback_GetTrack(const ReelkitPlayback* playback, int track, ReelkitPlaybackTrack* out);
/* 1 when sound plays: a device format was given and a heard track carries
   sound. Then the sound handed out is the clock. */
REELKIT_API int ReelkitPlayback_HasSound(const ReelkitPlayback* playback);

/* --- Playing --- */

/* Fills exactly `bytes` bytes (whole sample frames of the device format)
   with the next sound for the device, every heard track converted and mixed
   with saturation; answers how many of them are the video's sound, the rest
   being silence (at the end, without sound, or when the sound is not ready:
   a call decodes 16 frames at most, and silence handed out before the end
   does not move the clock). Never fails. */
REELKIT_API int ReelkitPlayback_ReadAudio(ReelkitPlayback* playback, void* buffer, int bytes);
/* ReelkitPlayback_ReadAudio in the shape of SDL_AudioCallback, with the
   object as userdata. */
REELKIT_API void SDLCALL ReelkitPlayback_AudioCallback(void* playback, Uint8* stream, int len);
/* Advances playback to the clock; `now` is the caller's time (any monotonic
   microseconds, e.g. SDL_GetTicks64() * 1000), used only without sound.
   Answers 1 when a new picture is due (ReelkitPlayback_GetPicture then gives
   it), else 0. Right after opening or seeking the first picture is due. A
   call decodes 16 frames at most: far behind the clock, pictures catch up
   over several calls. */
REELKIT_API int ReelkitPlayback_Update(ReelkitPlayback* playback, int64_t now);
/* The frame number (from 0) of the picture Update made current; -1 before
   the first. */
REELKIT_API int ReelkitPlayback_GetFrame(const ReelkitPlayback* playback);
/* Writes the current picture into the caller's pixels, `pitch` bytes from
   one row to the next, in an SDL pixel format: SDL_PIXELFORMAT_INDEX8 (the
   palette indices; see GetPalette), RGB888, BGR888, ARGB8888, ABGR8888,
   RGBA8888, BGRA8888 or RGB565. Answers 0, or -1 (unknown format, null
   pixels, pitch too small, no picture yet). */
REELKIT_API int ReelkitPlayback_GetPicture(ReelkitPlayback* playback, void* pixels, int pitch, Uint32 format);
/* Copies the current picture's palette: 768 bytes, red, green, blue for
   each of 256 entries. Answers 1 if it differs from the palette the
   previous call copied (always 1 on the first call), else 0. */
REELKIT_API int ReelkitPlayback_GetPalette(ReelkitPlayback* playback, unsigned char* rgb);
/* Goes to the frame whose time holds `time` (clamped to the video): decodes
   forward from where the decoder stands, or from the start when the target
   lies behind it, converting no picture on the way. The target is due at
   once; the sound that follows is the target's own. Answers 0, or -1. */
REELKIT_API int ReelkitPlayback_Seek(ReelkitPlayback* playback, int64_t time);
/* Where the clock stands in the video, from 0 to the duration (within the
   pass when looping). */
REELKIT_API int64_t ReelkitPlayback_GetPosition(const ReelkitPlayback* playback);
/* 1 once the last picture's time has passed and its sound has been handed
   out (never when looping), else 0. */
REELKIT_API int ReelkitPlayback_IsFinished(const ReelkitPlayback* playback);
/* Pictures skipped because a later one was already due, since opening. */
REELKIT_API int64_t ReelkitPlayback_GetSkippedFrames(const ReelkitPlayback* playback);

#ifdef __cplusplus
}
#endif

#endif
