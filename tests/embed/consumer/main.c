/* SPDX-License-Identifier: Zlib */
/* A game written in C that carries reelkit's source in its own tree. It
   plays a video made in memory (an 8x4 picture, one frame of 100 ms whose
   palette chunk turns entry 0 red) through the playback object, without
   sound, and checks the picture it is handed and that the video ends. */
#include <stdio.h>
#include <string.h>

#include <reelkit/playback.h>

static void PutWord(unsigned char* file, size_t offset, Uint32 value)
{
    for (int i = 0; i < 4; i++) {
        file[offset + i] = (unsigned char)(value >> (8 * i));
    }
}

int main(void)
{
    /* The header (no trees: each decodes to 0 without reading bits), one
       frame index entry (packet size 12, flags: palette chunk), then the
       packet: a palette chunk of 8 bytes and a video region of 4. */
    static const unsigned char index[] = {12, 0, 0, 0, 0x01};
    /* Entry 0 becomes full red; two skip runs cover the other 255. */
    static const unsigned char palette[] = {2, 0x3F, 0x00, 0x00, 0xFF, 0xFE, 0, 0};
    unsigned char file[104 + sizeof index + sizeof palette + 4];
    memset(file, 0, sizeof file);
    memcpy(file, "SMK2", 4);
    PutWord(file, 4, 8);    /* width */
    PutWord(file, 8, 4);    /* height */
    PutWord(file, 12, 1);   /* frames */
    PutWord(file, 16, 100); /* 100 ms per frame */
    memcpy(file + 104, index, sizeof index);
    memcpy(file + 104 + sizeof index, palette, sizeof palette);

    ReelkitPlayback* playback = ReelkitPlayback_Open(SDL_RWFromConstMem(file, (int)sizeof file), 1, NULL);
    if (playback == NULL) {
        fprintf(stderr, "consumer: %s\n", ReelkitPlayback_GetError(NULL));
        return 1;
    }
    const int width = ReelkitPlayback_GetWidth(playback);
    const int height = ReelkitPlayback_GetHeight(playback);
    SDL_bool due = SDL_FALSE;
    const int updated = ReelkitPlayback_Update(playback, 0, &due);
    Uint32 pixels[8 * 4];
    memset(pixels, 0, sizeof pixels);
    const int converted = ReelkitPlayback_GetPicture(playback, pixels, 8 * 4, SDL_PIXELFORMAT_ARGB8888);
    int red = 0;
    for (int i = 0; i < 8 * 4; i++) {
        red += (pixels[i] & 0xFFFFFF) == 0xFF0000;
    }
    ReelkitPlayback_Update(playback, 100000, NULL);
    const SDL_bool finished = ReelkitPlayback_IsFinished(playback);
    ReelkitPlayback_Close(playback);

    printf("%dx%d updated=%d due=%d converted=%d red=%d finished=%d\n", width, height, updated, due, converted, red,
           finished);
    return width == 8 && height == 4 && updated == 0 && due && converted == 0 && red == 8 * 4 && finished ? 0 : 1;
}
