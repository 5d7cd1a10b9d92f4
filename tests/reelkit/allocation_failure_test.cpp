// SPDX-License-Identifier: Zlib
// Allocations that fail inside the library: this program replaces the
// global operator new, so that any one allocation (or every one from some
// point on) fails. Swept over every allocation of opening and of decoding,
// no exception reaches the caller: opening answers a closed handle, decoding
// logs the failure and loses at most a frame's sound, and the leak checker
// finds nothing left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#if defined(_WIN32)
#include <malloc.h>
#endif

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "faulty_rwops.h"
#include "noise_clip.h"
#include "video_playback.h"

using namespace reelkit::encoder;
using namespace reelkit::testkit;

namespace {

// Allocations still to succeed before one fails; -1: none fails.
std::atomic<int64_t> allocationsLeft{-1};
std::atomic<bool> keepFailing{false};
std::atomic<int64_t> failures{0};

bool ShouldFail()
{
    const int64_t left = allocationsLeft.load();
    if (left < 0) {
        return false;
    }
    if (left > 0) {
        allocationsLeft = left - 1;
        return false;
    }
    failures++;
    if (!keepFailing) {
        allocationsLeft = -1;
    }
    return true;
}

void* Allocate(std::size_t size)
{
    if (ShouldFail()) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// The Windows CRT has no aligned_alloc; its aligned blocks go back through
// _aligned_free.
void* AlignedBlock(std::size_t size, std::size_t align)
{
#if defined(_WIN32)
    return _aligned_malloc(size ? size : 1, align);
#else
    return std::aligned_alloc(align, (size + align - 1) / align * align);
#endif
}

void FreeAligned(void* p)
{
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (ShouldFail()) {
        throw std::bad_alloc();
    }
    if (void* p = AlignedBlock(size, static_cast<std::size_t>(alignment))) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

enum class Failing { kOnce, kFromThenOn };

// Allocations fail from the n-th (0-based) on, once or for good, until
// Disarm, which answers whether one failed.
void Arm(int64_t n, Failing mode)
{
    failures = 0;
    keepFailing = mode == Failing::kFromThenOn;
    allocationsLeft = n;
}
bool Disarm()
{
    allocationsLeft = -1;
    return failures > 0;
}

// Three frames with two tracks, 8-bit mono and 16-bit stereo: opening
// allocates picture, index, trees, tables and sound buffers, and the
// reference path allocates each audio chunk's trees.
Bytes Clip()
{
    NoiseClip clip(32, 16, 3, 20, 3);
    clip.tracks[0] = NoiseTrack{1, 8, 100};
    clip.tracks[3] = NoiseTrack{2, 16, 100};
    return clip.Encode();
}

constexpr Failing kModes[] = {Failing::kOnce, Failing::kFromThenOn};

}  // namespace

TEST(AllocationFailure, OpeningAnswersAClosedHandleInsteadOfThrowing)
{
    const Bytes file = Clip();
    for (const Failing mode : kModes) {
        int64_t n = 0;
        for (;; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n) + (mode == Failing::kOnce ? ", once" : ", from then on"));
            FaultyStream stream(file.data(), file.size(), StreamFaults{});
            SmackerCommon::LogError("");
            SDL_RWops* ops = stream.Open();
            SmackerHandle h{false, -1};
            bool threw = false;
            Arm(n, mode);
            try {
                h = Smacker_Open(ops);
            } catch (...) {
                threw = true;
            }
            const bool failed = Disarm();
            ASSERT_FALSE(threw);
            EXPECT_EQ(h.isOpen, !failed);
            if (failed) {
                EXPECT_STREQ(Smacker_GetLastError(), "Out of memory");
                EXPECT_EQ(stream.CloseCount(), 1) << "the stream is the library's in every case";
                continue;
            }
            uint32_t frames = 0;
            while (Smacker_GetNextFrame(h) < Smacker_GetNumFrames(h)) {
                frames++;
            }
            EXPECT_EQ(frames, 3u);
            Smacker_Close(h);
            EXPECT_EQ(stream.CloseCount(), 1);
            break;
        }
        EXPECT_GT(n, 10) << "opening should allocate at many places";
    }
}

