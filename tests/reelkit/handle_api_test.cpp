// SPDX-License-Identifier: Zlib
// The registry behind the handles: slots, closing, copies of handles, the
// stream's ownership, and the neutral answers for handles that are not open.
#include <gtest/gtest.h>

#include <stdexcept>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "recording_rwops.h"
#include "smk_writer.h"

using namespace reelkit::encoder;
using namespace reelkit::testkit;

namespace {

// Opens, queries and closes handles on small in-memory videos and looks into classInstances, the
// registry they all share, to see what happened to the slots. The registry carries over from one
// test to the next and closed slots stay in it, so slot numbers are taken relative to its current
// size. SmallVideo makes a file of three empty frames, and Video or RecordingStream supplies it as
// a stream.
Bytes SmallVideo(int32_t frameRateCode = 100)
{
    Header h;
    h.width = 8;
    h.height = 4;
    h.frameRateCode = frameRateCode;
    return AssembleFile(h, {}, std::vector<FramePacket>(3)).Serialize();
}

// SDL_RWFromConstMem reads the bytes in place, so a Video must outlive the handles opened from it.
// Each Open makes a separate stream over the same bytes.
struct Video {
    Bytes bytes;
    explicit Video(Bytes b) : bytes(std::move(b)) {}
    SmackerHandle Open() { return Smacker_Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()))); }
};

}  // namespace

TEST(HandleApi, SlotsAreHandedOutInOrderAndNeverReused)
{
    Video v(SmallVideo());
    const int32_t base = static_cast<int32_t>(classInstances.size());
    SmackerHandle a = v.Open();
    SmackerHandle b = v.Open();
    EXPECT_TRUE(a.isOpen);
    EXPECT_EQ(a.slot, base);
    EXPECT_EQ(b.slot, base + 1);
    Smacker_Close(a);
    EXPECT_FALSE(a.isOpen);
    EXPECT_EQ(a.slot, -1);
    SmackerHandle c = v.Open();
    EXPECT_EQ(c.slot, base + 2);
    // The closed slot stays behind as null, which is why c came after b instead of taking the
    // place of a.
    EXPECT_EQ(classInstances[base], nullptr);
    Smacker_Close(b);
    Smacker_Close(c);
}

TEST(HandleApi, ClosingOutsideTheRegistryThrowsAndChangesNothing)
{
    Video v(SmallVideo());
    SmackerHandle failed = Smacker_Open(nullptr);
    EXPECT_FALSE(failed.isOpen);
    EXPECT_EQ(failed.slot, -1);
    EXPECT_THROW(Smacker_Close(failed), std::out_of_range);

    SmackerHandle h = v.Open();
    Smacker_Close(h);
    // The first close set the slot to -1, so this one fails just like the handle that never
    // opened.
    EXPECT_THROW(Smacker_Close(h), std::out_of_range);

    // One past the last slot, the smallest number that is out of range.
    SmackerHandle beyond{true, static_cast<int32_t>(classInstances.size())};
    const size_t size = classInstances.size();
    EXPECT_THROW(Smacker_Close(beyond), std::out_of_range);
    EXPECT_EQ(classInstances.size(), size);
}

TEST(HandleApi, ClosingThroughAStaleCopyDoesNothing)
{
    Video v(SmallVideo());
    SmackerHandle h = v.Open();
    const int32_t slot = h.slot;
    SmackerHandle copy = h;
    Smacker_Close(h);
    // Unlike h, the copy still names its old slot. That slot is within the registry but null, so
    // nothing is thrown and the copy is not reset.
    Smacker_Close(copy);
    EXPECT_TRUE(copy.isOpen);
    EXPECT_EQ(copy.slot, slot);
}

TEST(HandleApi, TheStreamBelongsToTheLibraryFromOpenOn)
{
    RecordingStream good(SmallVideo());
    SmackerHandle h = Smacker_Open(good.Open());
    ASSERT_TRUE(h.isOpen);
    EXPECT_EQ(good.CloseCount(), 0);
    Smacker_Close(h);
    EXPECT_EQ(good.CloseCount(), 1);

    Bytes foreign = SmallVideo();
    // Spoils the signature, so opening fails after the stream has been handed over.
    foreign[0] = 'X';
    RecordingStream bad(foreign);
    SmackerHandle f = Smacker_Open(bad.Open());
    EXPECT_FALSE(f.isOpen);
    // A failed open closes the stream too, so the caller must not close it again.
    EXPECT_EQ(bad.CloseCount(), 1);
    EXPECT_STREQ(Smacker_GetLastError(), "Unknown Smacker signature");
}

