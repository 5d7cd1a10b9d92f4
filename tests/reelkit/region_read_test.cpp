// SPDX-License-Identifier: Zlib
// Regions are read whole, asking again while the stream delivers less than
// asked: a caller's stream that answers in small pieces (an archive reader,
// a network buffer) still gets every byte of every region decoded, where a
// reader that took a short answer for the end would decode zeros.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "faulty_rwops.h"
#include "noise_clip.h"
#include "recording_rwops.h"
#include "video_playback.h"
#include "smk_encoder.h"

using namespace reelkit::encoder;
using namespace reelkit::testkit;

namespace {

Bytes NoisyClip(bool withAudio = true, bool paletteChanges = true)
{
    NoiseClip clip(64, 48, 4, 90, 7);
    clip.paletteChanges = paletteChanges;
    if (withAudio) {
        clip.tracks[0] = NoiseTrack{2, 16, 400};
    }
    return clip.Encode();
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

namespace {

constexpr size_t kWindow = size_t(64) << 10;

// A clip whose frame 0 packet holds a 16-bit stereo audio chunk and a video
// region of more than two 64 KiB windows each, from noise that no code
// compresses much.
Bytes LargeRegionClip()
{
    NoiseClip clip(512, 288, 2, 256, 11);
    clip.tracks[0] = NoiseTrack{2, 16, 20000};
    return clip.Encode();
}

uint32_t ReadLE32(const Bytes& file, size_t at)
{
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
           uint32_t(file[at + 3]) << 24;
}

// Where frame 0's chunks begin: [0] its audio chunk's payload, [1] its
// video region.
std::array<size_t, 2> FrameZeroRegions(const Bytes& file)
{
    const uint32_t frames = ReadLE32(file, 12) + (ReadLE32(file, 20) & 1);
    const size_t index = 104;
    size_t at = index + 5 * size_t(frames) + ReadLE32(file, 52);
    const uint8_t flags = file[index + 4 * size_t(frames)];
    if (flags & 1) {
        at += 4 * size_t(file[at]);
    }
    EXPECT_EQ(flags & 0xFE, 0x02) << "frame 0 should carry track 0's audio only";
    const size_t audio = at + 4;
    at += ReadLE32(file, at);
    return {audio, at};
}

// What a caller sees after each frame, and where the stream stands.
struct Seen {
    Bytes picture;
    Bytes audio;
    uint32_t nextFramePos;
    int64_t position;
    bool endOfStream;
    std::string message;
    bool operator==(const Seen& o) const
    {
        return picture == o.picture && audio == o.audio && nextFramePos == o.nextFramePos && position == o.position &&
               endOfStream == o.endOfStream && message == o.message;
    }
};

struct Played {
    std::vector<Seen> frames;
    size_t bytesRead = 0;
};

// How the file comes: at once, in pieces of at most `piece` bytes, or from
// a stream that cannot tell its size (which is then learnt by reading).
struct Source {
    size_t piece = SIZE_MAX;
    bool sizeKnown = true;
};

Played PlayWith(const Bytes& file, bool reference, const Source& source = {})
{
    RecordingStream recording(file);
    recording.SetMaxBytesPerRead(source.piece);
    StreamFaults faults;
    faults.sizeAnswer = -1;
    FaultyStream unsized(file.data(), file.size(), faults);
    Played played;
    {
        OpenedVideo video(source.sizeKnown ? recording.Open() : unsized.Open());
        EXPECT_TRUE(video.IsOpen());
        if (!video.IsOpen()) {
            return played;
        }
        SmackerDecoder& d = video.Decoder();
        d.useReferenceDecoding = reference;
        std::vector<int16_t> audio(d.audioTracks[0].bufferSize / 2 + 1);
        recording.ClearCalls();
        video.PlayToTheEnd([&](uint32_t) {
            const uint32_t bytes = Smacker_GetAudioData(video.handle, 0, audio.data());
            const uint8_t* raw = reinterpret_cast<const uint8_t*>(audio.data());
            played.frames.push_back({video.CurrentPicture(), Bytes(raw, raw + bytes), d.nextFramePos,
                                     d.stream.GetPosition(), d.stream.Is_Eos(), Smacker_GetLastError()});
        });
    }
    for (const RwCall& read : recording.Reads()) {
        played.bytesRead += read.bytes;
    }
    return played;
}

void ExpectSameAsReference(const Bytes& file, const std::string& name, const Source& source = {})
{
    SmackerCommon::LogError("");
    const Played walked = PlayWith(file, true, source);
    SmackerCommon::LogError("");
    const Played tabled = PlayWith(file, false, source);
    ASSERT_EQ(tabled.frames.size(), walked.frames.size()) << name;
    for (size_t f = 0; f < walked.frames.size(); f++) {
        EXPECT_TRUE(tabled.frames[f] == walked.frames[f]) << name << ", frame " << f;
    }
}

}  // namespace

// Regions larger than the read buffer arrive a window at a time; the bits,
// the stream's position and its end-of-stream flag after each region stay
// those of the word-at-a-time reference, also where the end of the file
// cuts a region at or around a window's edge.
TEST(RegionRead, RegionsLargerThanAWindowDecodeAsTheReferenceDoes)
{
    const Bytes file = LargeRegionClip();
    const std::array<size_t, 2> regions = FrameZeroRegions(file);
    ASSERT_GT(regions[1] - regions[0], kWindow + 16) << "the audio chunk should span windows";
    ASSERT_GT(file.size() - regions[1], 2 * kWindow + 16) << "the video region should span windows";

    ExpectSameAsReference(file, "whole file");
    ExpectSameAsReference(file, "in pieces of 1000 bytes", {1000, true});
    ExpectSameAsReference(file, "in pieces of 5 bytes", {5, true});
    // Where the stream cannot tell its size, a window that ends exactly
    // where the file does learns of the end only from the next read; the
    // second window starts a few bytes before the first one's end.
    const Source unsized{SIZE_MAX, false};
    ExpectSameAsReference(file, "size unknown", unsized);
    for (const size_t region : regions) {
        for (size_t cut = region + kWindow - 1; cut <= region + kWindow + 3; cut++) {
            ExpectSameAsReference(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)),
                                  "cut at " + std::to_string(cut), unsized);
        }
        for (size_t cut = region + 2 * kWindow - 20; cut <= region + 2 * kWindow - 6; cut++) {
            ExpectSameAsReference(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)),
                                  "cut at " + std::to_string(cut), unsized);
        }
    }
}

