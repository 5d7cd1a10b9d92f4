// SPDX-License-Identifier: Zlib
// Regions are read whole, asking again while the stream delivers less than
// asked: a caller's stream that answers in small pieces (an archive reader,
// a network buffer) still gets every byte of every region decoded, where a
// reader that took a short answer for the end would decode zeros.
#include <gtest/gtest.h>

#include <random>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "recording_rwops.h"
#include "video_playback.h"
#include "smk_encoder.h"

using namespace reelkit::encoder;
using namespace reelkit::testkit;

namespace {

Bytes NoisyClip(bool withAudio = true, bool paletteChanges = true)
{
    VideoInput input;
    input.width = 64;
    input.height = 48;
    std::mt19937 rng(7);
    for (int f = 0; f < 4; f++) {
        Bytes picture(input.width * input.height);
        for (uint8_t& p : picture) {
            p = static_cast<uint8_t>(rng() % 90);
        }
        input.frames.push_back(picture);
        input.palettes.push_back(MakeLevelPalette(paletteChanges ? static_cast<uint32_t>(f) : 0));
    }
    AudioTrackInput track;
    track.format.channels = 2;
    track.format.bitsPerSample = 16;
    for (int f = 0; f < 4; f++) {
        Bytes pcm(400 * 4);
        for (uint8_t& b : pcm) {
            b = static_cast<uint8_t>(rng());
        }
        track.frames.push_back(pcm);
    }
    if (withAudio) {
        input.tracks[0] = track;
    }
    return EncodeVideo(input).file;
}

// Every picture and every track-0 sound of the file, in order.
std::vector<Bytes> PlayThrough(SDL_RWops* ops)
{
    std::vector<Bytes> out;
    OpenedVideo video(ops);
    EXPECT_TRUE(video.IsOpen());
    if (!video.IsOpen()) {
        return out;
    }
    std::vector<int16_t> audio(Smacker_GetAudioTrackDetails(video.handle, 0).bufferSize / 2 + 1);
    video.PlayToTheEnd([&](uint32_t) {
        out.push_back(video.CurrentPicture());
        const uint32_t bytes = Smacker_GetAudioData(video.handle, 0, audio.data());
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(audio.data());
        out.emplace_back(raw, raw + bytes);
    });
    return out;
}

TEST(RegionRead, StreamsThatAnswerInPiecesStillGetEveryByte)
{
    const Bytes file = NoisyClip();
    const std::vector<Bytes> expected = PlayThrough(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())));
    ASSERT_EQ(expected.size(), 8u);
    // The pieces stay larger than the 4-byte header words, which are read
    // with one call each as they always were.
    for (size_t piece : {5, 64, 1000}) {
        SCOPED_TRACE(piece);
        RecordingStream stream(file);
        stream.SetMaxBytesPerRead(piece);
        EXPECT_EQ(PlayThrough(stream.Open()), expected);
    }
}

// A frame whose packet is only its video region, read through a stream
// that never answers more than three bytes at a time: a word-at-a-time
// reader would take each short word for the end of the file.
TEST(RegionRead, AVideoRegionReadThreeBytesAtATimeDecodesExactly)
{
    const Bytes file = NoisyClip(false, false);
    const std::vector<Bytes> expected = PlayThrough(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())));

    RecordingStream pieces(file);
    pieces.SetMaxBytesPerRead(3);
    SDL_RWops* plain = SDL_RWFromConstMem(file.data(), static_cast<int>(file.size()));
    OpenedVideo video(plain);
    ASSERT_TRUE(video.IsOpen());
    Smacker_GetNextFrame(video.handle);
    // From frame 1 on the decoder reads through the piecemeal stream, from
    // where the plain one stood.
    SDL_RWops* piecemeal = pieces.Open();
    SDL_RWseek(piecemeal, SDL_RWtell(plain), RW_SEEK_SET);
    video.Decoder().stream.rwops = piecemeal;
    SDL_RWclose(plain);
    for (size_t frame = 1; frame < 4; frame++) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(Smacker_GetNextFrame(video.handle), frame);
        EXPECT_EQ(video.CurrentPicture(), expected[2 * frame]);
    }
}

}  // namespace
