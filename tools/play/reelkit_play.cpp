// SPDX-License-Identifier: Zlib
// reelkit-play FILE.smk: plays a video in a window with its sound.
//
// Also the reference for driving the library as a game would: per frame,
// Smacker_GetNextFrame, then Smacker_DidPaletteChange / Smacker_GetPalette,
// Smacker_GetFrame, and Smacker_GetAudioData for the track being heard; the
// caller keeps the time (Smacker_GetFrameDuration) and presents picture and
// sound itself.
//
// Pictures are decoded a little ahead of the screen so that several frames
// of sound are always queued; while a track plays, the sound that has
// actually reached the device is the clock the pictures follow, so neither
// drifts from the other. Without sound the wall clock paces the frames.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include <SDL.h>

#include "tool_support.h"

namespace {

const char* kTool = "reelkit-play";

// How much sound is kept queued ahead of the device, and the fewest frames
// decoded ahead whatever their length.
constexpr int64_t kSoundLeadUs = 500000;
constexpr size_t kMinLeadFrames = 4;
constexpr size_t kMaxLeadFrames = 64;
// Pictures decoded ahead may take this much memory at most.
constexpr uint64_t kMaxLeadBytes = 64u << 20;
// The longest the clock waits for a device to start taking sound.
constexpr int64_t kStartWaitUs = 1000000;

void Usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: %s FILE.smk [--scale N] [--track N] [--loop] [--paused]\n"
                 "       %s --help | --version\n"
                 "keys: Space pause/resume, Left/Right one frame back/forward (pausing first),\n"
                 "      Page Up/Page Down or Shift+Left/Right 10 seconds back/forward, R rewind,\n"
                 "      F fullscreen on/off, Escape or Q quit\n"
                 "Set REELKIT_PLAY_STATS=1 for a line of playback statistics on standard error at the end.\n",
                 kTool, kTool);
}

struct Options {
    std::string path;
    unsigned long scale = 1;
    long track = -1;  // -1: the first track that has audio
    bool loop = false;
    bool startPaused = false;
};

int64_t NowUs()
{
    const Uint64 counter = SDL_GetPerformanceCounter();
    const Uint64 frequency = SDL_GetPerformanceFrequency();
    return static_cast<int64_t>(counter / frequency * 1000000 + counter % frequency * 1000000 / frequency);
}

// A decoded frame waiting for its time.
struct Picture {
    uint64_t sequence = 0;  // position in playback order: grows across loops
    uint32_t number = 0;    // frame number in the video
    std::vector<uint8_t> pixels;
    uint8_t palette[768] = {};
};

// Where one frame's sound lies in the stream of bytes handed to the device.
struct SoundSpan {
    uint64_t sequence = 0;
    uint64_t start = 0;  // counted over everything ever queued
    uint64_t bytes = 0;
};

// The bytes waiting for the device, shared with SDL's audio thread: every
// access outside the callback holds SDL_LockAudioDevice.
struct SoundQueue {
    std::vector<uint8_t> data;
    size_t read = 0;
    uint64_t queued = 0;    // bytes ever appended
    uint64_t consumed = 0;  // bytes ever handed to the device
    uint8_t silence = 0;
    bool moreToCome = true;  // false once the last frame's sound is queued
    // The latest callback: when it ran, where it started, how much it took.
    int64_t callbackUs = 0;
    uint64_t callbackStart = 0;
    uint64_t callbackBytes = 0;
    // Statistics of steady playback (moreToCome set).
    uint64_t underruns = 0;
    uint64_t silentBytes = 0;
    uint64_t leastQueued = std::numeric_limits<uint64_t>::max();

    size_t available() const { return data.size() - read; }

