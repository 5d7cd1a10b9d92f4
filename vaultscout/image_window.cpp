// SPDX-License-Identifier: Zlib
// The picture window of the drop and info modes.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "vaultscout.h"

namespace {

const char archive_name[] = "UMBRDAT.MPQ";

// The window surface can be missing for a moment (e.g. while the window is
// being resized by someone else); skipping one draw is harmless because the
// next turn draws again.
void draw_picture(SDL_Window* window, SDL_Surface* picture)
{
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) return;
    SDL_UpperBlit(picture, nullptr, surface, nullptr);
    SDL_UpdateWindowSurface(window);
}

// The caller reads our standard output line by line, so a name holding a
// newline would reach it as two paths; such a drop is refused like any
// other wrong file.
bool is_archive(const char* name)
{
    if (name == nullptr || strchr(name, '\n') != nullptr) return false;
    const char* slash = strrchr(name, '/');
    const char* base = slash != nullptr ? slash + 1 : name;
    return strcasecmp(base, archive_name) == 0;
}

}  // namespace

int run_image_window(const char* picture_path, int mode, const char* title)
{
    // Decided before SDL starts, so that a machine without a session never
    // probes any video driver. An empty variable still counts as a session.
    if (getenv("DISPLAY") == nullptr && getenv("WAYLAND_DISPLAY") == nullptr) return 2;

    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 2;
    // When the display named is unusable, SDL starts anyway with a driver
    // that draws off screen: the user would wait for a window that never
    // appears. That is a video start-up failure for us.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) {
        SDL_Quit();
        return 2;
    }

    SDL_RWops* stream = SDL_RWFromFile(picture_path, "rb");
    SDL_Surface* picture = stream != nullptr ? SDL_LoadBMP_RW(stream, 1) : nullptr;
    if (picture == nullptr) {
        SDL_Quit();
        return 2;
    }

    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, picture->w, picture->h,
                                          SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        SDL_FreeSurface(picture);
        SDL_Quit();
        return 2;
    }

    // Drawn while hidden so that the window never appears empty.
    draw_picture(window, picture);
    SDL_ShowWindow(window);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);

    const bool drop_mode = mode == 0;
    int result = 1;
    bool stop = false;
    while (!stop) {
        SDL_Event event;
        // Everything pending is handled even after a stop, so that a
        // matching drop that arrives together with a close still counts.
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
            case SDL_QUIT: stop = true; break;
            case SDL_KEYDOWN: {
                SDL_Keycode key = event.key.keysym.sym;
                if (key == SDLK_ESCAPE) {
                    stop = true;
                } else if (!drop_mode && (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE)) {
                    stop = true;
                    result = 0;
                }
                break;
            }
            case SDL_MOUSEBUTTONUP:
                if (!drop_mode) {
                    stop = true;
                    result = 0;
                }
                break;
            case SDL_DROPFILE:
                if (drop_mode) {
                    if (is_archive(event.drop.file)) {
                        puts(event.drop.file);
                        stop = true;
                        result = 0;
                    } else {
                        SDL_FlashWindow(window, SDL_FLASH_BRIEFLY);
                    }
                }
                SDL_free(event.drop.file);
                break;
            default: break;
            }
        }
        draw_picture(window, picture);
        SDL_Delay(30);
    }

    SDL_DestroyWindow(window);
    SDL_FreeSurface(picture);
    SDL_Quit();
    return result;
}
