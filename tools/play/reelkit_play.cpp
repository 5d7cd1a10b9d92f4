// reelkit-play FILE.smk: plays a video in a window with its sound.
//
// Also the reference for driving the library as a game would: per frame,
// Smacker_GetNextFrame, then Smacker_DidPaletteChange / Smacker_GetPalette,
// Smacker_GetFrame, and Smacker_GetAudioData for the track being heard; the
// caller keeps the time and presents picture and sound itself.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <SDL.h>

#include "tool_support.h"

namespace {

const char* kTool = "reelkit-play";

void Usage() {
    std::fprintf(stderr,
                 "usage: %s FILE.smk [--scale N] [--track N] [--loop] [--paused]\n"
                 "keys: Space pause/resume, R rewind, Escape quit\n",
                 kTool);
}

struct Options {
    std::string path;
    unsigned long scale = 1;
    long track = -1;  // -1: the first track that has audio
    bool loop = false;
    bool startPaused = false;
};

class Player {
public:
    Player(reeltools::Video& video, const Options& options) : video_(video), options_(options) {}
    ~Player();
    // Answers the exit status.
    int Run();

private:
    bool OpenWindow();
    void OpenSound();
    void DecodeNextFrame();
    void Present();
    void Rewind(bool dropQueuedSound);
    void SetPaused(bool paused);

    reeltools::Video& video_;
    const Options& options_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Surface* indexed_ = nullptr;  // the decoder's picture with its palette
    SDL_Surface* rgb_ = nullptr;      // the same, converted for the texture
    std::vector<uint8_t> pixels_;
    SDL_AudioDeviceID sound_ = 0;
    int soundTrack_ = -1;
    std::vector<int16_t> soundChunk_;
    uint32_t shown_ = 0;  // number of the frame on screen
    bool paused_ = false;
    Uint64 deadline_ = 0;   // performance-counter time the next frame is due
    Uint64 remaining_ = 0;  // of the current frame's time, while paused
    Uint64 frameTicks_ = 0;
};

Player::~Player() {
    if (sound_ != 0) {
        SDL_CloseAudioDevice(sound_);
    }
    SDL_FreeSurface(rgb_);
    SDL_FreeSurface(indexed_);
    if (texture_ != nullptr) {
        SDL_DestroyTexture(texture_);
    }
    if (renderer_ != nullptr) {
        SDL_DestroyRenderer(renderer_);
    }
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
    }
}

bool Player::OpenWindow() {
    const int w = static_cast<int>(video_.width);
    const int h = static_cast<int>(video_.height);
    const int scale = static_cast<int>(options_.scale);
    const std::string title = std::string(kTool) + ": " + options_.path;
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w * scale, h * scale, 0);
    if (window_ == nullptr) {
        return false;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_ == nullptr) {
        return false;
    }
    // Integer scaling of pixel art: every source pixel becomes a square.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
    pixels_.assign(static_cast<size_t>(w) * h, 0);
    indexed_ = SDL_CreateRGBSurfaceWithFormatFrom(pixels_.data(), w, h, 8, w, SDL_PIXELFORMAT_INDEX8);
    rgb_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
    if (texture_ == nullptr || indexed_ == nullptr || rgb_ == nullptr) {
        return false;
    }
    // The decoder's palette is all black until a palette chunk arrives.
    std::vector<SDL_Color> black(256, SDL_Color{0, 0, 0, 255});
    SDL_SetPaletteColors(indexed_->format->palette, black.data(), 0, 256);
    return true;
}

void Player::OpenSound() {
    soundTrack_ = options_.track >= 0 ? static_cast<int>(options_.track) : video_.firstAudibleTrack();
    if (soundTrack_ < 0) {
        return;
    }
    const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(video_.handle, static_cast<uint32_t>(soundTrack_));
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reeltools::Complain(kTool, std::string("playing without sound: ") + SDL_GetError());
        soundTrack_ = -1;
        return;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(details.sampleRate);
    wanted.format = details.bitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
    wanted.channels = static_cast<Uint8>(details.channelCount);
    wanted.samples = 1024;
    wanted.callback = nullptr;  // fed with SDL_QueueAudio
    // Without an "obtained" format SDL converts to the device's format itself.
    sound_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (sound_ == 0) {
        reeltools::Complain(kTool, std::string("playing without sound: ") + SDL_GetError());
        soundTrack_ = -1;
        return;
    }
    soundChunk_.resize((details.bufferSize + 1) / 2);
}

void Player::DecodeNextFrame() {
    shown_ = Smacker_GetNextFrame(video_.handle);
    if (Smacker_DidPaletteChange(video_.handle)) {
        uint8_t palette[768];
        Smacker_GetPalette(video_.handle, palette);
        SDL_Color colors[256];
        for (int i = 0; i < 256; ++i) {
            colors[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255};
        }
        SDL_SetPaletteColors(indexed_->format->palette, colors, 0, 256);
    }
    Smacker_GetFrame(video_.handle, pixels_.data());
    if (sound_ != 0 && !soundChunk_.empty()) {
        const uint32_t capacity = static_cast<uint32_t>(soundChunk_.size() * 2);
        const uint32_t bytes =
            std::min(Smacker_GetAudioData(video_.handle, static_cast<uint32_t>(soundTrack_), soundChunk_.data()), capacity);
        if (bytes > 0) {
            SDL_QueueAudio(sound_, soundChunk_.data(), bytes);
        }
    }
    Present();
}

