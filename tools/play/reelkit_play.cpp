// SPDX-License-Identifier: Zlib
// reelkit-play FILE.smk: plays a video in a window with its sound.
//
// Also the example of playing a video as a game plays a cutscene, through
// the playback object (reelkit/playback.h): the tool keeps the window, the
// keys, the texture and the sound device; the object mixes the chosen tracks
// in the device's format, says when a picture is due by the sound it has
// handed to the device (so picture and sound cannot drift apart), converts
// the picture straight into the texture and seeks.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <SDL.h>
#include <reelkit/playback.h>

#include "tool_support.h"

namespace {

// Checks the command line and the video first, then plays it in an SDL window until it ends or the
// user quits. OpenVideo hands a silent playback object to Player; OpenSound replaces it with one
// that mixes in the device's format, or leaves it to play on when no device opens. Run's loop
// gives the object the playing time, shows a picture when one is due and handles events. SDL's
// audio thread reads the same object through SoundWatch, so the device is closed before the object
// is destroyed.
const char* kTool = "reelkit-play";

// Sample frames per device buffer. The object counts the sound it has handed
// out, so a picture may lead the sound being heard by up to one buffer.
constexpr Uint16 kDeviceSamples = 1024;

void Usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: %s FILE.smk [--scale N] [--track N | --tracks N,M,...] [--audio-rate HZ] [--loop] [--paused]\n"
                 "       %s --help | --version\n"
                 "sound: every track that carries sound, mixed; --track or --tracks (0 to 6) choose which.\n"
                 "       --audio-rate opens the sound device at that rate (default: the first track's rate).\n"
                 "keys: Space pause/resume, Left/Right one frame back/forward (pausing first),\n"
                 "      Page Up/Page Down or Shift+Left/Right 10 seconds back/forward, R rewind,\n"
                 "      F fullscreen on/off, Escape or Q quit\n"
                 "Set REELKIT_PLAY_STATS=1 for a line of playback statistics on standard error at the end.\n",
                 kTool, kTool);
}

struct Options {
    std::string path;
    // Sizes the window only when it opens; Present later picks its own multiple from the output's
    // current size.
    unsigned long scale = 1;
    unsigned tracks = 0;  // bit k hears track k; 0: every track that carries sound
    // 0 means not given, which also lets SDL change the rate when the device opens.
    unsigned long audioRate = 0;
    bool loop = false;
    bool startPaused = false;
};

int64_t NowUs()
{
    const Uint64 counter = SDL_GetPerformanceCounter();
    const Uint64 frequency = SDL_GetPerformanceFrequency();
    // Whole seconds and the rest are converted apart: with a nanosecond counter, counter * 1000000
    // would overflow 64 bits after about five hours. At a frequency of 1000000000, a counter of
    // 2500000000 gives 2000000 + 500000 = 2500000.
    return static_cast<int64_t>(counter / frequency * 1000000 + counter % frequency * 1000000 / frequency);
}

struct PlaybackCloser {
    void operator()(ReelkitPlayback* playback) const { ReelkitPlayback_Close(playback); }
};
using Playback = std::unique_ptr<ReelkitPlayback, PlaybackCloser>;

