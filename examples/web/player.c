/* SPDX-License-Identifier: Zlib */
/*
 * The page's player: every call into the playback object is here, behind
 * the few functions page.js calls (player_*). A video the user picked is
 * played on the canvas, at the pace of its sound, which SDL hands to the
 * browser's audio; the page's animation frames drive the pictures.
 *
 * Built without threads: SDL calls the sound callback on the page's own
 * thread, between animation frames, so nothing here needs a lock.
 */
#include <stdlib.h>

#include <SDL.h>
#include <emscripten.h>
#include <reelkit/playback.h>

static SDL_Window* window;
static SDL_AudioDeviceID device;
static SDL_AudioSpec have;
static ReelkitPlayback* video;
static int ended;
static int shown;
static double soundBytes; /* the video's own sound handed to the device */

/* Without a video the device gets zeros, silence in its float format. */
static void SDLCALL feed(void* userdata, Uint8* stream, int length)
{
    int sound = 0;
    (void)userdata;
    ReelkitPlayback_ReadAudio(video, stream, length, &sound);
    soundBytes += sound;
}

static void step(void)
{
    SDL_Event event;
    SDL_bool fresh = SDL_FALSE;
    while (SDL_PollEvent(&event)) {
    }
    if (video == NULL || ended) {
        return;
    }
    ReelkitPlayback_Update(video, (Sint64)SDL_GetTicks64() * 1000, &fresh);
    if (fresh) {
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (surface != NULL && SDL_LockSurface(surface) == 0) {
            ReelkitPlayback_GetPicture(video, surface->pixels, surface->pitch, surface->format->format);
            SDL_UnlockSurface(surface);
            SDL_UpdateWindowSurface(window);
            ++shown;
        }
    }
    if (ReelkitPlayback_IsFinished(video)) {
        ended = 1;
        EM_ASM({
            if (Module.onVideoEnded) {
                Module.onVideoEnded();
            }
        });
    }
}

static void stop(void)
{
    SDL_LockAudioDevice(device);
    ReelkitPlayback_Close(video);
    video = NULL;
    SDL_UnlockAudioDevice(device);
}

/* Plays the `size` bytes at `data`, which the player owns from here on (they
   are freed with the video). Answers 0, or -1: player_error then says why. */
EMSCRIPTEN_KEEPALIVE int player_open(unsigned char* data, int size)
{
    static unsigned char* file;
    ReelkitPlaybackOptions options;
    stop();
    free(file);
    file = data;
    ended = 0;
    shown = 0;
    soundBytes = 0;
    ReelkitPlayback_InitOptions(&options);
    if (device != 0) {
        ReelkitPlayback_SetAudioSpec(&options, &have);
    }
    SDL_LockAudioDevice(device);
    /* 1: the object closes the stream over the bytes (not the bytes). */
    video = ReelkitPlayback_Open(SDL_RWFromConstMem(data, size), 1, &options);
    SDL_UnlockAudioDevice(device);
    if (video == NULL) {
        return -1;
    }
    SDL_SetWindowSize(window, ReelkitPlayback_GetWidth(video), ReelkitPlayback_GetHeight(video));
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char* player_error(void) { return ReelkitPlayback_GetError(video); }
EMSCRIPTEN_KEEPALIVE int player_width(void) { return video ? ReelkitPlayback_GetWidth(video) : 0; }
EMSCRIPTEN_KEEPALIVE int player_height(void) { return video ? ReelkitPlayback_GetHeight(video) : 0; }
EMSCRIPTEN_KEEPALIVE int player_frame_count(void) { return video ? ReelkitPlayback_GetFrameCount(video) : 0; }
/* The frame on the canvas, -1 before the first. */
EMSCRIPTEN_KEEPALIVE int player_frame(void) { return video ? ReelkitPlayback_GetFrame(video) : -1; }
EMSCRIPTEN_KEEPALIVE int player_frames_shown(void) { return shown; }
EMSCRIPTEN_KEEPALIVE int player_has_sound(void) { return video ? ReelkitPlayback_HasSound(video) : 0; }
/* How much of the video's sound went to the browser's audio, in seconds. */
EMSCRIPTEN_KEEPALIVE double player_sound_seconds(void)
{
    const int frameBytes = have.channels * (SDL_AUDIO_BITSIZE(have.format) / 8);
    return device != 0 ? soundBytes / ((double)have.freq * frameBytes) : 0;
}
EMSCRIPTEN_KEEPALIVE double player_position(void) { return video ? ReelkitPlayback_GetPosition(video) / 1e6 : 0; }
EMSCRIPTEN_KEEPALIVE double player_duration(void) { return video ? ReelkitPlayback_GetDuration(video) / 1e6 : 0; }
EMSCRIPTEN_KEEPALIVE int player_ended(void) { return ended; }

int main(void)
{
    SDL_AudioSpec want;
    /* Keys typed into the page's own controls stay theirs. SDL's window is
       the element whose id is "canvas". */
    SDL_SetHint(SDL_HINT_EMSCRIPTEN_KEYBOARD_ELEMENT, "#canvas");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    window = SDL_CreateWindow("reelkit", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 200, 0);
    if (window == NULL) {
        return 1;
    }
    /* Whatever format the browser's audio has (32-bit float at its own
       rate, as a rule): the playback object converts to it. Without a
       device, videos play silently on the page's clock. */
    SDL_zero(want);
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 2048;
    want.callback = feed;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        device = SDL_OpenAudioDevice(NULL, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
        SDL_PauseAudioDevice(device, 0);
    }
    emscripten_set_main_loop(step, 0, 0);
    EM_ASM({
        if (Module.onPlayerReady) {
            Module.onPlayerReady();
        }
    });
    return 0;
}