    void Append(const uint8_t* bytes, size_t count)
    {
        if (read > 0 && read >= data.size() / 2) {
            data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(read));
            read = 0;
        }
        data.insert(data.end(), bytes, bytes + count);
        queued += count;
    }

    void Clear()
    {
        data.clear();
        read = 0;
        consumed = queued;
        callbackBytes = 0;
    }

    static void SDLCALL Callback(void* userdata, Uint8* stream, int length)
    {
        SoundQueue& q = *static_cast<SoundQueue*>(userdata);
        const size_t wanted = static_cast<size_t>(length);
        const size_t copied = std::min(wanted, q.available());
        std::memcpy(stream, q.data.data() + q.read, copied);
        std::memset(stream + copied, q.silence, wanted - copied);
        q.read += copied;
        q.callbackUs = NowUs();
        q.callbackStart = q.consumed;
        q.callbackBytes = copied;
        q.consumed += copied;
        if (q.moreToCome) {
            if (copied < wanted) {
                ++q.underruns;
                q.silentBytes += wanted - copied;
            }
            q.leastQueued = std::min<uint64_t>(q.leastQueued, q.available());
        }
    }
};

class Player {
public:
    Player(reelkit::tools::Video& video, const Options& options) : video_(video), options_(options) {}
    ~Player();
    // Answers the exit status.
    int Run();
    void PrintStatistics();

private:
    bool OpenWindow();
    void OpenSound();
    void DecodeAhead();
    void DecodeInto(Picture& picture);
    void SkipFrame();
    void Show(Picture picture);
    void Present();
    void SeekTo(uint32_t target);
    void SetPaused(bool paused);
    void Step(int64_t frames);
    void ToggleFullscreen();
    void UpdateTitle();
    int64_t ClockUs();
    int64_t MediaUsOfByte(uint64_t byte) const;
    void ResumeSound();

    reelkit::tools::Video& video_;
    const Options& options_;
    int64_t frameUs_ = 100000;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Surface* indexed_ = nullptr;  // the picture on screen with its palette
    SDL_Surface* rgb_ = nullptr;      // the same, converted for the texture
    std::vector<uint8_t> scratch_;    // pixels of frames decoded only to reach a seek's target

    // Decoding: the decoder's next frame, the palette as of the last decoded
    // frame, the next playback position to hand out, and what waits.
    uint32_t nextDecode_ = 0;
    uint8_t palette_[768] = {};
    uint64_t nextSequence_ = 0;
    bool decodedAll_ = false;
    std::deque<Picture> ahead_;
    size_t lead_ = kMinLeadFrames;

    Picture shown_;
    bool paused_ = false;
    std::string name_;  // the file's name for the title

    // Sound.
    SDL_AudioDeviceID sound_ = 0;
    int soundTrack_ = -1;
    uint64_t bytesPerSecond_ = 0;
    std::vector<int16_t> soundChunk_;
    SoundQueue queue_;
    std::deque<SoundSpan> spans_;

    // The clock: media time `anchorMediaUs_` at wall time `anchorWallUs_`;
    // it never runs backwards between seeks.
    int64_t anchorMediaUs_ = 0;
    int64_t anchorWallUs_ = 0;
    int64_t lastClockUs_ = 0;
    // Since a start, seek or resume the clock waits (a little while at most)
    // for the device to take sound, so that time spent starting up does not
    // count as played; -1 when not waiting.
    int64_t waitingForSoundUs_ = -1;

    // Statistics.
    uint64_t framesShown_ = 0;
    uint64_t framesLate_ = 0;
};

Player::~Player()
{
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

bool Player::OpenWindow()
{
    const int w = static_cast<int>(video_.width);
    const int h = static_cast<int>(video_.height);
    const int scale = static_cast<int>(options_.scale);
    window_ = SDL_CreateWindow(kTool, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w * scale, h * scale,
                               SDL_WINDOW_RESIZABLE);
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
    indexed_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8);
    rgb_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
    return texture_ != nullptr && indexed_ != nullptr && rgb_ != nullptr;
}