Playback OpenPlayback(const std::string& path, const ReelkitPlaybackOptions& options, std::string& error)
{
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
    if (file == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    Playback playback(ReelkitPlayback_Open(file, 1, &options));
    if (!playback) {
        error = ReelkitPlayback_GetError(nullptr);
    }
    return playback;
}

// The device's callback. The object's sound runs short only at the end of
// the video, so sound that comes after a short read means the device went
// without: that is counted. Read by the main thread under
// SDL_LockAudioDevice.
struct SoundWatch {
    ReelkitPlayback* playback = nullptr;
    // Bytes missing since sound last came. They wait here because only later sound proves an
    // underrun; the silence after the video's end is never counted.
    uint64_t silenceSinceSound = 0;
    uint64_t underruns = 0;
    uint64_t silentBytes = 0;

    static void SDLCALL Callback(void* userdata, Uint8* stream, int length)
    {
        SoundWatch& watch = *static_cast<SoundWatch*>(userdata);
        int media = 0;
        ReelkitPlayback_ReadAudio(watch.playback, stream, length, &media);
        if (media > 0 && watch.silenceSinceSound > 0) {
            ++watch.underruns;
            watch.silentBytes += watch.silenceSinceSound;
            watch.silenceSinceSound = 0;
        }
        watch.silenceSinceSound += static_cast<uint64_t>(length - media);
    }
};

class Player {
public:
    Player(Playback playback, const Options& options) : playback_(std::move(playback)), options_(options) {}
    ~Player();
    // Answers the exit status.
    int Run();
    void PrintStatistics();

private:
    bool Start();
    void ReportNewError();
    bool HandleEvents(int waitMs);
    void HandleKey(SDL_Keycode key, Uint16 modifiers);
    bool OpenWindow();
    void OpenSound();
    void Show();
    void Present();
    void SeekToFrame(int64_t frame);
    void SetPaused(bool paused);
    void ToggleFullscreen();
    void UpdateTitle();
    // Answers whether a new picture is due.
    bool Update()
    {
        SDL_bool fresh = SDL_FALSE;
        ReelkitPlayback_Update(playback_.get(), PlayingTimeUs(), &fresh);
        return fresh == SDL_TRUE;
    }
    // The time given to the object: the wall clock, stopped while paused.
    int64_t PlayingTimeUs() const { return (paused_ ? pausedSinceUs_ : NowUs()) - pausedForUs_; }

    Playback playback_;
    const Options& options_;
    int width_ = 0;
    int height_ = 0;
    int frames_ = 0;
    int64_t frameUs_ = 0;
    int64_t tenSeconds_ = 1;  // in frames
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    // Set once the texture holds a picture. Until then Present draws nothing, so an early expose
    // event cannot show an unfilled texture.
    bool shown_ = false;
    bool paused_ = false;
    // Read only while paused_ is set.
    int64_t pausedSinceUs_ = 0;
    // The sum of the pauses already ended. After a first pause from 10 s to 14 s it is 4 s: the
    // playing time stands at 10 s during the pause, and is 11 s when the clock reads 15 s.
    int64_t pausedForUs_ = 0;
    std::string name_;  // the file's name for the title

    SDL_AudioDeviceID sound_ = 0;
    SDL_AudioSpec device_{};
    SoundWatch watch_;

    // Counts pictures converted into the texture, those after a seek included, but not redraws of
    // the same one.
    uint64_t framesShown_ = 0;
    // The last message printed, so that an error that stays set is not repeated on every turn of
    // Run's loop.
    std::string lastError_;
};

Player::~Player()
{
    // The device's thread reads from the object until the device is closed.
    if (sound_ != 0) {
        SDL_CloseAudioDevice(sound_);
    }
    // Destroying a renderer also frees its textures, so the texture has to go first. Each handle
    // can still be null if opening stopped half way.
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
    const int scale = static_cast<int>(options_.scale);
    window_ = SDL_CreateWindow(kTool, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width_ * scale, height_ * scale,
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
    // SDL reads the scale hint when a texture is created, so it is set before this. The format
    // must stay the one Show asks the object for, since the picture is written straight into the
    // locked texture.
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width_, height_);
    return texture_ != nullptr;
}

// The device opens at the rate asked for, else at the first heard track's
// (or whatever rate the device prefers: the object resamples), and the
// object is opened again to hand out sound in the device's format.
void Player::OpenSound()
{
    int rate = static_cast<int>(options_.audioRate);
    int channels = 0;
    for (int k = 0; k < static_cast<int>(reelkit::tools::kTrackCount); ++k) {
        ReelkitPlaybackTrack track{};
        track.structSize = sizeof track;
        ReelkitPlayback_GetTrack(playback_.get(), k, &track);
        const bool heard = options_.tracks == 0 ? track.carriesSound == SDL_TRUE : ((options_.tracks >> k) & 1) != 0;
        if (heard) {
            rate = rate != 0 ? rate : track.sampleRate;
            channels = std::max(channels, track.channels);
        }
    }
    if (channels == 0) {
        return;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reelkit::tools::Complain(kTool, std::string("playing without sound: ") + SDL_GetError());
        return;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = kDeviceSamples;
    wanted.callback = SoundWatch::Callback;
    wanted.userdata = &watch_;
    const int changes = options_.audioRate != 0 ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
    // Opens paused: the callback reads nothing before the object is in place.
    sound_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &device_, changes);
    if (sound_ == 0) {
        reelkit::tools::Complain(kTool, std::string("playing without sound: ") + SDL_GetError());
        return;
    }
    ReelkitPlaybackOptions options;
    ReelkitPlayback_InitOptions(&options);
    ReelkitPlayback_SetAudioSpec(&options, &device_);
    options.tracks = options_.tracks != 0 ? options_.tracks : REELKIT_PLAYBACK_ALL_TRACKS;
    options.loop = options_.loop ? SDL_TRUE : SDL_FALSE;
    std::string error;
    Playback withSound = OpenPlayback(options_.path, options, error);
    if (!withSound) {
        reelkit::tools::Complain(kTool, "playing without sound: " + error);
        SDL_CloseAudioDevice(sound_);
        sound_ = 0;
        return;
    }
    playback_ = std::move(withSound);
    watch_.playback = playback_.get();
}

void Player::Show()
{
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) {
        return;
    }
    const int converted = ReelkitPlayback_GetPicture(playback_.get(), pixels, pitch, SDL_PIXELFORMAT_RGB888);
    // Unlocked before the result is looked at, so a failed conversion does not leave the texture
    // locked. That picture is then neither counted nor presented.
    SDL_UnlockTexture(texture_);
    if (converted != 0) {
        return;
    }
    shown_ = true;
    ++framesShown_;
    Present();
    UpdateTitle();
}