// A frame decoded without memory loses at most its sound: the picture is
// walked bit by bit where the tables cannot be made (here as for a decoder
// whose tables were never made), and an audio chunk whose trees find no
// memory is logged and passed over.
TEST(AllocationFailure, DecodingWithoutMemoryLosesAtMostTheSound)
{
    const Bytes file = Clip();
    const std::vector<Bytes> expected = DecodeAllFrames(file);
    ASSERT_EQ(expected.size(), 3u);
    for (const bool reference : {false, true}) {
        for (const Failing mode : kModes) {
            int64_t n = 0;
            for (;; n++) {
                SCOPED_TRACE(std::string(reference ? "reference" : "tables") + ", allocation " + std::to_string(n) +
                             (mode == Failing::kOnce ? ", once" : ", from then on"));
                FaultyStream stream(file.data(), file.size(), StreamFaults{});
                SmackerHandle h = Smacker_Open(stream.Open());
                ASSERT_TRUE(h.isOpen);
                SmackerDecoder& d = *classInstances[static_cast<size_t>(h.slot)];
                d.useReferenceDecoding = reference;
                // Its tables go to a decoder that only frees them.
                SmackerDecoder keeper;
                keeper.decodingState.swap(d.decodingState);
                std::vector<Bytes> pictures(expected.size(), Bytes(expected[0].size()));
                uint32_t answers[8] = {};
                size_t calls = 0;
                bool threw = false;
                SmackerCommon::LogError("");
                Arm(n, mode);
                try {
                    while (calls < 8) {
                        const uint32_t frame = Smacker_GetNextFrame(h);
                        answers[calls++] = frame;
                        if (frame >= pictures.size()) {
                            break;
                        }
                        Smacker_GetFrame(h, pictures[frame].data());
                    }
                } catch (...) {
                    threw = true;
                }
                const bool failed = Disarm();
                ASSERT_FALSE(threw);
                // Every frame is answered once, then the end.
                ASSERT_EQ(calls, 4u);
                for (uint32_t f = 0; f < 4; f++) {
                    EXPECT_EQ(answers[f], f);
                }
                EXPECT_EQ(pictures, expected);
                EXPECT_STREQ(Smacker_GetLastError(), failed ? "Out of memory" : "");
                Smacker_Close(h);
                if (!failed) {
                    break;
                }
            }
            EXPECT_GT(n, 3) << "tables and audio trees should be allocated while decoding";
        }
    }
}

TEST(AllocationFailure, TheTablesDecodeWithoutAllocatingOnceTheVideoIsOpen)
{
    const Bytes file = Clip();
    const std::vector<Bytes> expected = DecodeAllFrames(file);
    FaultyStream stream(file.data(), file.size(), StreamFaults{});
    SmackerHandle h = Smacker_Open(stream.Open());
    ASSERT_TRUE(h.isOpen);
    std::vector<Bytes> pictures(expected.size(), Bytes(expected[0].size()));
    Arm(0, Failing::kFromThenOn);
    for (uint32_t frame = Smacker_GetNextFrame(h); frame < pictures.size(); frame = Smacker_GetNextFrame(h)) {
        Smacker_GetFrame(h, pictures[frame].data());
    }
    EXPECT_FALSE(Disarm());
    EXPECT_EQ(pictures, expected);
    Smacker_Close(h);
}

// Messages are logged while memory runs out too: a message longer than the
// room the store already has is cut to that room, never thrown over.
TEST(AllocationFailure, LoggingAMessageNeverThrows)
{
    const std::string message(4096, 'm');
    bool threw = false;
    Arm(0, Failing::kFromThenOn);
    try {
        SmackerCommon::LogError(message);
    } catch (...) {
        threw = true;
    }
    EXPECT_TRUE(Disarm());
    EXPECT_FALSE(threw);
    const std::string logged = SmackerCommon::GetLastError();
    EXPECT_GE(logged.size(), 13u);
    EXPECT_LT(logged.size(), message.size());
    EXPECT_EQ(logged, message.substr(0, logged.size()));
}