void Player::OpenSound()
{
    soundTrack_ = options_.track >= 0 ? static_cast<int>(options_.track) : video_.FirstAudibleTrack();
    if (soundTrack_ < 0) {
        return;
    }
    const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(video_.handle, static_cast<uint32_t>(soundTrack_));
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reelkit::tools::Complain(kTool, std::string("playing without sound: ") + SDL_GetError());
        soundTrack_ = -1;
        return;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(details.sampleRate);
    wanted.format = details.bitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
    wanted.channels = static_cast<Uint8>(details.channelCount);
    wanted.samples = 1024;
    wanted.callback = SoundQueue::Callback;
    wanted.userdata = &queue_;
    queue_.silence = details.bitsPerSample == 16 ? 0 : 0x80;
    // Without an "obtained" format SDL converts to the device's format itself.
    sound_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (sound_ == 0) {
        reelkit::tools::Complain(kTool, std::string("playing without sound: ") + SDL_GetError());
        soundTrack_ = -1;
        return;
    }
    bytesPerSecond_ = uint64_t(details.sampleRate) * details.channelCount * (details.bitsPerSample / 8);
    soundChunk_.resize((details.bufferSize + 1) / 2);
}

void Player::DecodeInto(Picture& picture)
{
    picture.number = Smacker_GetNextFrame(video_.handle);
    ++nextDecode_;
    if (Smacker_DidPaletteChange(video_.handle)) {
        Smacker_GetPalette(video_.handle, palette_);
    }
    std::memcpy(picture.palette, palette_, sizeof palette_);
    picture.pixels.resize(static_cast<size_t>(video_.width) * video_.height);
    Smacker_GetFrame(video_.handle, picture.pixels.data());
    picture.sequence = nextSequence_++;
    if (sound_ == 0 || soundChunk_.empty()) {
        return;
    }
    const uint32_t capacity = static_cast<uint32_t>(soundChunk_.size() * 2);
    const uint32_t bytes =
        std::min(Smacker_GetAudioData(video_.handle, static_cast<uint32_t>(soundTrack_), soundChunk_.data()), capacity);
    SDL_LockAudioDevice(sound_);
    spans_.push_back({picture.sequence, queue_.queued, bytes});
    queue_.Append(reinterpret_cast<const uint8_t*>(soundChunk_.data()), bytes);
    SDL_UnlockAudioDevice(sound_);
}

// Decodes a frame that is never shown: the palette must still follow it.
void Player::SkipFrame()
{
    Smacker_GetNextFrame(video_.handle);
    ++nextDecode_;
    if (Smacker_DidPaletteChange(video_.handle)) {
        Smacker_GetPalette(video_.handle, palette_);
    }
}

void Player::DecodeAhead()
{
    while (ahead_.size() < lead_ && !decodedAll_) {
        if (nextDecode_ >= video_.frames) {
            if (!options_.loop) {
                decodedAll_ = true;
                if (sound_ != 0) {
                    SDL_LockAudioDevice(sound_);
                    queue_.moreToCome = false;
                    SDL_UnlockAudioDevice(sound_);
                }
                break;
            }
            // The ring frame is never shown; frame 0 is complete in itself.
            Smacker_Rewind(video_.handle);
            nextDecode_ = 0;
        }
        ahead_.emplace_back();
        DecodeInto(ahead_.back());
    }
}

void Player::Show(Picture picture)
{
    shown_ = std::move(picture);
    ++framesShown_;
    Present();
    UpdateTitle();
}

// Frames count from 0, as reelkit-dump and reelkit-info --frames number them.
void Player::UpdateTitle()
{
    char text[160];
    std::snprintf(text, sizeof text, " - frame %u of %u - %.3f s of %.3f s%s", shown_.number, video_.frames,
                  static_cast<double>(reelkit::tools::FrameStartUs(shown_.number, frameUs_)) / 1e6,
                  video_.durationSeconds(), paused_ ? " (paused)" : "");
    SDL_SetWindowTitle(window_, (name_ + text).c_str());
}