// Frames count from 0, as reelkit-dump and reelkit-info --frames number them.
void Player::UpdateTitle()
{
    // Starting paused brings Run here before the first Update. A negative frame number would turn
    // huge in the cast to uint64_t below, so it is shown as 0.
    const int frame = std::max(0, ReelkitPlayback_GetFrame(playback_.get()));
    char text[160];
    std::snprintf(text, sizeof text, " - frame %d of %d - %.3f s of %.3f s%s", frame, frames_,
                  static_cast<double>(reelkit::tools::FrameStartUs(static_cast<uint64_t>(frame), frameUs_)) / 1e6,
                  static_cast<double>(ReelkitPlayback_GetDuration(playback_.get())) / 1e6, paused_ ? " (paused)" : "");
    // Only the part of bounded length goes through the buffer; the file name is joined as a string
    // and may be long.
    SDL_SetWindowTitle(window_, (name_ + text).c_str());
}

void Player::ToggleFullscreen()
{
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    Present();
}

void Player::Present()
{
    if (!shown_) {
        return;
    }
    // The largest whole multiple of the picture that fits, centred on black.
    int outW = 0;
    int outH = 0;
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    // Division rounds down: a 320 by 200 picture in a 1920 by 1080 output gives min(6, 5) = 5, so
    // 1600 by 1000 at (160, 40). The floor of 1 matters in a window smaller than the picture: the
    // offsets turn negative and the middle part shows.
    const int scale = std::max(1, std::min(outW / width_, outH / height_));
    const SDL_Rect target{(outW - width_ * scale) / 2, (outH - height_ * scale) / 2, width_ * scale, height_ * scale};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    // The whole output is drawn anew each time, since SDL does not promise to keep its contents
    // after a present.
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
}

// Also while paused: the target shows at once, and its own sound follows.
void Player::SeekToFrame(int64_t frame)
{
    const int64_t target = std::clamp<int64_t>(frame, 0, frames_ - 1);
    ReelkitPlayback_SeekFrame(playback_.get(), static_cast<int>(target));
    if (Update()) {
        Show();
    }
}

