/* SPDX-License-Identifier: Zlib */
/*
 * cutscene FILE.smk: plays a video in a window with its sound in sync, every
 * track mixed; any key or closing the window skips the rest.
 *
 * The sound device is opened first, so that the video's sound is converted
 * to the format the device really has; the device's callback takes the
 * sound from the playback object, and the sound it has taken is the clock
 * the pictures follow.
 */
#include <stdio.h>

#include <SDL.h>
#include <reelkit/playback.h>

/* The device is opened before the video: the callback finds the video
   through this pointer once it exists. */
static void SDLCALL feed(void* userdata, Uint8* stream, int length)
{
    ReelkitPlayback_ReadAudio(*(ReelkitPlayback**)userdata, stream, length, NULL);
}

int main(int argc, char** argv)
{
    ReelkitPlayback* video = NULL;
    ReelkitPlaybackOptions options;
    SDL_AudioSpec want, have;
    SDL_AudioDeviceID device = 0;
    SDL_Window* window = NULL;
    SDL_Renderer* renderer = NULL;
    SDL_Texture* texture = NULL;
    int width, height, shown = 0, skipped = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: cutscene FILE.smk\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "cutscene: %s\n", SDL_GetError());
        return 1;
    }
    ReelkitPlayback_InitOptions(&options);
    SDL_zero(want);
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = feed;
    want.userdata = &video;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        device = SDL_OpenAudioDevice(NULL, 0, &want, &have,
                                     SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    }
    /* Without a device the video plays silently, on SDL's clock. */
    if (device != 0) {
        ReelkitPlayback_SetAudioSpec(&options, &have);
    }

    /* 1: the object closes the file. */
    video = ReelkitPlayback_Open(SDL_RWFromFile(argv[1], "rb"), 1, &options);
    if (video == NULL) {
        fprintf(stderr, "cutscene: %s: %s\n", argv[1], SDL_GetError());
        SDL_Quit();
        return 1;
    }
    width = ReelkitPlayback_GetWidth(video);
    height = ReelkitPlayback_GetHeight(video);
    window = SDL_CreateWindow("cutscene", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * 2, height * 2, 0);
    renderer = window ? SDL_CreateRenderer(window, -1, 0) : NULL;
    texture = renderer
                  ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height)
                  : NULL;
    if (texture == NULL) {
        fprintf(stderr, "cutscene: %s\n", SDL_GetError());
        ReelkitPlayback_Close(video);
        SDL_Quit();
        return 1;
    }

    SDL_PauseAudioDevice(device, 0);
    while (!ReelkitPlayback_IsFinished(video)) {
        SDL_bool fresh = SDL_FALSE;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_KEYDOWN || event.type == SDL_QUIT) {
                skipped = 1;
            }
        }
        if (skipped) {
            break;
        }
        ReelkitPlayback_Update(video, (Sint64)SDL_GetTicks64() * 1000, &fresh);
        if (fresh) {
            void* pixels;
            int pitch;
            if (SDL_LockTexture(texture, NULL, &pixels, &pitch) == 0) {
                ReelkitPlayback_GetPicture(video, pixels, pitch, SDL_PIXELFORMAT_ARGB8888);
                SDL_UnlockTexture(texture);
            }
            SDL_RenderCopy(renderer, texture, NULL, NULL);
            SDL_RenderPresent(renderer);
            ++shown;
        }
        SDL_Delay(1);
    }

    /* The callback uses the video: the device goes first. */
    SDL_CloseAudioDevice(device);
    printf("cutscene: %s after %d of %d frames shown (%d late ones skipped), at %.3f of %.3f s\n",
           skipped ? "skipped" : "ended", shown, ReelkitPlayback_GetFrameCount(video),
           (int)ReelkitPlayback_GetSkippedFrames(video), ReelkitPlayback_GetPosition(video) / 1e6,
           ReelkitPlayback_GetDuration(video) / 1e6);
    ReelkitPlayback_Close(video);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