void Player::ToggleFullscreen()
{
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    Present();
}

// Moves by whole frames from the one on screen, within the video.
void Player::Step(int64_t frames)
{
    const int64_t last = static_cast<int64_t>(video_.frames) - 1;
    const int64_t target = std::clamp<int64_t>(static_cast<int64_t>(shown_.number) + frames, 0, last);
    SeekTo(static_cast<uint32_t>(target));
}

void Player::Present()
{
    if (shown_.pixels.empty()) {
        return;
    }
    SDL_Color colors[256];
    for (int i = 0; i < 256; ++i) {
        colors[i] = {shown_.palette[3 * i], shown_.palette[3 * i + 1], shown_.palette[3 * i + 2], 255};
    }
    SDL_SetPaletteColors(indexed_->format->palette, colors, 0, 256);
    SDL_LockSurface(indexed_);
    for (uint32_t y = 0; y < video_.height; ++y) {
        std::memcpy(static_cast<uint8_t*>(indexed_->pixels) + size_t(y) * indexed_->pitch,
                    shown_.pixels.data() + size_t(y) * video_.width, video_.width);
    }
    SDL_UnlockSurface(indexed_);
    SDL_BlitSurface(indexed_, nullptr, rgb_, nullptr);
    SDL_UpdateTexture(texture_, nullptr, rgb_->pixels, rgb_->pitch);
    // The largest whole multiple of the picture that fits, centred on black.
    int outW = 0;
    int outH = 0;
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    const int w = static_cast<int>(video_.width);
    const int h = static_cast<int>(video_.height);
    const int scale = std::max(1, std::min(outW / w, outH / h));
    const SDL_Rect target{(outW - w * scale) / 2, (outH - h * scale) / 2, w * scale, h * scale};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
}

// Media time of a byte of the sound stream: the start of its frame plus how
// far into the frame's sound it lies, at most one frame time, so that the
// pictures follow their own frame's sound even where a chunk is a little
// longer or shorter than the frame.
int64_t Player::MediaUsOfByte(uint64_t byte) const
{
    const SoundSpan* span = nullptr;
    for (const SoundSpan& s : spans_) {
        if (s.start > byte) {
            break;
        }
        span = &s;
    }
    if (span == nullptr) {
        return spans_.empty() ? lastClockUs_ : reelkit::tools::FrameStartUs(spans_.front().sequence, frameUs_);
    }
    const uint64_t into = std::min(byte - span->start, span->bytes);
    const int64_t offsetUs = std::min<int64_t>(static_cast<int64_t>(into * 1000000 / bytesPerSecond_), frameUs_);
    return reelkit::tools::FrameStartUs(span->sequence, frameUs_) + offsetUs;
}

int64_t Player::ClockUs()
{
    const int64_t now = NowUs();
    if (paused_) {
        return lastClockUs_;
    }
    int64_t clock = anchorMediaUs_ + (now - anchorWallUs_);
    if (sound_ != 0 && bytesPerSecond_ > 0) {
        SDL_LockAudioDevice(sound_);
        const int64_t callbackUs = queue_.callbackUs;
        const uint64_t start = queue_.callbackStart;
        const uint64_t bytes = queue_.callbackBytes;
        SDL_UnlockAudioDevice(sound_);
        const int64_t since = now - callbackUs;
        if (waitingForSoundUs_ >= 0) {
            if (callbackUs < waitingForSoundUs_ && now - waitingForSoundUs_ < kStartWaitUs) {
                anchorWallUs_ = now;
                return lastClockUs_;
            }
            waitingForSoundUs_ = -1;
        }
        // The device plays what the latest callback took over the time that
        // many bytes last; a callback that took nothing, or one long ago,
        // says nothing about the time.
        const int64_t playsUs = static_cast<int64_t>(bytes * 1000000 / bytesPerSecond_);
        if (bytes > 0 && since >= 0 && since <= 2 * playsUs + 20000) {
            const uint64_t heard =
                start + std::min<uint64_t>(bytes, static_cast<uint64_t>(since) * bytesPerSecond_ / 1000000);
            clock = MediaUsOfByte(heard);
            anchorMediaUs_ = clock;
            anchorWallUs_ = now;
        }
        // Spans wholly heard are no longer needed; the last one stays.
        while (spans_.size() > 1 && spans_[1].start <= start) {
            spans_.pop_front();
        }
    }
    clock = std::max(clock, lastClockUs_);
    lastClockUs_ = clock;
    return clock;
}

