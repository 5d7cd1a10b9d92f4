// SPDX-License-Identifier: Zlib
#include "playback_mixer.h"

#include <algorithm>
#include <cstring>

#include <reelkit/smacker_decoder.h>

namespace reelkit::playback {

namespace {

// Silence is put and mixing is done through buffers of this size, so that
// neither ever grows while playing.
constexpr size_t kPieceBytes = 16384;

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

}  // namespace

Mixer::~Mixer()
{
    // Open stores a track only once its stream exists, so this also frees the streams of an Open
    // that failed at a later track.
    for (Track& track : tracks_) {
        SDL_FreeAudioStream(track.stream);
    }
}

bool Mixer::Open(const SmackerDecoder& decoder, unsigned tracks, int rate, SDL_AudioFormat format, int channels,
                 int64_t frameMicroseconds, std::string& error)
{
    // No device rate means playing without sound, which is no error: the track list stays empty
    // and Read hands out silence.
    if (rate <= 0) {
        return true;
    }
    // Both checks come before any member is set, so a refused format leaves the mixer without
    // tracks.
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
    // Bytes in one sample frame over all channels: 16-bit stereo gives 2 * 16 / 8 = 4.
    frameBytes_ = channels * static_cast<int>(SDL_AUDIO_BITSIZE(format) / 8);
    silence_ = format == AUDIO_U8 ? 0x80 : 0;
    frameMicroseconds_ = frameMicroseconds;
    for (int k = 0; k < 7; ++k) {
        const SmackerAudioTrack& source = decoder.audioTracks[k];
        // Bit k of the mask selects track k, so 5 picks tracks 0 and 2; a mask of 0 picks each
        // track that has a buffer.
        const bool chosen = tracks == 0 ? source.bufferSize > 0 : (tracks >> k) & 1;
        if (!chosen || source.sampleRate == 0 || source.bufferSize == 0) {
            continue;  // a track without a chunk in frame 0 never decodes any
        }
        Track track;
        track.index = k;
        track.rate = source.sampleRate;
        const SDL_AudioFormat input = source.bitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
        // Tells PutSilence which silence to use: unsigned 8-bit samples rest at 0x80, signed
        // 16-bit ones at 0.
        track.eightBit = source.bitsPerSample != 16;
        track.inputFrameBytes = static_cast<int>(source.channelCount * (source.bitsPerSample == 16 ? 2 : 1));
        track.stream =
            SDL_NewAudioStream(input, static_cast<Uint8>(source.channelCount), static_cast<int>(source.sampleRate),
                               format, static_cast<Uint8>(channels), rate);
        if (track.stream == nullptr) {
            error = std::string("Cannot convert the sound: ") + SDL_GetError();
            return false;
        }
        tracks_.push_back(track);
    }
    scratch_.resize(kPieceBytes);
    signedSilence_.assign(kPieceBytes, 0);
    unsignedSilence_.assign(kPieceBytes, 0x80);
    return true;
}

// Compares the stored index, not the position in the list, as Open leaves tracks out: tracks 0 and
// 2 sit at positions 0 and 1.
bool Mixer::Hears(int track) const
{
    return std::any_of(tracks_.begin(), tracks_.end(), [track](const Track& t) { return t.index == track; });
}

void Mixer::Clear()
{
    for (Track& track : tracks_) {
        SDL_AudioStreamClear(track.stream);
        // Must restart together with the caller's sequence, since Feed measures one against the
        // other.
        track.fed = 0;
    }
}

bool Mixer::PutSilence(Track& track, uint64_t sampleFrames)
{
    const std::vector<uint8_t>& silence = track.eightBit ? unsignedSilence_ : signedSilence_;
    // Whole sample frames per piece: at 4 bytes each that is 4096, so 10000 go in as 4096, 4096
    // and 1808.
    const uint64_t perPiece = silence.size() / static_cast<size_t>(track.inputFrameBytes);
    while (sampleFrames > 0) {
        const uint64_t frames = std::min(sampleFrames, perPiece);
        const int bytes = static_cast<int>(frames) * track.inputFrameBytes;
        if (SDL_AudioStreamPut(track.stream, silence.data(), bytes) != 0) {
            return false;
        }
        track.fed += frames;
        sampleFrames -= frames;
    }
    return true;
}

// Gives each track its chunk, then pads a track that has fallen behind the video's time. A failure
// on one track does not keep the others from being fed.
bool Mixer::Feed(const SmackerDecoder& decoder, uint64_t sequence)
{
    bool fine = true;
    for (Track& track : tracks_) {
        const SmackerAudioTrack& source = decoder.audioTracks[track.index];
        const uint32_t bytes = std::min(source.bytesInBuffer, source.bufferSize);
        // A partial sample frame at the end of the chunk is dropped, which keeps the channels in
        // step.
        const uint32_t whole = bytes - bytes % static_cast<uint32_t>(track.inputFrameBytes);
        if (whole > 0) {
            // The put stands before "&& fine" so that it runs even after an earlier failure.
            fine = SDL_AudioStreamPut(track.stream, source.buffer, static_cast<int>(whole)) == 0 && fine;
            track.fed += whole / static_cast<uint32_t>(track.inputFrameBytes);
        }
        // Where this frame's time ends, in the track's sample frames.
        const double perFrame = static_cast<double>(frameMicroseconds_) * track.rate / 1e6;
        // Computed afresh from the sequence number, so fractions of a sample frame do not add up
        // over time.
        const double end = static_cast<double>(sequence + 1) * perFrame;
        // Being behind by up to one frame is tolerated. At 2205 sample frames a frame, a track
        // with nothing fed gets no silence after sequence 0 (2205 is not below 2205), but after
        // sequence 1 it gets all 4410 at once. One call adds at most a second of silence.
        if (static_cast<double>(track.fed) + perFrame < end) {
            const double gap = std::min(end - static_cast<double>(track.fed), static_cast<double>(track.rate));
            fine = PutSilence(track, static_cast<uint64_t>(gap)) && fine;
        }
    }
    return fine;
}

void Mixer::Flush()
{
    for (Track& track : tracks_) {
        SDL_AudioStreamFlush(track.stream);
    }
}

// The track with the least sets the answer, since a larger read would find it short: 4096 and 1024
// bytes give 1024. The -1 marks that no track has been seen, and no tracks at all give 0.
int64_t Mixer::Ready() const
{
    int64_t least = -1;
    for (const Track& track : tracks_) {
        const int64_t available = SDL_AudioStreamAvailable(track.stream);
        least = least < 0 ? available : std::min(least, available);
    }
    return std::max<int64_t>(least, 0);
}

// Here the track with the most counts, so that sound is left until the longest track has run out.
int64_t Mixer::Left() const
{
    int64_t most = 0;
    for (const Track& track : tracks_) {
        most = std::max<int64_t>(most, SDL_AudioStreamAvailable(track.stream));
    }
    return most;
}

int Mixer::Read(uint8_t* out, int bytes)
{
    // Silence goes in first: later tracks are mixed onto what is there, and whatever no track
    // fills is already right.
    std::memset(out, silence_, static_cast<size_t>(bytes));
    // Also keeps the remainder below from dividing by zero when Open stopped before setting the
    // format.
    if (tracks_.empty() || frameBytes_ == 0) {
        return 0;
    }
    const int wanted = bytes - bytes % frameBytes_;
    int media = 0;
    bool first = true;
    for (Track& track : tracks_) {
        int done = 0;
        if (first) {
            // The first track is taken as it comes: with one track the
            // device gets exactly the converted sound.
            const int got = SDL_AudioStreamGet(track.stream, out, wanted);
            // SDL answers -1 on failure, which counts as no sound from this track.
            done = std::max(got, 0);
            first = false;
        } else {
            while (done < wanted) {
                // The scratch buffer is cut to whole sample frames too: at 12 bytes each, 16380 of
                // its 16384 bytes are used.
                const int piece = std::min<int>(
                    wanted - done, static_cast<int>(scratch_.size()) - static_cast<int>(scratch_.size()) % frameBytes_);
                const int got = SDL_AudioStreamGet(track.stream, scratch_.data(), piece);
                if (got <= 0) {
                    break;
                }
                // Adds to the sound already in place, and SDL clamps sums that leave the format's
                // range.
                SDL_MixAudioFormat(out + done, scratch_.data(), format_, static_cast<Uint32>(got), SDL_MIX_MAXVOLUME);
                done += got;
                // Less than asked for means the stream has run dry for now.
                if (got < piece) {
                    break;
                }
            }
        }
        // The longest share counts, so a track that ends early does not shorten the sound
        // reported.
        media = std::max(media, done);
    }
    return media;
}

}  // namespace reelkit::playback
