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
// Units last at most 100 ms and hold at most this many sample frames; a
// period longer than the longest unit is not waited for.
constexpr uint32_t kUnitFrames = 1024;
constexpr uint32_t kLongestUnitFrames = 4096;
// Converted sound kept ready per track: a second, and no more than this.
constexpr size_t kMostReadyBytes = size_t(1) << 20;
// SDL's resampler looks this many sample frames ahead at the lower rate.
constexpr int64_t kResamplerLookAhead = 512;

// SDL mixes floats without bounds; a device takes -1 to 1, so the sum is
// held there as integer sums are held at their limits.
void MixFloats(uint8_t* to, const uint8_t* from, int bytes, bool bigEndian, int volume)
{
    const float gain = static_cast<float>(volume) / SDL_MIX_MAXVOLUME;
    for (int i = 0; i + 4 <= bytes; i += 4) {
        float a = 0;
        float b = 0;
        std::memcpy(&a, to + i, 4);
        std::memcpy(&b, from + i, 4);
        a = bigEndian ? SDL_SwapFloatBE(a) : SDL_SwapFloatLE(a);
        b = bigEndian ? SDL_SwapFloatBE(b) : SDL_SwapFloatLE(b);
        // Also a NaN from the resampler's overshoot of a damaged track
        // comes out within bounds.
        float sum = a + (volume == SDL_MIX_MAXVOLUME ? b : b * gain);
        sum = sum >= -1.0f ? (sum <= 1.0f ? sum : 1.0f) : (sum < -1.0f ? -1.0f : 0.0f);
        sum = bigEndian ? SDL_SwapFloatBE(sum) : SDL_SwapFloatLE(sum);
        std::memcpy(to + i, &sum, 4);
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
    const uint32_t frames = std::clamp<uint32_t>(inputRate / 10, 1, kUnitFrames);
    return period * ((frames + period - 1) / period);
}

Mixer::~Mixer()
{
    for (Track& track : tracks_) {
        SDL_FreeAudioStream(track.stream);
    }
}

void Mixer::Open(const SmackerDecoder& decoder, const bool carries[7], int rate, SDL_AudioFormat format, int channels,
                 int64_t frameMicroseconds, ReelkitPlaybackTrackStatus status[7])
{
    rate_ = rate;
    format_ = format;
    frameBytes_ = channels * static_cast<int>(SDL_AUDIO_BITSIZE(format) / 8);
    silence_ = format == AUDIO_U8 ? 0x80 : 0;
    frameMicroseconds_ = frameMicroseconds;
    scratch_.resize(kPieceBytes);
    signedSilence_.assign(kPieceBytes, 0);
    unsignedSilence_.assign(kPieceBytes, 0x80);
    for (int k = 0; k < 7; ++k) {
        const SmackerAudioTrack& source = decoder.audioTracks[k];
        if (!carries[k]) {
            continue;
        }
        if (source.sampleRate < REELKIT_PLAYBACK_MIN_RATE || source.sampleRate > REELKIT_PLAYBACK_MAX_RATE) {
            status[k] = REELKIT_TRACK_BAD_RATE;
            continue;
        }
        const bool eightBit = source.bitsPerSample != 16;
        SDL_AudioStream* stream =
            SDL_NewAudioStream(eightBit ? AUDIO_U8 : AUDIO_S16LSB, static_cast<Uint8>(source.channelCount),
                               static_cast<int>(source.sampleRate), format, static_cast<Uint8>(channels), rate);
        if (stream == nullptr) {
            status[k] = REELKIT_TRACK_CANNOT_CONVERT;
            continue;
        }
        tracks_.emplace_back();
        Track& track = tracks_.back();
        track.stream = stream;
        track.index = k;
        track.rate = source.sampleRate;
        track.eightBit = eightBit;
        track.inputFrameBytes = static_cast<int>(source.channelCount * (eightBit ? 1 : 2));
        track.unitBytes = size_t(ConversionUnit(source.sampleRate, static_cast<uint32_t>(rate))) *
                          static_cast<size_t>(track.inputFrameBytes);
        track.held.reserve(2 * track.unitBytes + source.bufferSize);
        const size_t second = size_t(rate) * size_t(frameBytes_);
        track.readyCapacity =
            std::max<size_t>(frameBytes_, std::min(second, kMostReadyBytes - kMostReadyBytes % frameBytes_));
        track.ready.reset(new uint8_t[track.readyCapacity]);
        status[k] = REELKIT_TRACK_PLAYABLE;
    }
}

bool Mixer::Converts(int track) const
{
    return std::any_of(tracks_.begin(), tracks_.end(), [track](const Track& t) { return t.index == track; });
}

bool Mixer::Hears(int track) const { return Converts(track) && ((heard_ >> track) & 1) != 0; }

int64_t Mixer::LookAheadMicroseconds() const
{
    int64_t most = 0;
    for (const Track& track : tracks_) {
        const int64_t lower = std::min<int64_t>(track.rate, rate_);
        most = std::max(most, kResamplerLookAhead * 1000000 / lower + 1);
    }
    return most;
}

void Mixer::Clear()
{
    for (Track& track : tracks_) {
        SDL_AudioStreamClear(track.stream);
        track.held.clear();
        track.heldStart = 0;
        track.readyBytes = 0;
        track.readyStart = 0;
        track.fed = 0;
        track.converted = 0;
        track.convertedLimit = UINT64_MAX;
        track.streamFlushed = false;
        track.discard = 0;
    }
    flushed_ = false;
}

// Kept as input: the reads decide when it is converted.
void Mixer::Take(Track& track, const uint8_t* bytes, size_t count)
{
    if (track.heldStart == track.held.size()) {
        track.held.clear();
        track.heldStart = 0;
    } else if (track.heldStart > track.held.size() / 2) {
        track.held.erase(track.held.begin(), track.held.begin() + static_cast<std::ptrdiff_t>(track.heldStart));
        track.heldStart = 0;
    }
    track.held.insert(track.held.end(), bytes, bytes + count);
}

void Mixer::TakeSilence(Track& track, uint64_t sampleFrames)
{
    const std::vector<uint8_t>& silence = track.eightBit ? unsignedSilence_ : signedSilence_;
    const uint64_t perPiece = silence.size() / static_cast<size_t>(track.inputFrameBytes);
    while (sampleFrames > 0) {
        const uint64_t frames = std::min(sampleFrames, perPiece);
        Take(track, silence.data(), static_cast<size_t>(frames) * static_cast<size_t>(track.inputFrameBytes));
        track.fed += frames;
        sampleFrames -= frames;
    }
}

// Whole units go to the stream until `want` bytes are converted (beyond
// those to be dropped); after the flush the rest goes too.
void Mixer::Pump(Track& track, uint64_t want)
{
    for (;;) {
        Drain(track);
        const uint64_t have = Converted(track);
        if (have >= want + track.discard || failed_) {
            return;
        }
        const size_t pending = track.held.size() - track.heldStart;
        const size_t whole = pending - pending % track.unitBytes;
        if (whole > 0) {
            // One unit per call, whatever the reads ask: SDL's resampler
            // then gives the same sound for every pattern of reads.
            failed_ = SDL_AudioStreamPut(track.stream, track.held.data() + track.heldStart,
                                         static_cast<int>(track.unitBytes)) != 0 ||
                      failed_;
            track.heldStart += track.unitBytes;
            continue;
        }
        if (flushed_ && !track.streamFlushed) {
            if (pending > 0) {
                failed_ = SDL_AudioStreamPut(track.stream, track.held.data() + track.heldStart,
                                             static_cast<int>(pending)) != 0 ||
                          failed_;
            }
            track.heldStart = track.held.size();
            SDL_AudioStreamFlush(track.stream);
            track.streamFlushed = true;
            continue;
        }
        return;
    }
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

// From the circle first, then from what SDL still holds beyond it; what is
// to be dropped goes first, through the caller's room.
int Mixer::Pull(Track& track, uint8_t* to, int bytes)
{
    while (track.discard > 0) {
        const size_t fromReady = static_cast<size_t>(
            std::min<uint64_t>({track.discard, track.readyBytes, track.readyCapacity - track.readyStart}));
        if (fromReady > 0) {
            track.readyStart = (track.readyStart + fromReady) % track.readyCapacity;
            track.readyBytes -= fromReady;
            track.discard -= fromReady;
            continue;
        }
        const int got =
            Get(track, to, static_cast<size_t>(std::min<uint64_t>(track.discard, static_cast<uint64_t>(bytes))));
        if (got <= 0) {
            return 0;
        }
        track.discard -= static_cast<uint64_t>(got);
    }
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

// Converted bytes waiting for the device, those to be dropped included.
uint64_t Mixer::Converted(const Track& track) const
{
    const uint64_t available = static_cast<uint64_t>(std::max(SDL_AudioStreamAvailable(track.stream), 0));
    return track.readyBytes + std::min(available, track.convertedLimit - track.converted);
}

// In unsigned arithmetic that cannot overflow for any sound a file holds.
uint64_t Mixer::OutputFrames(const Track& track, uint64_t inputFrames) const
{
    const uint64_t rate = static_cast<uint64_t>(rate_);
    return inputFrames / track.rate * rate + inputFrames % track.rate * rate / track.rate;
}

void Mixer::Feed(const SmackerDecoder& decoder, uint64_t sequence)
{
    for (Track& track : tracks_) {
        const SmackerAudioTrack& source = decoder.audioTracks[track.index];
        const uint32_t bytes = std::min(source.bytesInBuffer, source.bufferSize);
        const uint32_t whole = bytes - bytes % static_cast<uint32_t>(track.inputFrameBytes);
        if (whole > 0) {
            Take(track, source.buffer, whole);
            track.fed += whole / static_cast<uint32_t>(track.inputFrameBytes);
            continue;
        }
        // A frame without a chunk is the track's silence for the frame's
        // time, so that what follows a gap plays at its own time. A frame
        // with one is taken as it is: a file's own small unevenness is not
        // patched with bits of silence. At most a second per frame: a frame
        // time of days costs no more than that.
        const double end =
            static_cast<double>(sequence + 1) * static_cast<double>(frameMicroseconds_) * track.rate / 1e6;
        const double gap = std::min(end - static_cast<double>(track.fed), static_cast<double>(track.rate));
        if (gap >= 1.0) {
            TakeSilence(track, static_cast<uint64_t>(gap));
        }
    }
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
    }
    flushed_ = true;
}

int64_t Mixer::Ready(int64_t want)
{
    int64_t least = -1;
    for (Track& track : tracks_) {
        Pump(track, static_cast<uint64_t>(std::max<int64_t>(want, 0)));
        const uint64_t converted = Converted(track);
        const int64_t available = static_cast<int64_t>(converted - std::min(converted, track.discard));
        least = least < 0 ? available : std::min(least, available);
    }
    return std::max<int64_t>(least, 0);
}

int64_t Mixer::Left() const
{
    int64_t most = 0;
    for (const Track& track : tracks_) {
        const uint64_t converted = Converted(track);
        uint64_t left = converted - std::min(converted, track.discard);
        if (!track.streamFlushed) {
            const uint64_t pending = (track.held.size() - track.heldStart) / static_cast<size_t>(track.inputFrameBytes);
            left += std::min(OutputFrames(track, pending + 1) * static_cast<uint64_t>(frameBytes_),
                             track.convertedLimit - track.converted);
        }
        most = std::max<int64_t>(most, static_cast<int64_t>(std::min<uint64_t>(left, INT64_MAX)));
    }
    return most;
}

void Mixer::Mix(uint8_t* to, const uint8_t* from, int bytes, int volume) const
{
    if (format_ == AUDIO_F32LSB || format_ == AUDIO_F32MSB) {
        MixFloats(to, from, bytes, format_ == AUDIO_F32MSB, volume);
    } else {
        SDL_MixAudioFormat(to, from, format_, static_cast<Uint32>(bytes), volume);
    }
}

int Mixer::Read(uint8_t* out, int bytes)
{
    std::memset(out, silence_, static_cast<size_t>(bytes));
    if (tracks_.empty() || frameBytes_ == 0) {
        return 0;
    }
    const int wanted = bytes - bytes % frameBytes_;
    // The same stretch of every track: what all of them have, or at the end
    // what the longest has (the others then end in silence).
    int64_t least = -1;
    int64_t most = 0;
    for (Track& track : tracks_) {
        Pump(track, static_cast<uint64_t>(wanted));
        const uint64_t converted = Converted(track);
        const int64_t available = static_cast<int64_t>(converted - std::min(converted, track.discard));
        least = least < 0 ? available : std::min(least, available);
        most = std::max(most, available);
    }
    int64_t common = std::min<int64_t>(flushed_ ? most : least, wanted);
    common -= common % frameBytes_;
    const int n = static_cast<int>(common);
    const int pieceMost = static_cast<int>(scratch_.size()) - static_cast<int>(scratch_.size()) % frameBytes_;
    for (Track& track : tracks_) {
        const int volume = Hears(track.index) ? volume_[track.index] : 0;
        int done = 0;
        while (done < n) {
            const int piece = std::min(n - done, pieceMost);
            const int got = Pull(track, scratch_.data(), piece);
            if (got <= 0) {
                break;
            }
            if (volume > 0) {
                Mix(out + done, scratch_.data(), got, volume);
            }
            done += got;
            if (got < piece) {
                break;
            }
        }
    }
    return n;
}

void Mixer::Skip(uint64_t bytes)
{
    for (Track& track : tracks_) {
        track.discard += bytes;
    }
}

bool Mixer::TakeFailure()
{
    const bool fine = !failed_;
    failed_ = false;
    return fine;
}

}  // namespace reelkit::playback