void Player::ResumeSound()
{
    if (sound_ != 0 && !paused_) {
        waitingForSoundUs_ = NowUs();
        SDL_PauseAudioDevice(sound_, 0);
    }
}

// Goes to `target` and shows it, also when paused: rewinds if the decoder is
// past it and decodes forward without presenting the frames in between. The
// sound queued from here on starts with the target's own.
void Player::SeekTo(uint32_t target)
{
    if (sound_ != 0) {
        SDL_PauseAudioDevice(sound_, 1);
        SDL_LockAudioDevice(sound_);
        queue_.Clear();
        queue_.moreToCome = true;
        SDL_UnlockAudioDevice(sound_);
    }
    spans_.clear();
    ahead_.clear();
    decodedAll_ = false;
    if (target < nextDecode_) {
        Smacker_Rewind(video_.handle);
        nextDecode_ = 0;
    }
    while (nextDecode_ < target) {
        SkipFrame();
    }
    nextSequence_ = target;
    DecodeAhead();
    anchorMediaUs_ = reelkit::tools::FrameStartUs(target, frameUs_);
    anchorWallUs_ = NowUs();
    lastClockUs_ = anchorMediaUs_;
    if (!ahead_.empty()) {
        Show(std::move(ahead_.front()));
        ahead_.pop_front();
    }
    DecodeAhead();
    ResumeSound();
}

void Player::SetPaused(bool paused)
{
    if (paused == paused_) {
        return;
    }
    if (paused) {
        ClockUs();  // holds the time reached
    } else {
        anchorMediaUs_ = lastClockUs_;
        anchorWallUs_ = NowUs();
    }
    paused_ = paused;
    if (paused) {
        if (sound_ != 0) {
            SDL_PauseAudioDevice(sound_, 1);
        }
    } else {
        ResumeSound();
    }
    UpdateTitle();
}

void Player::PrintStatistics()
{
    uint64_t underruns = 0;
    uint64_t silentBytes = 0;
    uint64_t leastQueued = 0;
    if (sound_ != 0) {
        SDL_LockAudioDevice(sound_);
        underruns = queue_.underruns;
        silentBytes = queue_.silentBytes;
        leastQueued = queue_.leastQueued == std::numeric_limits<uint64_t>::max() ? 0 : queue_.leastQueued;
        SDL_UnlockAudioDevice(sound_);
    }
    const double perMs = bytesPerSecond_ > 0 ? static_cast<double>(bytesPerSecond_) / 1000.0 : 1.0;
    std::fprintf(stderr,
                 "%s: stats: frames shown %llu, late frames skipped %llu, sound %s, underruns %llu "
                 "(%.1f ms of silence), least sound queued %.1f ms\n",
                 kTool, static_cast<unsigned long long>(framesShown_), static_cast<unsigned long long>(framesLate_),
                 sound_ != 0 ? "on" : "off", static_cast<unsigned long long>(underruns),
                 static_cast<double>(silentBytes) / perMs, static_cast<double>(leastQueued) / perMs);
}