void Player::Present() {
    SDL_BlitSurface(indexed_, nullptr, rgb_, nullptr);
    SDL_UpdateTexture(texture_, nullptr, rgb_->pixels, rgb_->pitch);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

// The rewind keeps the picture and palette of the last frame; frame 0 of a
// well-made video covers both entirely.
void Player::Rewind(bool dropQueuedSound) {
    Smacker_Rewind(video_.handle);
    if (dropQueuedSound && sound_ != 0) {
        SDL_ClearQueuedAudio(sound_);
    }
    DecodeNextFrame();
}

void Player::SetPaused(bool paused) {
    if (paused == paused_) {
        return;
    }
    paused_ = paused;
    const Uint64 now = SDL_GetPerformanceCounter();
    if (paused) {
        remaining_ = deadline_ > now ? deadline_ - now : 0;
    } else {
        deadline_ = now + remaining_;
    }
    if (sound_ != 0) {
        SDL_PauseAudioDevice(sound_, paused ? 1 : 0);
    }
}

int Player::Run() {
    if (!OpenWindow()) {
        reeltools::Complain(kTool, std::string("cannot open a window: ") + SDL_GetError());
        return 2;
    }
    OpenSound();
    const uint32_t fps = video_.framesPerSecond == 0 ? 10 : video_.framesPerSecond;  // rate 0: a sane default
    frameTicks_ = SDL_GetPerformanceFrequency() / fps;
    DecodeNextFrame();
    deadline_ = SDL_GetPerformanceCounter() + frameTicks_;
    if (options_.startPaused) {
        SetPaused(true);
    } else if (sound_ != 0) {
        SDL_PauseAudioDevice(sound_, 0);  // devices open paused
    }
    bool ending = false;  // the last frame's time is over; the sound plays out
    for (;;) {
        const Uint64 now = SDL_GetPerformanceCounter();
        int waitMs = 100;
        if (!paused_ && !ending) {
            waitMs = deadline_ > now ? static_cast<int>((deadline_ - now) * 1000 / SDL_GetPerformanceFrequency()) : 0;
        } else if (ending) {
            waitMs = 10;
        }
        SDL_Event event;
        bool got = SDL_WaitEventTimeout(&event, std::max(waitMs, 1)) != 0;
        while (got) {
            if (event.type == SDL_QUIT) {
                return 0;
            }
            if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
                switch (event.key.keysym.sym) {
                    case SDLK_ESCAPE:
                        return 0;
                    case SDLK_SPACE:
                        SetPaused(!paused_);
                        break;
                    case SDLK_r:
                        ending = false;
                        Rewind(true);
                        deadline_ = SDL_GetPerformanceCounter() + frameTicks_;
                        remaining_ = frameTicks_;
                        break;
                    default:
                        break;
                }
            } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                Present();
            }
            got = SDL_PollEvent(&event) != 0;
        }
        if (paused_) {
            continue;
        }
        if (ending) {
            if (sound_ == 0 || SDL_GetQueuedAudioSize(sound_) == 0) {
                return 0;
            }
            continue;
        }
        if (SDL_GetPerformanceCounter() < deadline_) {
            continue;
        }
        if (shown_ + 1 < video_.frames) {
            DecodeNextFrame();
        } else if (options_.loop) {
            Rewind(false);
        } else {
            ending = true;
            continue;
        }
        // A late frame moves the schedule rather than rushing the ones after it.
        deadline_ = std::max(deadline_ + frameTicks_, SDL_GetPerformanceCounter());
    }
}

bool ParseArguments(int argc, char** argv, Options& options, int& status) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        unsigned long value = 0;
        if (arg == "--scale" && hasValue) {
            if (!reeltools::ParseNumber(argv[++i], 1, 16, options.scale)) {
                reeltools::Complain(kTool, std::string("--scale wants a whole number from 1 to 16, not ") + argv[i]);
                status = 2;
                return false;
            }
        } else if (arg == "--track" && hasValue) {
            if (!reeltools::ParseNumber(argv[++i], 0, reeltools::kTrackCount - 1, value)) {
                reeltools::Complain(kTool, std::string("--track wants a track number from 0 to 6, not ") + argv[i]);
                status = 2;
                return false;
            }
            options.track = static_cast<long>(value);
        } else if (arg == "--loop") {
            options.loop = true;
        } else if (arg == "--paused") {
            options.startPaused = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage();
            status = 0;
            return false;
        } else if ((!arg.empty() && arg[0] == '-') || !options.path.empty()) {
            reeltools::Complain(kTool, "unexpected argument: " + arg);
            Usage();
            status = 2;
            return false;
        } else {
            options.path = arg;
        }
    }
    if (options.path.empty()) {
        Usage();
        status = 2;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = 0;
    if (!ParseArguments(argc, argv, options, status)) {
        return status;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0') &&
        (driver == nullptr || *driver == '\0')) {
        reeltools::Complain(kTool,
                            "no display to play on (DISPLAY and WAYLAND_DISPLAY are unset); "
                            "reelkit-info and reelkit-dump work without one");
        return 2;
    }
    std::string error;
    std::unique_ptr<reeltools::Video> video = reeltools::Video::Open(options.path, error);
    if (!video) {
        reeltools::Complain(kTool, options.path + ": " + error);
        return 1;
    }
    if (video->frames == 0 || video->width == 0 || video->height == 0) {
        reeltools::Complain(kTool, options.path + ": the video has no picture to show");
        return 1;
    }
    if (options.track >= 0) {
        const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(video->handle, static_cast<uint32_t>(options.track));
        if (details.bufferSize == 0) {
            reeltools::Complain(kTool, "track " + std::to_string(options.track) + " has no audio");
            return 2;
        }
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        reeltools::Complain(kTool, std::string("cannot open the display: ") + SDL_GetError());
        return 2;
    }
    {
        Player player(*video, options);
        status = player.Run();
    }
    video.reset();
    SDL_Quit();
    return status;
}
