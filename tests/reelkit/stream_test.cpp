// SPDX-License-Identifier: Zlib
// Byte stream and bit reader: byte orders, short reads, seek origins, the
// refill rule and the bits handed out past a region.
#include <gtest/gtest.h>

#include <vector>

#include <reelkit/smacker_common.h>

#include "recording_rwops.h"

using SmackerCommon::BitReader;
using SmackerCommon::FileStream;

namespace {

// SDL_RWFromConstMem keeps a pointer to the memory instead of copying it, so bytes must outlive
// stream. Members are destroyed in reverse order, which makes the declaration order here matter.
struct MemoryStream {
    std::vector<uint8_t> bytes;
    FileStream stream;
    explicit MemoryStream(std::vector<uint8_t> data) : bytes(std::move(data))
    {
        stream.Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
    }
    int64_t Position() { return stream.GetPosition(); }
};

}  // namespace

TEST(FileStream, ReadsBothByteOrders)
{
    // The 13 bytes are used up exactly: 2 + 2 + 4 + 4 + 1. Each pair of reads sees the same bytes
    // in both orders, and reading the last byte does not yet set the end flag.
    MemoryStream m({0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAB});
    EXPECT_EQ(m.stream.ReadUint16LE(), 0x1234);
    EXPECT_EQ(m.stream.ReadUint16BE(), 0x3412);
    EXPECT_EQ(m.stream.ReadUint32LE(), 0x12345678u);
    EXPECT_EQ(m.stream.ReadUint32BE(), 0x78563412u);
    EXPECT_EQ(m.stream.ReadByte(), 0xAB);
    EXPECT_FALSE(m.stream.Is_Eos());
}

TEST(FileStream, ShortReadAnswersZeroAndOnlyAnEmptyReadSetsEndOfStream)
{
    MemoryStream m({0xFF, 0xFF});
    // Four bytes are wanted and two are there. The two are consumed, as the position shows, but
    // the answer is 0 and not a partial value.
    EXPECT_EQ(m.stream.ReadUint32LE(), 0u);
    EXPECT_FALSE(m.stream.Is_Eos());
    EXPECT_EQ(m.Position(), 2);
    EXPECT_EQ(m.stream.ReadByte(), 0);
    EXPECT_TRUE(m.stream.Is_Eos());
    // Seeking leaves the flag alone; the next read rewrites it.
    EXPECT_TRUE(m.stream.Seek(0, FileStream::kSeekStart));
    EXPECT_TRUE(m.stream.Is_Eos());
    EXPECT_EQ(m.stream.ReadByte(), 0xFF);
    EXPECT_FALSE(m.stream.Is_Eos());
}

TEST(FileStream, SeekDirectionsAreNumberedCurrentStartEnd)
{
    MemoryStream m(std::vector<uint8_t>(16, 0));
    // These numbers differ from SDL's own, where start is 0 and current is 1, so the two sets of
    // constants cannot be exchanged.
    EXPECT_EQ(FileStream::kSeekCurrent, 0);
    EXPECT_EQ(FileStream::kSeekStart, 1);
    EXPECT_EQ(FileStream::kSeekEnd, 2);
    EXPECT_TRUE(m.stream.Seek(10, FileStream::kSeekStart));
    EXPECT_EQ(m.Position(), 10);
    EXPECT_TRUE(m.stream.Seek(-4, FileStream::kSeekCurrent));
    EXPECT_EQ(m.Position(), 6);
    EXPECT_TRUE(m.stream.Skip(3));
    EXPECT_EQ(m.Position(), 9);
    EXPECT_TRUE(m.stream.Seek(-1, FileStream::kSeekEnd));
    EXPECT_EQ(m.Position(), 15);
    EXPECT_TRUE(m.stream.Seek(0, static_cast<FileStream::SeekDirection>(0)));
    // A direction outside the three is refused and leaves the position at 15.
    EXPECT_FALSE(m.stream.Seek(0, static_cast<FileStream::SeekDirection>(3)));
    EXPECT_EQ(m.Position(), 15);
}

TEST(FileStream, OpenAnswersWhetherAStreamIsHeld)
{
    FileStream stream;
    EXPECT_FALSE(stream.Is_Open());
    EXPECT_FALSE(stream.Open(nullptr));
    EXPECT_FALSE(stream.Is_Open());
    stream.Close();  // nothing held: nothing to close
}

TEST(BitReader, BitsComeLeastSignificantFirstAndZeroPastTheRegion)
{
    MemoryStream m({0xB4, 0x01, 0xEE});
    BitReader reader(m.stream, 2);
    // 0xB4 gives its low half, 4, first. The next 8 bits join its high half 0xB with the low half
    // of 0x01 to 0x1B. The last 16 bits lie past the region, yet still count, so the position ends
    // at 4 + 8 + 4 + 16 = 32.
    EXPECT_EQ(reader.GetBits(4), 4u);
    EXPECT_EQ(reader.GetBits(8), 0x1Bu);
    EXPECT_EQ(reader.GetBits(4), 0u);
    EXPECT_EQ(reader.GetBits(16), 0u);
    EXPECT_EQ(reader.GetPosition(), 32u);
    EXPECT_EQ(reader.GetSize(), 16u);
    EXPECT_EQ(m.Position(), 2);  // the byte after the region is never fetched
}