int Player::Run()
{
    if (!OpenWindow()) {
        reelkit::tools::Complain(kTool, std::string("cannot open a window: ") + SDL_GetError());
        return 2;
    }
    frameUs_ = video_.frameDurationUs > 0 ? video_.frameDurationUs : 100000;
    const size_t slash = options_.path.find_last_of('/');
    name_ = slash == std::string::npos ? options_.path : options_.path.substr(slash + 1);
    OpenSound();
    if (sound_ != 0) {
        const uint64_t frameBytes = std::max<uint64_t>(1, uint64_t(video_.width) * video_.height);
        const uint64_t byMemory = std::max<uint64_t>(2, kMaxLeadBytes / frameBytes);
        const uint64_t byTime = static_cast<uint64_t>((kSoundLeadUs + frameUs_ - 1) / frameUs_);
        lead_ = static_cast<size_t>(
            std::min<uint64_t>({std::max<uint64_t>(byTime, kMinLeadFrames), kMaxLeadFrames, byMemory}));
    } else {
        lead_ = 2;
    }
    paused_ = options_.startPaused;
    SeekTo(0);
    const int64_t tenSeconds = std::max<int64_t>(1, (10000000 + frameUs_ / 2) / frameUs_);

    int64_t endingSinceUs = -1;  // wall time the last frame's time ran out
    for (;;) {
        DecodeAhead();
        const int64_t clock = ClockUs();
        if (!paused_) {
            // The latest frame that is due goes on screen; earlier ones are late.
            bool due = false;
            Picture latest;
            while (!ahead_.empty() && reelkit::tools::FrameStartUs(ahead_.front().sequence, frameUs_) <= clock) {
                if (due) {
                    ++framesLate_;
                }
                latest = std::move(ahead_.front());
                ahead_.pop_front();
                due = true;
            }
            if (due) {
                Show(std::move(latest));
                DecodeAhead();
            }
            if (decodedAll_ && ahead_.empty() && clock >= reelkit::tools::FrameStartUs(shown_.sequence + 1, frameUs_)) {
                // The sound plays out; a device that stopped taking it does not hold the end up for long.
                if (endingSinceUs < 0) {
                    endingSinceUs = NowUs();
                }
                bool drained = true;
                if (sound_ != 0) {
                    SDL_LockAudioDevice(sound_);
                    drained = queue_.available() == 0;
                    SDL_UnlockAudioDevice(sound_);
                }
                if (drained || NowUs() - endingSinceUs > 2 * kSoundLeadUs + 2000000) {
                    return 0;
                }
            } else {
                endingSinceUs = -1;
            }
        }

        int waitMs = 100;
        if (!paused_) {
            waitMs = 10;
            if (!ahead_.empty()) {
                const int64_t untilUs = reelkit::tools::FrameStartUs(ahead_.front().sequence, frameUs_) - clock;
                waitMs = static_cast<int>(std::clamp<int64_t>(untilUs / 1000, 1, 10));
            }
        }
        SDL_Event event;
        bool got = SDL_WaitEventTimeout(&event, waitMs) != 0;
        while (got) {
            if (event.type == SDL_QUIT) {
                return 0;
            }
            if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
                switch (event.key.keysym.sym) {
                case SDLK_ESCAPE:
                case SDLK_q: return 0;
                case SDLK_SPACE: SetPaused(!paused_); break;
                case SDLK_r: SeekTo(0); break;
                case SDLK_LEFT:
                case SDLK_RIGHT: {
                    const int64_t direction = event.key.keysym.sym == SDLK_LEFT ? -1 : 1;
                    if (event.key.keysym.mod & KMOD_SHIFT) {
                        Step(direction * tenSeconds);
                    } else {
                        SetPaused(true);
                        Step(direction);
                    }
                    break;
                }
                case SDLK_PAGEUP: Step(-tenSeconds); break;
                case SDLK_PAGEDOWN: Step(tenSeconds); break;
                case SDLK_f: ToggleFullscreen(); break;
                default: break;
                }
            } else if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                         event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
                Present();
            }
            got = SDL_PollEvent(&event) != 0;
        }
    }
}

