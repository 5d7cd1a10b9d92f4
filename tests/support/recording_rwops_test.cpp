// SPDX-License-Identifier: Zlib
#include "recording_rwops.h"

#include <gtest/gtest.h>

namespace reelkit::testkit {
namespace {

// Checks the recording stream through SDL's own calls, first as a plain six-byte memory stream
// with its log, then with a read cap and a failing close injected. Both tests follow the position
// through a sequence of reads and seeks, so the order of the calls matters. The log is read after
// the SDL_RWops is closed, which works because the stream object owns it.
TEST(RecordingStreamTest, RecordsReadsSeeksAndClosesInOrder)
{
    RecordingStream stream({1, 2, 3, 4, 5, 6});
    SDL_RWops* ops = stream.Open();
    uint8_t buffer[8] = {};
    EXPECT_EQ(SDL_RWread(ops, buffer, 4, 1), 1u);
    EXPECT_EQ(SDL_RWtell(ops), 4);
    EXPECT_EQ(SDL_RWread(ops, buffer, 1, 8), 2u);  // only two bytes are left
    EXPECT_EQ(buffer[0], 5);
    // At the end of the data nothing is delivered, yet the call is logged as the third read.
    EXPECT_EQ(SDL_RWread(ops, buffer, 4, 1), 0u);
    // 6 - 4 = 2, so the next read starts at the value 3.
    EXPECT_EQ(SDL_RWseek(ops, -4, RW_SEEK_END), 2);
    EXPECT_EQ(SDL_RWread(ops, buffer, 2, 2), 2u);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_EQ(SDL_RWclose(ops), 0);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.CloseCount(), 1);

    const auto reads = stream.Reads();
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].size, 4u);
    EXPECT_EQ(reads[0].count, 1u);
    EXPECT_EQ(reads[0].bytes, 4u);
    EXPECT_EQ(reads[1].count, 8u);
    EXPECT_EQ(reads[1].objects, 2u);
    EXPECT_EQ(reads[2].bytes, 0u);
    EXPECT_EQ(reads[3].bytes, 4u);
    const auto seeks = stream.Seeks();
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(seeks[0].offset, 0);  // SDL_RWtell asks as a relative seek
    EXPECT_EQ(seeks[0].whence, RW_SEEK_CUR);
    EXPECT_EQ(seeks[1].offset, -4);
    EXPECT_EQ(seeks[1].whence, RW_SEEK_END);
    // Four reads and two seeks; a close adds no entry.
    EXPECT_EQ(stream.Calls().size(), 6u);
}

TEST(RecordingStreamTest, InjectedShortReadsAndFailingClose)
{
    RecordingStream stream({1, 2, 3, 4, 5, 6, 7, 8});
    stream.SetMaxBytesPerRead(3);
    stream.SetCloseResult(-1);
    SDL_RWops* ops = stream.Open();
    uint8_t buffer[8];
    EXPECT_EQ(SDL_RWread(ops, buffer, 1, 8), 3u);
    EXPECT_EQ(SDL_RWread(ops, buffer, 4, 1), 0u);  // a whole object does not fit under the cap
    // The refused seek leaves the position at 3, where the capped first read put it.
    EXPECT_EQ(SDL_RWseek(ops, -1, RW_SEEK_SET), -1);
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(SDL_RWclose(ops), -1);
    EXPECT_EQ(stream.CloseCount(), 1);
    // A fresh stream over the same data starts at byte 0 and keeps counting.
    ops = stream.Open();
    EXPECT_EQ(SDL_RWread(ops, buffer, 1, 1), 1u);
    EXPECT_EQ(buffer[0], 1);
    SDL_RWclose(ops);
    EXPECT_EQ(stream.CloseCount(), 2);
}

}  // namespace
}  // namespace reelkit::testkit