TEST(HandleApi, QueriesRightAfterOpening)
{
    struct Case {
        int32_t code;
        // The rate is 1000 / code in whole numbers: 67 gives 14, and 1500 gives 0.
        float fps;
    };
    for (Case c : {Case{67, 14.0f}, Case{1500, 0.0f}}) {
        Video v(SmallVideo(c.code));
        SmackerHandle h = v.Open();
        ASSERT_TRUE(h.isOpen);
        EXPECT_EQ(Smacker_GetFrameRate(h), c.fps);
        EXPECT_EQ(Smacker_GetNumFrames(h), 3u);
        EXPECT_EQ(Smacker_GetCurrentFrameNum(h), 0u);
        uint32_t width = 0;
        uint32_t height = 0;
        Smacker_GetFrameSize(h, width, height);
        EXPECT_EQ(width, 8u);
        EXPECT_EQ(height, 4u);
        // One track is reported although SmallVideo sets no audio flags; handles that are not open
        // get the same answer.
        EXPECT_EQ(Smacker_GetNumAudioTracks(h), 1);
        EXPECT_FALSE(Smacker_DidPaletteChange(h));
        Smacker_Close(h);
    }
}

TEST(HandleApi, FrameDurationIsExactForEveryCode)
{
    struct Case {
        int32_t code;
        // Positive codes are milliseconds and negative ones units of 10 microseconds, so 67 gives
        // 67000 and -6667 gives 66670. Code 0 stands for 100 ms.
        int64_t microseconds;
    };
    // The rate the whole-number query rounds (67 ms, 66.67 ms, 33.37 ms),
    // the default, and the codes whose negation or product leaves 32 bits.
    for (Case c : {Case{67, 67000}, Case{-6667, 66670}, Case{-3337, 33370}, Case{0, 100000},
                   Case{INT32_MAX, int64_t{INT32_MAX} * 1000}, Case{INT32_MIN, int64_t{2147483648} * 10}, Case{1, 1000},
                   Case{-1, 10}}) {
        Video v(SmallVideo(c.code));
        SmackerHandle h = v.Open();
        ASSERT_TRUE(h.isOpen);
        EXPECT_EQ(Smacker_GetFrameDuration(h), c.microseconds) << "code " << c.code;
        EXPECT_EQ(classInstances[static_cast<size_t>(h.slot)]->frameRateCode, c.code);
        Smacker_Close(h);
    }
}

TEST(HandleApi, HandlesThatAreNotOpenGetNeutralAnswers)
{
    Video v(SmallVideo());
    SmackerHandle closed = v.Open();
    SmackerHandle stale = closed;
    Smacker_Close(closed);
    // In order: slot -1 after closing, a copy whose slot is now null, a slot past the end, and a
    // negative slot that was never handed out.
    const SmackerHandle handles[] = {
        closed, stale, {true, static_cast<int32_t>(classInstances.size()) + 5}, {false, -7}};
    for (SmackerHandle h : handles) {
        // Starts at 1 so that the 0 expected below must have been written by the call.
        uint32_t width = 1;
        uint32_t height = 1;
        Smacker_GetFrameSize(h, width, height);
        EXPECT_EQ(width, 0u);
        EXPECT_EQ(height, 0u);
        EXPECT_EQ(Smacker_GetNumFrames(h), 0u);
        EXPECT_EQ(Smacker_GetCurrentFrameNum(h), 0u);
        EXPECT_EQ(Smacker_GetNextFrame(h), 0u);
        EXPECT_EQ(Smacker_GetFrameRate(h), 0.0f);
        EXPECT_EQ(Smacker_GetFrameDuration(h), 0);
        EXPECT_FALSE(Smacker_DidPaletteChange(h));
        // The 7 must survive both calls: unlike the frame size, the caller's buffers are left
        // untouched.
        unsigned char palette[768] = {7};
        Smacker_GetPalette(h, palette);
        Smacker_GetFrame(h, palette);
        EXPECT_EQ(palette[0], 7);
        Smacker_Rewind(h);
        int16_t audio[4] = {};
        EXPECT_EQ(Smacker_GetAudioData(h, 0, audio), 0u);
        SmackerAudioDetails d = Smacker_GetAudioTrackDetails(h, 0);
        EXPECT_EQ(d.sampleRate + d.channelCount + d.bitsPerSample + d.bufferSize, 0u);
        EXPECT_EQ(Smacker_GetNumAudioTracks(h), 1);
    }
}

TEST(HandleApi, LastErrorStartsEmptyAndKeepsOnlyTheLatestMessage)
{
    SmackerCommon::LogError("first");
    // An empty message replaces the previous one as well, which lets a test clear the error before
    // the call it checks.
    SmackerCommon::LogError("");
    EXPECT_STREQ(Smacker_GetLastError(), "");
    Smacker_Open(nullptr);
    EXPECT_STREQ(Smacker_GetLastError(), "Can't open Smacker video");
    EXPECT_EQ(&SmackerCommon::GetLastError(), &SmackerCommon::GetLastError());
}
