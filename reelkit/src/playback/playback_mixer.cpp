// SPDX-License-Identifier: Zlib
#include "playback/playback_mixer.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include <reelkit/smacker_decoder.h>

namespace reelkit::playback {

namespace {

// Silence is taken and mixing is done through buffers of this size, so that
// neither ever grows while playing.
constexpr size_t kPieceBytes = 16384;
// Units are about this long; a unit longer than the longest is not waited for.
constexpr uint32_t kUnitFrames = 1024;
constexpr uint32_t kLongestUnitFrames = 4096;

bool Mixable(SDL_AudioFormat format)
{
    switch (format) {
    case AUDIO_U8:
    case AUDIO_S8:
    case AUDIO_S16LSB:
    case AUDIO_S16MSB:
    case AUDIO_S32LSB:
    case AUDIO_S32MSB:
    case AUDIO_F32LSB:
    case AUDIO_F32MSB: return true;
    default: return false;  // 16-bit unsigned: SDL's mixer has no silence for it
    }
}

// SDL mixes floats without bounds; a device takes -1 to 1, so the sum is
// held there as integer sums are held at their limits.
void MixFloats(uint8_t* to, const uint8_t* from, int bytes, bool bigEndian)
{
    for (int i = 0; i + 4 <= bytes; i += 4) {
        float a = 0;
        float b = 0;
        std::memcpy(&a, to + i, 4);
        std::memcpy(&b, from + i, 4);
        a = bigEndian ? SDL_SwapFloatBE(a) : SDL_SwapFloatLE(a);
        b = bigEndian ? SDL_SwapFloatBE(b) : SDL_SwapFloatLE(b);
        float sum = std::clamp(a + b, -1.0f, 1.0f);
        sum = bigEndian ? SDL_SwapFloatBE(sum) : SDL_SwapFloatLE(sum);
        std::memcpy(to + i, &sum, 4);
    }
}

void ClampFloats(uint8_t* samples, int bytes, bool bigEndian)
{
    for (int i = 0; i + 4 <= bytes; i += 4) {
        float a = 0;
        std::memcpy(&a, samples + i, 4);
        a = bigEndian ? SDL_SwapFloatBE(a) : SDL_SwapFloatLE(a);
        if (a < -1.0f || a > 1.0f) {
            a = std::clamp(a, -1.0f, 1.0f);
            a = bigEndian ? SDL_SwapFloatBE(a) : SDL_SwapFloatLE(a);
            std::memcpy(samples + i, &a, 4);
        }
    }
}

}  // namespace

uint32_t Mixer::ConversionUnit(uint32_t inputRate, uint32_t outputRate)
{
    if (inputRate == 0 || outputRate == 0) {
        return 1;
    }
    const uint32_t period = inputRate / std::gcd(inputRate, outputRate);
    if (period > kLongestUnitFrames) {
        return 1;
    }
    return period * ((kUnitFrames + period - 1) / period);
}

Mixer::~Mixer()
{
    for (Track& track : tracks_) {
        SDL_FreeAudioStream(track.stream);
    }
}

bool Mixer::Open(const SmackerDecoder& decoder, unsigned tracks, int rate, SDL_AudioFormat format, int channels,
                 int64_t frameMicroseconds, std::string& error)
{
    if (rate <= 0) {
        return true;
    }
    if (!Mixable(format)) {
        error = "Unsupported audio format";
        return false;
    }
    if (channels < 1 || channels > 8) {
        error = "Unsupported audio channel count";
        return false;
    }
    rate_ = rate;
    format_ = format;
    frameBytes_ = channels * static_cast<int>(SDL_AUDIO_BITSIZE(format) / 8);
    silence_ = format == AUDIO_U8 ? 0x80 : 0;
    frameMicroseconds_ = frameMicroseconds;
    for (int k = 0; k < 7; ++k) {
        const SmackerAudioTrack& source = decoder.audioTracks[k];
        const bool chosen = tracks == 0 || ((tracks >> k) & 1) != 0;
        if (!chosen || source.sampleRate == 0 || source.bufferSize == 0) {
            continue;  // a track without a chunk in frame 0 never decodes any
        }
        tracks_.emplace_back();
        Track& track = tracks_.back();
        track.index = k;
        track.rate = source.sampleRate;
        track.eightBit = source.bitsPerSample != 16;
        track.inputFrameBytes = static_cast<int>(source.channelCount * (track.eightBit ? 1 : 2));
        track.unitBytes = size_t(ConversionUnit(source.sampleRate, static_cast<uint32_t>(rate))) *
                          static_cast<size_t>(track.inputFrameBytes);
        track.heldCapacity = 2 * track.unitBytes + kPieceBytes;
        track.held.reset(new uint8_t[track.heldCapacity]);
        track.readyCapacity = size_t(rate) * size_t(frameBytes_);  // a second
        track.ready.reset(new uint8_t[track.readyCapacity]);
        track.stream =
            SDL_NewAudioStream(track.eightBit ? AUDIO_U8 : AUDIO_S16LSB, static_cast<Uint8>(source.channelCount),
                               static_cast<int>(source.sampleRate), format, static_cast<Uint8>(channels), rate);
        if (track.stream == nullptr) {
            error = std::string("Cannot convert the sound: ") + SDL_GetError();
            return false;
        }
    }
    scratch_.resize(kPieceBytes);
    signedSilence_.assign(kPieceBytes, 0);
    unsignedSilence_.assign(kPieceBytes, 0x80);
    return true;
}

bool Mixer::Hears(int track) const
{
    return std::any_of(tracks_.begin(), tracks_.end(), [track](const Track& t) { return t.index == track; });
}

void Mixer::Clear()
{
    for (Track& track : tracks_) {
        SDL_AudioStreamClear(track.stream);
        track.heldBytes = 0;
        track.readyBytes = 0;
        track.readyStart = 0;
        track.fed = 0;
        track.converted = 0;
        track.convertedLimit = UINT64_MAX;
    }
}

// Whole units go on to the stream; the rest waits for more.
bool Mixer::Take(Track& track, const uint8_t* bytes, size_t count)
{
    bool fine = true;
    while (count > 0) {
        const size_t n = std::min(count, track.heldCapacity - track.heldBytes);
        std::memcpy(track.held.get() + track.heldBytes, bytes, n);
        track.heldBytes += n;
        bytes += n;
        count -= n;
        const size_t whole = track.heldBytes - track.heldBytes % track.unitBytes;
        if (whole > 0) {
            fine = SDL_AudioStreamPut(track.stream, track.held.get(), static_cast<int>(whole)) == 0 && fine;
            std::memmove(track.held.get(), track.held.get() + whole, track.heldBytes - whole);
            track.heldBytes -= whole;
            Drain(track);
        }
    }
    return fine;
}

void Mixer::Drain(Track& track)
{
    while (track.readyBytes < track.readyCapacity) {
        const size_t end = (track.readyStart + track.readyBytes) % track.readyCapacity;
        const size_t room = std::min(track.readyCapacity - track.readyBytes, track.readyCapacity - end);
        const size_t whole = room - room % static_cast<size_t>(frameBytes_);
        if (whole == 0) {
            break;
        }
        const int got = Get(track, track.ready.get() + end, whole);
        if (got <= 0) {
            break;
        }
        track.readyBytes += static_cast<size_t>(got);
    }
}

// From the circle first, then from what SDL still holds beyond it.
int Mixer::Pull(Track& track, uint8_t* to, int bytes)
{
    int done = 0;
    while (done < bytes && track.readyBytes > 0) {
        const size_t n =
            std::min({static_cast<size_t>(bytes - done), track.readyBytes, track.readyCapacity - track.readyStart});
        std::memcpy(to + done, track.ready.get() + track.readyStart, n);
        track.readyStart = (track.readyStart + n) % track.readyCapacity;
        track.readyBytes -= n;
        done += static_cast<int>(n);
    }
    if (done < bytes) {
        done += std::max(Get(track, to + done, static_cast<size_t>(bytes - done)), 0);
    }
    Drain(track);
    return done;
}

// Whole device sample frames, and none beyond the limit.
int Mixer::Get(Track& track, uint8_t* to, size_t bytes)
{
    const uint64_t allowed = std::min<uint64_t>(bytes, track.convertedLimit - track.converted);
    const int asked = static_cast<int>(allowed - allowed % static_cast<uint64_t>(frameBytes_));
    if (asked <= 0) {
        return 0;
    }
    const int got = SDL_AudioStreamGet(track.stream, to, asked);
    if (got > 0) {
        track.converted += static_cast<uint64_t>(got);
    }
    return got;
}

int64_t Mixer::Waiting(const Track& track) const
{
    const uint64_t available = static_cast<uint64_t>(std::max(SDL_AudioStreamAvailable(track.stream), 0));
    return static_cast<int64_t>(track.readyBytes) +
           static_cast<int64_t>(std::min(available, track.convertedLimit - track.converted));
}

// In unsigned arithmetic that cannot overflow for any sound a file holds.
uint64_t Mixer::OutputFrames(const Track& track, uint64_t inputFrames) const
{
    const uint64_t rate = static_cast<uint64_t>(rate_);
    return inputFrames / track.rate * rate + inputFrames % track.rate * rate / track.rate;
}

bool Mixer::TakeSilence(Track& track, uint64_t sampleFrames)
{
    const std::vector<uint8_t>& silence = track.eightBit ? unsignedSilence_ : signedSilence_;
    const uint64_t perPiece = silence.size() / static_cast<size_t>(track.inputFrameBytes);
    bool fine = true;
    while (sampleFrames > 0) {
        const uint64_t frames = std::min(sampleFrames, perPiece);
        fine = Take(track, silence.data(), static_cast<size_t>(frames) * static_cast<size_t>(track.inputFrameBytes)) &&
               fine;
        track.fed += frames;
        sampleFrames -= frames;
    }
    return fine;
}

bool Mixer::Feed(const SmackerDecoder& decoder, uint64_t sequence)
{
    bool fine = true;
    for (Track& track : tracks_) {
        const SmackerAudioTrack& source = decoder.audioTracks[track.index];
        const uint32_t bytes = std::min(source.bytesInBuffer, source.bufferSize);
        const uint32_t whole = bytes - bytes % static_cast<uint32_t>(track.inputFrameBytes);
        if (whole > 0) {
            fine = Take(track, source.buffer, whole) && fine;
            track.fed += whole / static_cast<uint32_t>(track.inputFrameBytes);
        }
        // A frame without a chunk is the track's silence for the frame's
        // time, so that what follows a gap plays at its own time. A frame
        // with one is taken as it is: a file's own small unevenness is not
        // patched with bits of silence. At most a second per frame: a frame
        // time of days costs no more than that.
        if (whole == 0) {
            const double end =
                static_cast<double>(sequence + 1) * static_cast<double>(frameMicroseconds_) * track.rate / 1e6;
            const double gap = std::min(end - static_cast<double>(track.fed), static_cast<double>(track.rate));
            if (gap >= 1.0) {
                fine = TakeSilence(track, static_cast<uint64_t>(gap)) && fine;
            }
        }
    }
    return fine;
}

uint64_t Mixer::Position() const { return tracks_.empty() ? 0 : OutputFrames(tracks_.front(), tracks_.front().fed); }

void Mixer::Flush()
{
    for (Track& track : tracks_) {
        // SDL's resampler holds back up to 512 sample frames (more when
        // the rate falls) to look ahead with, and its flush does not give
        // them back: silence behind the sound pushes them out, and the
        // sound handed out stops where the track's own sound ends.
        track.convertedLimit = OutputFrames(track, track.fed) * static_cast<uint64_t>(frameBytes_);
        const uint64_t fed = track.fed;
        TakeSilence(track, 512 * (uint64_t(track.rate) / uint64_t(rate_) + 2));
        track.fed = fed;  // the padding is no part of the timeline
        if (track.heldBytes > 0) {
            SDL_AudioStreamPut(track.stream, track.held.get(), static_cast<int>(track.heldBytes));
            track.heldBytes = 0;
        }
        SDL_AudioStreamFlush(track.stream);
        Drain(track);
    }
}

int64_t Mixer::Ready() const
{
    int64_t least = -1;
    for (const Track& track : tracks_) {
        const int64_t available = Waiting(track);
        least = least < 0 ? available : std::min(least, available);
    }
    return std::max<int64_t>(least, 0);
}

int64_t Mixer::Left() const
{
    int64_t most = 0;
    for (const Track& track : tracks_) {
        most = std::max<int64_t>(most, Waiting(track) + static_cast<int64_t>(track.heldBytes));
    }
    return most;
}

int Mixer::Read(uint8_t* out, int bytes)
{
    std::memset(out, silence_, static_cast<size_t>(bytes));
    if (tracks_.empty() || frameBytes_ == 0) {
        return 0;
    }
    const int wanted = bytes - bytes % frameBytes_;
    const int pieceMost = static_cast<int>(scratch_.size()) - static_cast<int>(scratch_.size()) % frameBytes_;
    const bool floats = format_ == AUDIO_F32LSB || format_ == AUDIO_F32MSB;
    int media = 0;
    bool first = true;
    for (Track& track : tracks_) {
        int done = 0;
        if (first) {
            // The first track is taken as it comes: with one track the
            // device gets exactly the converted sound (floats held within
            // -1 to 1, where the resampler may overshoot).
            done = Pull(track, out, wanted);
            if (floats) {
                ClampFloats(out, done, format_ == AUDIO_F32MSB);
            }
            first = false;
        } else {
            while (done < wanted) {
                const int piece = std::min(wanted - done, pieceMost);
                const int got = Pull(track, scratch_.data(), piece);
                if (got <= 0) {
                    break;
                }
                if (floats) {
                    MixFloats(out + done, scratch_.data(), got, format_ == AUDIO_F32MSB);
                } else {
                    SDL_MixAudioFormat(out + done, scratch_.data(), format_, static_cast<Uint32>(got),
                                       SDL_MIX_MAXVOLUME);
                }
                done += got;
                if (got < piece) {
                    break;
                }
            }
        }
        media = std::max(media, done);
    }
    return media;
}

}  // namespace reelkit::playback