bool ParseArguments(int argc, char** argv, Options& options, int& status)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        unsigned long value = 0;
        if (arg == "--scale" && hasValue) {
            if (!reelkit::tools::ParseNumber(argv[++i], 1, 16, options.scale)) {
                reelkit::tools::Complain(kTool,
                                         std::string("--scale wants a whole number from 1 to 16, not ") + argv[i]);
                status = 2;
                return false;
            }
        } else if (arg == "--track" && hasValue) {
            if (!reelkit::tools::ParseNumber(argv[++i], 0, reelkit::tools::kTrackCount - 1, value)) {
                reelkit::tools::Complain(kTool,
                                         std::string("--track wants a track number from 0 to 6, not ") + argv[i]);
                status = 2;
                return false;
            }
            options.track = static_cast<long>(value);
        } else if (arg == "--loop") {
            options.loop = true;
        } else if (arg == "--paused") {
            options.startPaused = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            status = 0;
            return false;
        } else if (arg == "--version") {
            reelkit::tools::PrintVersion(kTool);
            status = 0;
            return false;
        } else if ((!arg.empty() && arg[0] == '-') || !options.path.empty()) {
            reelkit::tools::Complain(kTool, "unexpected argument: " + arg);
            Usage(stderr);
            status = 2;
            return false;
        } else {
            options.path = arg;
        }
    }
    if (options.path.empty()) {
        Usage(stderr);
        status = 2;
        return false;
    }
    return true;
}

bool Set(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    int status = 0;
    if (!ParseArguments(argc, argv, options, status)) {
        return status;
    }
    const char* kNoDisplay = "reelkit-info and reelkit-dump work without one";
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("SDL_VIDEODRIVER")) {
        reelkit::tools::Complain(
            kTool, std::string("no display to play on (DISPLAY and WAYLAND_DISPLAY are unset); ") + kNoDisplay);
        return 2;
    }
    std::string error;
    std::unique_ptr<reelkit::tools::Video> video = reelkit::tools::Video::Open(options.path, error);
    if (!video) {
        reelkit::tools::Complain(kTool, options.path + ": " + error);
        return 1;
    }
    if (video->frames == 0 || video->width == 0 || video->height == 0) {
        reelkit::tools::Complain(kTool, options.path + ": the video has no picture to show");
        return 1;
    }
    if (video->truncation.truncated) {
        reelkit::tools::Complain(
            kTool, options.path + ": " + video->truncation.Describe() + "; those frames play as black and silence");
    }
    if (options.track >= 0) {
        const SmackerAudioDetails details =
            Smacker_GetAudioTrackDetails(video->handle, static_cast<uint32_t>(options.track));
        if (details.bufferSize == 0) {
            reelkit::tools::Complain(kTool, "track " + std::to_string(options.track) + " has no audio");
            return 2;
        }
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        reelkit::tools::Complain(kTool, std::string("no display to play on: ") + SDL_GetError() + "; " + kNoDisplay);
        return 2;
    }
    // When the display named is not served, SDL starts anyway with a driver
    // that draws nowhere: an invisible player would run for the clip's length.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        const char* display = std::getenv("DISPLAY");
        reelkit::tools::Complain(kTool, std::string("no display to play on (") +
                                            (Set("DISPLAY") ? "DISPLAY=" + std::string(display) + " is not served"
                                                            : std::string("no display server answers")) +
                                            ", only SDL's '" + (driver ? driver : "none") +
                                            "' video driver started); " + kNoDisplay);
        SDL_Quit();
        return 2;
    }
    {
        Player player(*video, options);
        status = player.Run();
        if (Set("REELKIT_PLAY_STATS")) {
            player.PrintStatistics();
        }
    }
    video.reset();
    SDL_Quit();
    return status;
}
