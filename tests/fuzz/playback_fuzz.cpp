// SPDX-License-Identifier: Zlib
// libFuzzer entry point for the playback object's C interface, driven from
// the header alone: the input is the video, and its last 32 bytes are also
// the script (device options, then calls with their arguments). Whatever
// they say: every ReadAudio writes exactly what was asked and floats stay
// within -1 to 1, no picture is written outside pitch x height, facts are
// never negative, every call answers 0 or a named negative code. Build with
// REELKIT_FUZZ=ON (clang), run e.g.
//   playback_fuzz -max_total_time=60 -timeout=10 corpus/ seeds/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <SDL.h>
#include <reelkit/playback.h>

namespace {

// The first 8 script bytes set the device options and the other 24 are the call codes, so changing
// this size also changes how soon the calls repeat.
constexpr size_t kScript = 32;
constexpr uint8_t kGuard = 0xA7;

// Aborting makes libFuzzer keep the input, and unlike assert it still works in builds that define
// NDEBUG.
void Check(bool fine)
{
    if (!fine) {
        std::abort();
    }
}

// Refused arguments are a normal outcome here, so failure codes pass; a positive value or one
// below -5 aborts. A new error code in the header needs this range widened.
void CheckCode(int code) { Check(code == 0 || (code <= -1 && code >= -5)); }

void CheckGuard(const std::vector<uint8_t>& bytes, size_t from)
{
    for (size_t i = from; i < bytes.size(); ++i) {
        Check(bytes[i] == kGuard);
    }
}

void CheckFacts(ReelkitPlayback* p)
{
    Check(ReelkitPlayback_GetWidth(p) >= 0 && ReelkitPlayback_GetHeight(p) >= 0);
    Check(ReelkitPlayback_GetFrameCount(p) >= 0 && ReelkitPlayback_GetFrameDuration(p) > 0);
    Check(ReelkitPlayback_GetDuration(p) >= 0 && ReelkitPlayback_GetTrackCount(p) >= 0);
    // The answer may equal the frame count, and one more when there is a ring frame: with 10
    // frames the limit is 10, or 11 with the ring.
    Check(ReelkitPlayback_GetFirstMissingFrame(p) >= 0 &&
          ReelkitPlayback_GetFirstMissingFrame(p) <=
              ReelkitPlayback_GetFrameCount(p) + (ReelkitPlayback_HasRingFrame(p) ? 1 : 0));
    const Sint64 position = ReelkitPlayback_GetPosition(p);
    Check(position >= 0 && position <= ReelkitPlayback_GetDuration(p));
    Check(ReelkitPlayback_GetSkippedFrames(p) >= 0 && ReelkitPlayback_GetFrame(p) >= -1);
    for (int k = 0; k < 7; ++k) {
        // Zeroed first, so a call that fails without filling the struct still passes the range
        // check below.
        ReelkitPlaybackTrack t{};
        t.structSize = sizeof t;
        CheckCode(ReelkitPlayback_GetTrack(p, k, &t));
        Check(t.sampleRate >= 0 && t.channels >= 0 && t.bits >= 0 && t.volume >= 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t script[kScript] = {};
    // An input of 100 bytes gives its bytes 68 to 99; one of 10 bytes fills the start of the
    // script and leaves the rest zero.
    std::memcpy(script, data + (size > kScript ? size - kScript : 0), std::min(size, kScript));
    static const int kRates[] = {0, 8000, 22050, 44100, 48000, 1000, 768000, 1, -1, 11025, 96000, 0};
    static const SDL_AudioFormat kFormats[] = {AUDIO_U8,     AUDIO_S8,     AUDIO_S16LSB, AUDIO_S16MSB,
                                               AUDIO_S32LSB, AUDIO_S32MSB, AUDIO_F32LSB, AUDIO_F32MSB,
                                               AUDIO_U16LSB, AUDIO_F32SYS, AUDIO_S16SYS, AUDIO_F32SYS};
    static const Uint32 kPixels[] = {SDL_PIXELFORMAT_INDEX8,   SDL_PIXELFORMAT_RGB888,   SDL_PIXELFORMAT_BGR888,
                                     SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_RGBA8888,
                                     SDL_PIXELFORMAT_BGRA8888, SDL_PIXELFORMAT_RGB565,   SDL_PIXELFORMAT_YV12};
    ReelkitPlaybackOptions options;
    ReelkitPlayback_InitOptions(&options);
    // The modulus here and on the next line must match the length of its table.
    options.audioRate = kRates[script[0] % 12];
    options.audioFormat = kFormats[script[1] % 12];
    options.audioChannels = script[2] % 10;
    options.tracks = (script[3] & 0x80) != 0 ? script[3] : REELKIT_PLAYBACK_ALL_TRACKS;
    options.loop = (script[4] & 1) != 0 ? SDL_TRUE : SDL_FALSE;
    // Low byte first: 0x34 then 0x12 gives 0x1234, or 4660. The modulus keeps it below 20000.
    options.audioSamples = (script[6] | script[7] << 8) % 20000;
    const bool freesrc = (script[5] & 1) != 0;
    // SDL returns null for a size of zero, so an empty input tests opening a null stream.
    SDL_RWops* src = SDL_RWFromConstMem(data, static_cast<int>(size));
    ReelkitPlayback* p = ReelkitPlayback_Open(src, freesrc ? 1 : 0, &options);
    if (p == nullptr) {
        Check(ReelkitPlayback_GetError(nullptr)[0] != '\0');
        // With freesrc set, the stream belongs to the open call even when that fails, so closing
        // it here as well would be a double close.
        if (!freesrc && src != nullptr) {
            SDL_RWclose(src);
        }
        return 0;
    }
    CheckFacts(p);
    const int width = ReelkitPlayback_GetWidth(p);
    const int height = ReelkitPlayback_GetHeight(p);
    // Widened before multiplying, because the product of two large int sides could overflow.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // Pictures of many pixels take long under the sanitizers: fewer calls.
    const size_t calls = pixels > (uint64_t(1) << 22) ? 12 : 48;
    const bool floats = options.audioFormat == AUDIO_F32LSB || options.audioFormat == AUDIO_F32MSB;
    Sint64 now = 0;
    std::vector<uint8_t> sound;
    std::vector<uint8_t> picture;
    for (size_t c = 0; c < calls; ++c) {
        const uint8_t op = script[8 + c % (kScript - 8)];
        // The script wraps after 24 calls, but adding the call number varies the argument: byte 27
        // is always case 3, with argument 2 at call 0 and 26 at call 24.
        const int arg = op / 12 + static_cast<int>(c);
        switch (op % 12) {
        case 0: {
            // Lengths are often no whole number of samples: argument 25 gives 24425 % 24000 = 425
            // bytes.
            const int bytes = (arg * 977) % 24000;
            sound.assign(static_cast<size_t>(bytes) + 64, kGuard);
            // Starting at -1 makes a call that never sets the count fail the check below.
            int got = -1;
            CheckCode(ReelkitPlayback_ReadAudio(p, sound.data(), bytes, &got));
            Check(got >= 0 && got <= bytes);
            CheckGuard(sound, static_cast<size_t>(bytes));
            if (floats && ReelkitPlayback_HasSound(p)) {
                for (int i = 0; i + 4 <= bytes; i += 4) {
                    float f = 0;
                    std::memcpy(&f, &sound[size_t(i)], 4);
                    f = options.audioFormat == AUDIO_F32MSB ? SDL_SwapFloatBE(f) : SDL_SwapFloatLE(f);
                    // NaN fails both comparisons, so it aborts too.
                    Check(f >= -1.0f && f <= 1.0f);
                }
            }
            break;
        }
        case 1: {
            now += arg * 20000;
            SDL_bool fresh = SDL_FALSE;
            CheckCode(ReelkitPlayback_Update(p, now, &fresh));
            break;
        }
        case 2: {
            if (pixels > (uint64_t(1) << 22)) {
                break;
            }
            const Uint32 format = kPixels[arg % 9];
            const int bytesPerPixel = format == SDL_PIXELFORMAT_YV12 ? 1 : SDL_BYTESPERPIXEL(format);
            // From one byte short of a tight row to two bytes over: 320 pixels of 4 bytes give
            // 1279 to 1282, so short and unaligned rows both occur.
            const int pitch = width * bytesPerPixel + (arg % 4) - 1;
            // A zero width can make the pitch -1, which would become a huge size without the
            // clamp.
            const size_t room = size_t(std::max(pitch, 0)) * size_t(height);
            picture.assign(room + 64, kGuard);
            CheckCode(ReelkitPlayback_GetPicture(p, picture.data(), pitch, format));
            CheckGuard(picture, room);
            break;
        }
        case 3: {
            uint8_t rgb[768 + 16];
            std::memset(rgb, kGuard, sizeof rgb);
            SDL_bool changed = SDL_FALSE;
            CheckCode(ReelkitPlayback_GetPalette(p, rgb, &changed));
            for (size_t i = 768; i < sizeof rgb; ++i) {
                Check(rgb[i] == kGuard);
            }
            break;
        }
        // Reaches 22 twentieths of the duration, so some seeks aim past the end; dividing first
        // keeps the product small.
        case 4: CheckCode(ReelkitPlayback_Seek(p, ReelkitPlayback_GetDuration(p) / 20 * (arg % 23))); break;
        // Runs from -2 to 37, which covers negative frames and, in short videos, frames past the
        // end.
        case 5: CheckCode(ReelkitPlayback_SeekFrame(p, arg % 40 - 2)); break;
        case 6: CheckCode(ReelkitPlayback_SetLoop(p, (arg & 1) ? SDL_TRUE : SDL_FALSE)); break;
        case 7: CheckCode(ReelkitPlayback_SetTracks(p, static_cast<Uint32>(arg))); break;
        // Track 7 is one past the seven that CheckFacts reads; volumes are multiples of 7 up to
        // 133.
        case 8: CheckCode(ReelkitPlayback_SetTrackVolume(p, arg % 8, (arg * 7) % 140)); break;
        case 9: CheckCode(ReelkitPlayback_SetPaused(p, (arg % 3) == 0 ? SDL_TRUE : SDL_FALSE)); break;
        case 10: CheckCode(ReelkitPlayback_SetAudioLatency(p, arg * 512 - 100)); break;
        default: CheckFacts(p); break;
        }
    }
    CheckFacts(p);
    ReelkitPlayback_Close(p);
    // The stream is closed only after the playback object, which may use it until then.
    if (!freesrc) {
        SDL_RWclose(src);
    }
    return 0;
}