void Player::SetPaused(bool paused)
{
    // Left and Right ask for a pause on each press. Without this return, a second pause would move
    // pausedSinceUs_ forward and the playing time would jump.
    if (paused == paused_) {
        return;
    }
    if (paused) {
        pausedSinceUs_ = NowUs();
    } else {
        pausedForUs_ += NowUs() - pausedSinceUs_;
    }
    paused_ = paused;
    if (sound_ != 0) {
        // Stops the callback too, so the object hands out no sound while the clock stands still.
        SDL_PauseAudioDevice(sound_, paused ? 1 : 0);
    }
    UpdateTitle();
}

void Player::PrintStatistics()
{
    uint64_t underruns = 0;
    uint64_t silentBytes = 0;
    if (sound_ != 0) {
        // Both counters are copied under one lock, so they belong to the same moment, and the
        // callback is not held up while the line is printed.
        SDL_LockAudioDevice(sound_);
        underruns = watch_.underruns;
        silentBytes = watch_.silentBytes;
        SDL_UnlockAudioDevice(sound_);
    }
    const std::string device = sound_ == 0 ? "no sound device"
                                           : "device " + std::to_string(device_.freq) + " Hz, " +
                                                 std::to_string(device_.channels) + " channel(s)";
    // 22050 Hz, 2 channels and 16 bits make 22050 * 2 * 2 / 1000 = 88.2 bytes per millisecond, so
    // 882 silent bytes print as 10.0 ms. Without a device, 1.0 just avoids a division by 0.
    const double bytesPerMs =
        sound_ != 0 ? device_.freq * device_.channels * (SDL_AUDIO_BITSIZE(device_.format) / 8) / 1000.0 : 1.0;
    std::fprintf(stderr,
                 "%s: stats: frames shown %llu, late frames skipped %lld, sound %s, underruns %llu "
                 "(%.1f ms of silence), %s\n",
                 kTool, static_cast<unsigned long long>(framesShown_),
                 static_cast<long long>(ReelkitPlayback_GetSkippedFrames(playback_.get())), sound_ != 0 ? "on" : "off",
                 static_cast<unsigned long long>(underruns), static_cast<double>(silentBytes) / bytesPerMs,
                 device.c_str());
}

// The facts, the window, the sound device and the pause asked for; false
// after saying why there is no window.
bool Player::Start()
{
    width_ = ReelkitPlayback_GetWidth(playback_.get());
    height_ = ReelkitPlayback_GetHeight(playback_.get());
    frames_ = ReelkitPlayback_GetFrameCount(playback_.get());
    frameUs_ = ReelkitPlayback_GetFrameDuration(playback_.get());
    tenSeconds_ = std::max<int64_t>(1, (10000000 + frameUs_ / 2) / frameUs_);
    if (!OpenWindow()) {
        reelkit::tools::Complain(kTool, std::string("cannot open a window: ") + SDL_GetError());
        return false;
    }
    const size_t slash = options_.path.find_last_of('/');
    name_ = slash == std::string::npos ? options_.path : options_.path.substr(slash + 1);
    OpenSound();
    paused_ = false;
    SetPaused(options_.startPaused);
    if (sound_ != 0 && !paused_) {
        SDL_PauseAudioDevice(sound_, 0);
    }
    return true;
}

// Each message of the object once, as it changes.
void Player::ReportNewError()
{
    const std::string error = ReelkitPlayback_GetError(playback_.get());
    if (!error.empty() && error != lastError_) {
        reelkit::tools::Complain(kTool, error);
        lastError_ = error;
    }
}

void Player::HandleKey(SDL_Keycode key, Uint16 modifiers)
{
    const int64_t frame = ReelkitPlayback_GetFrame(playback_.get());
    switch (key) {
    case SDLK_SPACE: SetPaused(!paused_); break;
    case SDLK_r: SeekToFrame(0); break;
    case SDLK_LEFT:
    case SDLK_RIGHT: {
        const int64_t direction = key == SDLK_LEFT ? -1 : 1;
        if (modifiers & KMOD_SHIFT) {
            SeekToFrame(frame + direction * tenSeconds_);
        } else {
            SetPaused(true);
            SeekToFrame(frame + direction);
        }
        break;
    }
    case SDLK_PAGEUP: SeekToFrame(frame - tenSeconds_); break;
    case SDLK_PAGEDOWN: SeekToFrame(frame + tenSeconds_); break;
    case SDLK_f: ToggleFullscreen(); break;
    default: break;
    }
}

