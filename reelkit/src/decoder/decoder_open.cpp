// SPDX-License-Identifier: Zlib
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <reelkit/smacker_decoder.h>

#include "frames/decoding_state.h"
#include "decoder/header_flags.h"
#include "decoder/out_of_memory.h"
#include "reelkit_format.h"
#include "stream/stream_region.h"

using namespace reelkit::format;

namespace {

constexpr uint32_t kMaxFrames = 0xFFFFFF;

thread_local uint32_t lastHeaderFlags = 0;

// Asks for huge pages behind a large block that is about to be touched for
// the first time: a picture or frame index of tens of MiB then costs tens of
// page faults instead of thousands. On the development machine (a virtual
// machine where a fault costs about 20 us) first touching 64 MiB took 380 ms
// in 4 KiB pages and 12 ms in 2 MiB ones. Only a hint: the contents do not
// change, and where the kernel gives no huge pages nothing does.
void PreferHugePages(void* block, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    if (end > first) {
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)bytes;
#endif
}

// The picture the packets draw on, as large as the header claims.
bool AllocateFrameBuffer(SmackerDecoder& d)
{
    const uint64_t pixels = static_cast<uint64_t>(d.width) * d.height;
    if (pixels > kSmackerMaxFramePixels) {
        SmackerCommon::LogError("Frame size too large");
        return false;
    }
    // Zeroed by calloc, not by writing: the kernel's zero pages stay
    // untouched until a frame draws on them, so a header claiming a large
    // picture costs memory only where packets really write.
    d.frameBuffer = static_cast<uint8_t*>(std::calloc(pixels > 0 ? pixels : 1, 1));
    if (!d.frameBuffer) {
        reelkit::LogOutOfMemory();
        return false;
    }
    PreferHugePages(d.frameBuffer, pixels);
    return true;
}

// The header's words from the signature to the reserved word.
bool ReadHeader(SmackerDecoder& d)
{
    SmackerCommon::FileStream& stream = d.stream;
    d.signature = stream.ReadUint32BE();
    if (d.signature != kSignatureSmk2 && d.signature != kSignatureSmk4) {
        SmackerCommon::LogError("Unknown Smacker signature");
        return false;
    }
    d.isVersion4 = (d.signature == kSignatureSmk4);

    d.width = stream.ReadUint32LE();
    d.height = stream.ReadUint32LE();
    d.frameCount = stream.ReadUint32LE();
    if (!AllocateFrameBuffer(d)) {
        return false;
    }

    d.frameRateCode = static_cast<int32_t>(stream.ReadUint32LE());
    d.framesPerSecond = WholeFramesPerSecond(d.frameRateCode);
    lastHeaderFlags = stream.ReadUint32LE();
    if (lastHeaderFlags & kHeaderFlagRingFrame) {
        d.frameCount++;
    }
    for (SmackerAudioTrack& track : d.audioTracks) {
        track.sizeFromHeader = stream.ReadUint32LE();
    }
    d.treeBlockSize = stream.ReadUint32LE();
    d.monoMapTreeSize = stream.ReadUint32LE();
    d.monoColorTreeSize = stream.ReadUint32LE();
    d.fullTreeSize = stream.ReadUint32LE();
    d.typeTreeSize = stream.ReadUint32LE();
    for (SmackerAudioTrack& track : d.audioTracks) {
        track.flags = stream.ReadUint32LE();
    }
    stream.Skip(4);

    if (d.frameCount > kMaxFrames) {
        SmackerCommon::LogError("Too many frames!");
        return false;
    }
    if (d.frameCount == 0) {
        // There would be no first frame to size the audio buffers from.
        SmackerCommon::LogError("Smacker video has no frames");
        return false;
    }
    return true;
}

// The frame sizes, then the frame flags.
void ReadFrameIndex(SmackerDecoder& d)
{
    // The index keeps the size the header claims, even where the file ends
    // first. Unlike the frame buffer it is written with its zeros, which
    // std::vector cannot avoid: 5 bytes resident per claimed frame, 80 MiB
    // at the largest frame count.
    d.frameSizes.reserve(d.frameCount);
    d.frameFlags.reserve(d.frameCount);
    PreferHugePages(d.frameSizes.data(), d.frameSizes.capacity() * sizeof(uint32_t));
    PreferHugePages(d.frameFlags.data(), d.frameFlags.capacity());
    d.frameSizes.assign(d.frameCount, 0);
    d.frameFlags.assign(d.frameCount, 0);
    // Once a read comes back empty every further entry reads as 0, so the
    // reads that could only come back empty are not made.
    for (uint32_t& size : d.frameSizes) {
        size = d.stream.ReadUint32LE();
        if (d.stream.Is_Eos()) {
            break;
        }
    }
    for (uint8_t& flags : d.frameFlags) {
        flags = d.stream.ReadByte();
        if (d.stream.Is_Eos()) {
            break;
        }
    }
}

// Each track's format from its flag word; its buffer comes with frame 0.
void DescribeAudioTracks(SmackerDecoder& d)
{
    for (SmackerAudioTrack& track : d.audioTracks) {
        track.buffer = nullptr;
        track.bufferSize = 0;
        track.bytesInBuffer = 0;
        if (track.flags & kAudioRateMask) {
            track.sampleRate = track.flags & kAudioRateMask;
            track.channelCount = (track.flags & kAudioFlagStereo) ? 2 : 1;
            track.bitsPerSample = (track.flags & kAudioFlag16Bit) ? 16 : 8;
        }
    }
}

// Every packet is found from the position after the trees: a stream that
// cannot tell it (or a first frame beyond what 32-bit offsets reach) gives
// nothing to decode from.
bool FindFirstFrame(SmackerDecoder& d)
{
    const int64_t treesEnd = d.stream.GetPosition();
    if (treesEnd < 0) {
        SmackerCommon::LogError("Can't tell the stream's position");
        return false;
    }
    if (treesEnd > int64_t(0xFFFFFFFF)) {
        SmackerCommon::LogError("First frame beyond 4 GiB");
        return false;
    }
    d.firstFramePos = static_cast<uint32_t>(treesEnd);
    d.nextFramePos = d.firstFramePos;
    return true;
}

// Each track's buffer holds what its chunk in frame 0 unpacks to.
bool SizeAudioBuffers(SmackerDecoder& d)
{
    SmackerCommon::FileStream& stream = d.stream;
    const uint8_t flags = d.frameFlags[0];
    if (flags & kFrameFlagPalette) {
        uint32_t length = stream.ReadByte();
        stream.Skip(static_cast<int32_t>(4 * length) - 1);
    }
    for (int k = 0; k < 7; k++) {
        if (!(flags & FrameFlagAudio(k))) {
            continue;
        }
        const int64_t chunkStart = stream.GetPosition();
        const uint32_t chunkSize = stream.ReadUint32LE();
        const uint32_t unpacked = stream.ReadUint32LE();
        if (unpacked > kSmackerMaxAudioBufferSize) {
            SmackerCommon::LogError("Audio buffer too large");
            return false;
        }
        d.audioTracks[k].bufferSize = unpacked;
        d.audioTracks[k].buffer = new uint8_t[unpacked]();
        if (chunkStart >= 0) {
            reelkit::SeekAbsolute(stream, static_cast<uint64_t>(chunkStart) + chunkSize);
        }
    }
    return true;
}

void ReleaseBuffers(SmackerDecoder& d)
{
    for (SmackerAudioTrack& track : d.audioTracks) {
        delete[] track.buffer;
        track.buffer = nullptr;
        track.bufferSize = 0;
        track.bytesInBuffer = 0;
    }
    std::free(d.frameBuffer);
    d.frameBuffer = nullptr;
}

// A decoder opened before gives back what that open allocated and opened:
// its buffers, its stream (unless it is the one handed in again), its trees,
// index and lookup tables, with the sizes and positions that described them.
// What opening never sets stays as the decoder had it, whoever set it: the
// palette-change flag, and the format of a track whose flag word names no
// rate.
void ForgetEarlierOpen(SmackerDecoder& d, SDL_RWops* rwops)
{
    ReleaseBuffers(d);
    if (d.stream.rwops != rwops) {
        d.stream.Close();
    }
    for (std::vector<int32_t>* tree : {&d.monoMapTree, &d.monoColorTree, &d.fullTree, &d.typeTree}) {
        *tree = {};
    }
    for (int32_t* recent : {d.monoMapRecent, d.monoColorRecent, d.fullRecent, d.typeRecent}) {
        recent[0] = recent[1] = recent[2] = -1;
    }
    d.frameSizes = {};
    d.frameFlags = {};
    d.decodingState.reset();
    d.width = d.height = d.signature = d.frameCount = d.framesPerSecond = 0;
    d.treeBlockSize = d.monoMapTreeSize = d.monoColorTreeSize = d.fullTreeSize = d.typeTreeSize = 0;
    d.currentFrame = d.firstFramePos = d.nextFramePos = 0;
    d.frameRateCode = 0;
    d.isVersion4 = false;
}

bool OpenVideo(SmackerDecoder& d, SDL_RWops* rwops)
{
    lastHeaderFlags = 0;
    ForgetEarlierOpen(d, rwops);
    if (!d.stream.Open(rwops)) {
        SmackerCommon::LogError("Can't open Smacker video");
        return false;
    }
    if (!ReadHeader(d)) {
        return false;
    }
    ReadFrameIndex(d);
    DescribeAudioTracks(d);
    std::memset(d.palette, 0, sizeof d.palette);
    // Always 1: a damaged tree is logged and left as far as it was read, and
    // the file still opens.
    d.DecodeHeaderTrees();
    return FindFirstFrame(d) && SizeAudioBuffers(d);
}

}  // namespace

uint32_t reelkit::LastOpenedHeaderFlags() { return lastHeaderFlags; }

SmackerDecoder::SmackerDecoder() = default;

SmackerDecoder::~SmackerDecoder()
{
    ReleaseBuffers(*this);
    // The tables and frame index go with the members, and the stream, declared
    // before them all, is closed last.
}

bool SmackerDecoder::Open(SDL_RWops* rwops)
{
    try {
        return OpenVideo(*this, rwops);
    } catch (const std::exception&) {
        // Every exception opening can meet is an allocation that failed; the
        // caller destroys the decoder, which releases what it holds.
        reelkit::LogOutOfMemory();
        return false;
    }
}