// A damaged size word that claims the rest of a large file for frame 0:
// the region is read no further than its codes go, plus one window, and
// the flag of the stream's end stays clear (the picture's codes end long
// before the file does), as after the word-at-a-time reader's last fetch.
TEST(RegionRead, AClaimedRegionIsReadOnlyAsFarAsItsCodesGo)
{
    Bytes file = LargeRegionClip();
    std::mt19937 rng(5);
    const size_t junk = 8 * kWindow;
    for (size_t i = 0; i < junk; i++) {
        file.push_back(static_cast<uint8_t>(rng()));
    }
    const uint32_t frames = ReadLE32(file, 12) + (ReadLE32(file, 20) & 1);
    const size_t firstPacket = 104 + 5 * size_t(frames) + ReadLE32(file, 52);
    for (const uint32_t claim : {static_cast<uint32_t>(file.size() - firstPacket), 0xFFFFFFF0u}) {
        SCOPED_TRACE(claim);
        Bytes damaged = file;
        for (int b = 0; b < 4; b++) {
            damaged[104 + b] = static_cast<uint8_t>(claim >> (8 * b));
        }
        const Played walked = PlayWith(damaged, true);
        const Played tabled = PlayWith(damaged, false);
        ASSERT_FALSE(walked.frames.empty());
        ASSERT_EQ(tabled.frames.size(), walked.frames.size());
        for (size_t f = 0; f < walked.frames.size(); f++) {
            EXPECT_TRUE(tabled.frames[f] == walked.frames[f]) << "frame " << f;
        }
        EXPECT_EQ(walked.frames[0].position, static_cast<int64_t>(damaged.size()));
        EXPECT_FALSE(tabled.frames[0].endOfStream);
        // The reference reads exactly what the codes consume.
        EXPECT_LE(tabled.bytesRead, walked.bytesRead + kWindow);
    }
}

// After a region the stream's end-of-stream flag follows the stream's own
// rule, whichever way the region was decoded: it tells whether the latest
// read brought nothing, the reads being those a word-at-a-time reader makes
// for the bits decoded. A picture without blocks decodes no bit, so that
// reader makes only its first fetch.
TEST(RegionRead, TheEndOfStreamFlagAfterARegionFollowsTheStreamsRule)
{
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t size;
        bool flagBefore;
        bool flagAfter;
    };
    const Case cases[] = {
        {"region inside the stream", 10, 50, true, false},
        {"region running past the end, first word whole", 90, 50, false, false},
        {"first word cut by the end: some bytes came", 98, 50, true, false},
        {"region starting at the end", 100, 50, false, true},
        {"empty region: no read, flag kept", 10, 0, true, true},
        {"empty region: no read, flag kept clear", 100, 0, false, false},
    };
    const Bytes bytes(100, 0x5A);
    for (const Case& c : cases) {
        for (const bool reference : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reference ? ", reference" : ", tables"));
            SmackerDecoder decoder;
            decoder.useReferenceDecoding = reference;
            decoder.stream.Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
            decoder.stream.Seek(static_cast<int32_t>(c.start), SmackerCommon::FileStream::kSeekStart);
            decoder.stream.endOfStream = c.flagBefore;
            decoder.DecodeFrame(c.size);
            EXPECT_EQ(decoder.stream.Is_Eos(), c.flagAfter);
            EXPECT_EQ(decoder.stream.GetPosition(), std::min<int64_t>(c.start + c.size, 100));
        }
    }
}