// Waits up to `waitMs` for events and handles every one that came; false
// when one asks to quit.
bool Player::HandleEvents(int waitMs)
{
    SDL_Event event;
    bool got = SDL_WaitEventTimeout(&event, waitMs) != 0;
    while (got) {
        if (event.type == SDL_QUIT) {
            return false;
        }
        if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
            const SDL_Keycode key = event.key.keysym.sym;
            if (key == SDLK_ESCAPE || key == SDLK_q) {
                return false;
            }
            HandleKey(key, event.key.keysym.mod);
        } else if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                     event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
            Present();
        }
        got = SDL_PollEvent(&event) != 0;
    }
    return true;
}

int Player::Run()
{
    if (!Start()) {
        return 2;
    }
    // Polled a few times a frame: a picture falls due as the device takes sound.
    const int pollMs = static_cast<int>(std::clamp<int64_t>(frameUs_ / 4000, 1, 5));
    for (;;) {
        if (Update()) {
            Show();
        }
        ReportNewError();
        if (!paused_ && ReelkitPlayback_IsFinished(playback_.get())) {
            // The device still plays the last sound it was handed.
            SDL_Delay(sound_ != 0 ? 1000u * device_.samples / static_cast<unsigned>(device_.freq) + 20 : 0);
            return 0;
        }
        if (!HandleEvents(paused_ ? 100 : pollMs)) {
            return 0;
        }
    }
}

// "0,3": bit k for track k.
bool ParseTracks(const std::string& text, unsigned& tracks)
{
    tracks = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        unsigned long track = 0;
        // At the last number comma is npos, and npos - start still reaches past the end, so substr
        // takes all that is left.
        if (!reelkit::tools::ParseNumber(text.substr(start, comma - start), 0, reelkit::tools::kTrackCount - 1,
                                         track)) {
            return false;
        }
        // "0,3" gives 1 | 8 = 9, and a repeated number sets the same bit again. A list that parses
        // is never 0, so it cannot be mistaken for the default of all tracks.
        tracks |= 1u << track;
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

bool TakesValue(const std::string& arg)
{
    return arg == "--scale" || arg == "--track" || arg == "--tracks" || arg == "--audio-rate";
}

// --track N or --tracks N,M,... (one of the two); false after saying what is
// wrong.
bool ParseTrackChoice(const char* name, const std::string& value, Options& options, const char*& tracksOption)
{
    const std::string arg = name;
    if (tracksOption != nullptr && arg != tracksOption) {
        reelkit::tools::Complain(kTool, std::string(tracksOption) + " and " + arg + " conflict: give one");
        return false;
    }
    tracksOption = name;
    const bool one = arg == "--track";
    if ((one && value.find(',') != std::string::npos) || !ParseTracks(value, options.tracks)) {
        reelkit::tools::Complain(kTool, arg + (one ? " wants a track number" : " wants track numbers") +
                                            " from 0 to 6" + (one ? "" : " separated by commas (0,3)") + ", not " +
                                            value);
        return false;
    }
    return true;
}

// An option of TakesValue with its value; false after saying what is wrong.
bool ParseValue(const char* name, const std::string& value, Options& options, const char*& tracksOption)
{
    const std::string arg = name;
    if (arg == "--scale") {
        if (!reelkit::tools::ParseNumber(value, 1, 16, options.scale)) {
            reelkit::tools::Complain(kTool, "--scale wants a whole number from 1 to 16, not " + value);
            return false;
        }
        return true;
    }
    if (arg == "--audio-rate") {
        if (!reelkit::tools::ParseNumber(value, 8000, 192000, options.audioRate)) {
            reelkit::tools::Complain(kTool, "--audio-rate wants a rate from 8000 to 192000 Hz, not " + value);
            return false;
        }
        return true;
    }
    return ParseTrackChoice(name, value, options, tracksOption);
}

// A flag, the file's name or something unexpected; false to stop, with the
// exit status.
bool ParseWord(const std::string& arg, Options& options, int& status)
{
    if (arg == "--loop") {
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
        return false;
    } else {
        options.path = arg;
    }
    return true;
}

bool ParseArguments(int argc, char** argv, Options& options, int& status)
{
    status = 2;
    const char* tracksOption = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (TakesValue(arg) && i + 1 < argc) {
            if (!ParseValue(argv[i], argv[i + 1], options, tracksOption)) {
                return false;
            }
            ++i;
        } else if (!ParseWord(arg, options, status)) {
            return false;
        }
    }
    if (options.path.empty()) {
        Usage(stderr);
        return false;
    }
    return true;
}

