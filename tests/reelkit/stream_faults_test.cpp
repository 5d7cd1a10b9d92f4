// SPDX-License-Identifier: Zlib
// Streams that do not behave like a plain file: sizes that are unknown or
// lie, positions that cannot be told, seeks that fail or run past the end,
// and files beyond 4 GiB. Regions still end where their bytes end, and a
// stream that gives the decoder nothing to find its packets by is refused.
#include <gtest/gtest.h>

#include <string>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "endless_rwops.h"
#include "faulty_rwops.h"
#include "smk_encoder.h"

using namespace reelkit::encoder;
using namespace reelkit::testkit;

namespace {

constexpr uint32_t kStreamSize = 100;
constexpr uint32_t kRegionStart = 10;

struct SkipCase {
    const char* name;
    StreamFaults faults;
    uint32_t regionSize;
    uint64_t expectedEnd;
};

std::vector<SkipCase> SkipCases()
{
    auto faults = [](auto change) {
        StreamFaults f;
        change(f);
        return f;
    };
    const uint32_t huge = 0xFFFFFFF0u;
    return {
        {"plain", {}, 50, 60},
        {"plain, region past the end", {}, huge, kStreamSize},
        {"size unknown, seeks clamped", faults([](StreamFaults& f) { f.sizeAnswer = -1; }), huge, kStreamSize},
        {"size unknown, seeks past the end", faults([](StreamFaults& f) {
             f.sizeAnswer = -1;
             f.seeksPastEnd = true;
         }),
         huge, kStreamSize},
        {"size below the position", faults([](StreamFaults& f) { f.sizeAnswer = 4; }), 50, 60},
        {"size below the position, region past the end", faults([](StreamFaults& f) {
             f.sizeAnswer = 4;
             f.seeksPastEnd = true;
         }),
         huge, kStreamSize},
        {"position unknown", faults([](StreamFaults& f) { f.tellFails = true; }), 50, 60},
        {"seeks fail", faults([](StreamFaults& f) { f.seeksBeforeFailure = 1; }), 50, 60},
        {"short reads, size unknown", faults([](StreamFaults& f) {
             f.shortReadEvery = 2;
             f.sizeAnswer = -1;
         }),
         huge, kStreamSize},
    };
}

// A decoder over a faulty stream standing at kRegionStart, with no blocks in
// its picture and no audio buffers: what a region costs is only passing it.
struct Probe {
    std::vector<uint8_t> bytes;
    FaultyStream faulty;
    SmackerDecoder decoder;

    explicit Probe(const StreamFaults& faults) : bytes(Filler()), faulty(bytes.data(), bytes.size(), faults)
    {
        decoder.stream.Open(faulty.Open());
        decoder.stream.Seek(kRegionStart, SmackerCommon::FileStream::kSeekStart);
    }
    static std::vector<uint8_t> Filler()
    {
        std::vector<uint8_t> b(kStreamSize);
        for (uint32_t i = 0; i < kStreamSize; i++) {
            b[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        return b;
    }
};

TEST(StreamFaults, RegionsEndWhereTheirBytesEndWhateverTheStreamAnswers)
{
    for (const SkipCase& c : SkipCases()) {
        SCOPED_TRACE(c.name);
        {
            // An audio chunk of a track without a buffer is refused unread.
            Probe p(c.faults);
            ASSERT_EQ(p.faulty.Position(), kRegionStart);
            EXPECT_EQ(p.decoder.DecodeAudio(c.regionSize, p.decoder.audioTracks[0]), -1);
            EXPECT_EQ(p.faulty.Position(), c.expectedEnd) << "refused audio chunk";
        }
        for (bool reference : {false, true}) {
            // A picture of no blocks reads nothing of its region.
            Probe p(c.faults);
            p.decoder.useReferenceDecoding = reference;
            p.decoder.DecodeFrame(c.regionSize);
            EXPECT_EQ(p.faulty.Position(), c.expectedEnd) << "video region, reference " << reference;
        }
    }
}

TEST(StreamFaults, APacketBeyondFourGiBIsNotLookedForAtTheStartOfTheFile)
{
    // Frame 0's only chunk claims nearly 4 GiB and is refused (its track has
    // no buffer), which leaves the stream beyond 4 GiB in a 5 GiB stream.
    Header h;
    h.width = 0;
    h.height = 0;
    h.frames = 2;
    h.audioFlags[0] = AudioFlagWord(22050, 1, 8);
    Bytes head = h.Serialize();
    AppendU32(head, 0xFFFFFFFCu);  // frame 0: all of it the audio chunk
    AppendU32(head, 16);           // frame 1
    head.push_back(FrameFlagAudio(0));
    head.push_back(0);
    const uint32_t firstPacket = static_cast<uint32_t>(head.size());
    AppendU32(head, 0xFFFFFFFCu);  // chunk length
    AppendU32(head, 0);            // unpacked length 0: no buffer for the track

    SmackerHandle handle = Smacker_Open(OpenEndlessRWops(0, uint64_t(5) << 30, head));
    ASSERT_TRUE(handle.isOpen) << Smacker_GetLastError();
    SmackerDecoder& d = *classInstances[static_cast<size_t>(handle.slot)];
    ASSERT_EQ(d.firstFramePos, firstPacket);
    EXPECT_EQ(Smacker_GetNextFrame(handle), 0u);
    // Cut to 32 bits the position would fall back before the first packet.
    EXPECT_EQ(d.nextFramePos, 0xFFFFFFFFu);
    EXPECT_EQ(Smacker_GetNextFrame(handle), 1u);
    EXPECT_EQ(Smacker_GetNextFrame(handle), 2u);
    Smacker_Close(handle);
}

TEST(StreamFaults, AStreamThatCannotTellItsPositionIsRefusedAndClosedOnce)
{
    VideoInput input;
    input.width = 16;
    input.height = 8;
    input.frames = {Bytes(16 * 8, 3), Bytes(16 * 8, 4)};
    input.palettes = {MakeLevelPalette(1), MakeLevelPalette(1)};
    const EncodedVideo video = EncodeVideo(input);

    {
        FaultyStream plain(video.file.data(), video.file.size(), {});
        SmackerHandle handle = Smacker_Open(plain.Open());
        ASSERT_TRUE(handle.isOpen) << Smacker_GetLastError();
        Smacker_Close(handle);
        EXPECT_EQ(plain.CloseCount(), 1);
    }
    StreamFaults faults;
    faults.tellFails = true;
    FaultyStream untold(video.file.data(), video.file.size(), faults);
    SmackerHandle handle = Smacker_Open(untold.Open());
    EXPECT_FALSE(handle.isOpen);
    EXPECT_EQ(std::string(Smacker_GetLastError()), "Can't tell the stream's position");
    EXPECT_EQ(untold.CloseCount(), 1);
}

}  // namespace