TEST(BitReader, WordAndByteFetchesGiveTheSameBits)
{
    std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    MemoryStream words(data);
    // A region of 7 bytes takes one 4-byte fetch and then three single bytes, so this loop crosses
    // from one kind to the other.
    BitReader wordReader(words.stream, 7);
    for (size_t i = 0; i < data.size(); i++) {
        EXPECT_EQ(wordReader.GetBits(8), data[i]) << "byte " << i;
    }
    MemoryStream odd(data);
    BitReader oddReader(odd.stream, 7);
    EXPECT_EQ(oddReader.GetBits(3), 0x12u & 7);
    // After 3 bits these 32 bits need part of a fifth byte and so straddle the two kinds of fetch.
    // The cast drops what lies above bit 34 of the five bytes.
    EXPECT_EQ(oddReader.GetBits(32), static_cast<uint32_t>(0x9A78563412ull >> 3));
}

TEST(BitReader, EmptyRegionReadsNothing)
{
    MemoryStream m({0xFF});
    BitReader reader(m.stream, 0);
    EXPECT_EQ(reader.GetBit(), 0u);
    EXPECT_EQ(reader.GetBits(5), 0u);
    EXPECT_EQ(reader.GetSize(), 0u);
    EXPECT_EQ(reader.GetPosition(), 6u);
    EXPECT_EQ(m.Position(), 0);
}

TEST(BitReader, SkippingTheRestLeavesTheStreamAtTheRegionEnd)
{
    for (uint32_t size : {1u, 4u, 5u, 10u, 13u}) {
        MemoryStream m(std::vector<uint8_t>(32, 0xA5));
        BitReader reader(m.stream, size);
        reader.GetBits(3);
        // Size and position are both in bits: for 5 bytes this skips 40 - 3 = 37. The stream holds
        // 32 bytes, so fetching too much would show in its position.
        reader.SkipBits(reader.GetSize() - reader.GetPosition());
        EXPECT_EQ(m.Position(), size) << "region of " << size;
        EXPECT_EQ(reader.GetPosition(), size * 8);
    }
}

TEST(BitReader, SkipBitsMatchesGetBitsExactly)
{
    std::vector<uint8_t> data = {0x5A, 0xC3, 0x99, 0x01, 0xF0, 0x0F, 0x77, 0x13, 0x37};
    // The region has 72 bits, so the last skip of 77 runs past its end. Comparing bytesRead and
    // bitsLeft as well shows that the two readers are in the same state, not just at the same
    // position.
    for (uint32_t skip = 0; skip < 80; skip += 7) {
        MemoryStream a(data);
        MemoryStream b(data);
        BitReader skipped(a.stream, 9);
        BitReader read(b.stream, 9);
        skipped.SkipBits(skip);
        read.GetBits(skip);
        EXPECT_EQ(skipped.GetPosition(), read.GetPosition());
        EXPECT_EQ(skipped.bytesRead, read.bytesRead);
        EXPECT_EQ(skipped.bitsLeft, read.bitsLeft);
        EXPECT_EQ(skipped.GetBits(8), read.GetBits(8)) << "after skipping " << skip;
    }
}

TEST(BitReader, RefillsFetchWordsOnlyWhileMoreThanFourBytesRemain)
{
    struct Case {
        uint32_t size;
        std::vector<size_t> fetches;
    };
    // With exactly 4 bytes left the reader goes byte by byte: 12 gives two words and four bytes,
    // while 13 gives three words and one byte.
    for (const Case& c : {Case{0, {}}, Case{3, {1, 1, 1}}, Case{4, {1, 1, 1, 1}}, Case{5, {4, 1}},
                          Case{12, {4, 4, 1, 1, 1, 1}}, Case{13, {4, 4, 4, 1}}}) {
        reelkit::testkit::RecordingStream rec(std::vector<uint8_t>(20, 0x5A));
        FileStream stream;
        stream.Open(rec.Open());
        {
            BitReader reader(stream, c.size);
            reader.GetBits(c.size * 8);
            reader.GetBits(40);  // past the region: no fetch at all
        }
        std::vector<size_t> fetches;
        for (const reelkit::testkit::RwCall& call : rec.Reads()) {
            // Objects of one byte make call.count a number of bytes, which is what the expected
            // lists hold.
            EXPECT_EQ(call.size, 1u) << "byte-sized objects";
            fetches.push_back(call.count);
        }
        EXPECT_EQ(fetches, c.fetches) << "region of " << c.size;
        EXPECT_EQ(rec.Position(), c.size);
    }
}

TEST(FileStream, ClosesItsStreamExactlyOnce)
{
    reelkit::testkit::RecordingStream rec({1, 2, 3});
    {
        FileStream stream;
        stream.Open(rec.Open());
        stream.Close();
        EXPECT_FALSE(stream.Is_Open());
        // Neither this second call nor the destructor may close the stream again. The block below
        // leaves closing to the destructor alone.
        stream.Close();
    }
    EXPECT_EQ(rec.CloseCount(), 1);

    reelkit::testkit::RecordingStream owned({1, 2, 3});
    {
        FileStream stream;
        stream.Open(owned.Open());
        owned.SetCloseResult(-1);  // a failing close still lets go of the stream
    }
    EXPECT_EQ(owned.CloseCount(), 1);
}