bool Set(const char* variable)
{
    // A variable set to nothing counts as unset.
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Opens the video without sound (the device is chosen from its tracks
// later) and says what keeps it from playing; answers the exit status, -1 to
// go on.
int OpenVideo(const Options& options, Playback& playback)
{
    std::string error;
    if (!reelkit::tools::IsReadableVideoFile(options.path, error)) {
        reelkit::tools::Complain(kTool, options.path + ": " + error);
        return 1;
    }
    ReelkitPlaybackOptions silent;
    ReelkitPlayback_InitOptions(&silent);
    silent.loop = options.loop ? SDL_TRUE : SDL_FALSE;
    playback = OpenPlayback(options.path, silent, error);
    if (!playback) {
        reelkit::tools::Complain(kTool, options.path + ": " + error);
        return 1;
    }
    if (ReelkitPlayback_GetFrameCount(playback.get()) == 0 || ReelkitPlayback_GetWidth(playback.get()) == 0 ||
        ReelkitPlayback_GetHeight(playback.get()) == 0) {
        reelkit::tools::Complain(kTool, options.path + ": the video has no picture to show");
        return 1;
    }
    // The object knows where the file ends; the message also says how much
    // of it is there, from the file's own index.
    reelkit::tools::FileLayout layout;
    if (ReelkitPlayback_GetFirstMissingFrame(playback.get()) >= 0 &&
        reelkit::tools::ReadFileLayout(options.path, layout, error)) {
        reelkit::tools::Complain(kTool, options.path + ": " + reelkit::tools::FindTruncation(layout).Describe() +
                                            "; those frames play as black and silence");
    }
    for (int k = 0; k < static_cast<int>(reelkit::tools::kTrackCount); ++k) {
        ReelkitPlaybackTrack track{};
        track.structSize = sizeof track;
        ReelkitPlayback_GetTrack(playback.get(), k, &track);
        if ((options.tracks >> k) & 1 && track.carriesSound == SDL_FALSE) {
            reelkit::tools::Complain(kTool, "track " + std::to_string(k) + " has no audio");
            return 2;
        }
    }
    return -1;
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
    // One of the three is enough to go on; whether a display answers shows only after SDL_Init.
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("SDL_VIDEODRIVER")) {
        reelkit::tools::Complain(
            kTool, std::string("no display to play on (DISPLAY and WAYLAND_DISPLAY are unset); ") + kNoDisplay);
        return 2;
    }
    Playback playback;
    status = OpenVideo(options, playback);
    if (status >= 0) {
        return status;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        reelkit::tools::Complain(kTool, std::string("no display to play on: ") + SDL_GetError() + "; " + kNoDisplay);
        return 2;
    }
    // When the display named is not served, SDL starts anyway with a driver
    // that draws nowhere: an invisible player would run for the clip's length.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        // Can be null; it is made into a string only after Set has found a value.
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
        // The inner block destroys the player before SDL_Quit, so its window and device are closed
        // while SDL still runs. The statistics are printed inside it, while the device can still
        // be locked.
        Player player(std::move(playback), options);
        status = player.Run();
        if (Set("REELKIT_PLAY_STATS")) {
            player.PrintStatistics();
        }
    }
    SDL_Quit();
    return status;
}
