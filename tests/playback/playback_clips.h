// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TESTS_PLAYBACK_CLIPS_H
#define REELKIT_TESTS_PLAYBACK_CLIPS_H

// Clips for the playback tests, written by our encoder: small pictures that
// name their frame, and tracks whose sound names its frame too, so that a
// test can tell which frame a picture or a stretch of sound belongs to.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <SDL_audio.h>
#include <reelkit/playback.h>

#include "smk_encoder.h"

namespace reelkit::testkit {

using reelkit::encoder::Bytes;

struct ClipTrack {
    uint32_t rate = 22050;
    unsigned channels = 1;
    unsigned bits = 16;
    int seed = 0;  // tracks of different seeds sound different
    // Frames from gapFrom up to gapTo carry no chunk of this track.
    size_t gapFrom = 0;
    size_t gapTo = 0;
    // Each frame's chunk lasts this many frame times: above 1 the sound is
    // longer than the pictures, below shorter.
    double stretch = 1.0;
};

struct ClipLayout {
    uint32_t width = 16;
    uint32_t height = 8;
    size_t frames = 30;
    double fps = 15.0;
    bool ringFrame = false;
    std::array<std::optional<ClipTrack>, 7> tracks;
};

struct Clip {
    reelkit::encoder::EncodedVideo video;
    int64_t frameMicroseconds = 0;
    std::array<std::optional<ClipTrack>, 7> tracks;
    // Per track, per frame: the PCM the frame carries.
    std::array<std::vector<Bytes>, 7> chunks;
};

Clip MakeClip(const ClipLayout& layout);

// The level a 16-bit track of this seed holds during frame k (within a
// small ripple); consecutive frames differ by at least 1500.
int FrameLevel(int seed, size_t frame);
constexpr int kRipple = 200;

// Options for a sound device of the given format.
ReelkitPlaybackOptions DeviceOptions(int rate, SDL_AudioFormat format, int channels,
                                     unsigned tracks = REELKIT_PLAYBACK_ALL_TRACKS, bool loop = false);

// Sample frames of input a playback object gives SDL's converter at a time:
// whole periods of the two rates, at most 100 ms.
uint32_t ConversionUnit(uint32_t inputRate, uint32_t outputRate);

// A track of the clip converted here through the same kind of
// SDL_AudioStream, given its input as the playback object gives it:
// one whole unit (ConversionUnit) per put, and the rest at the end.
Bytes Converted(const Clip& clip, size_t track, SDL_AudioFormat format, int channels, int rate);

// ReelkitPlayback_Update, answering whether a new picture is due.
bool NewPicture(ReelkitPlayback* p, int64_t now);
// ReelkitPlayback_ReadAudio, answering how many bytes are the video's sound.
int ReadSound(ReelkitPlayback* p, void* buffer, int bytes);

// Sums with saturation, as a device mixes: floats are held within -1 to 1
// (also where the first track alone overshoots), integers at their limits.
// Handles 16-bit and float samples in the host's order.
void MixInto(Bytes& sum, const Bytes& add, SDL_AudioFormat format);

}  // namespace reelkit::testkit

#endif
