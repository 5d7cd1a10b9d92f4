#include <cstdlib>
#include <cstring>
#include <new>

#include <reelkit/smacker_decoder.h>

#include "decoding_state.h"
#include "reelkit_format.h"
#include "stream_region.h"

using namespace reelkit::format;

namespace {

constexpr uint32_t kMaxFrames = 0xFFFFFF;

uint32_t FramesPerSecond(int32_t code)
{
    if (code > 0) {
        return 1000 / static_cast<uint32_t>(code);
    }
    if (code == 0) {
        return 10;
    }
    // -code counts units of 10 microseconds; INT32_MIN has no 32-bit negation.
    uint32_t units = 0u - static_cast<uint32_t>(code);
    return units > 100000 ? 0 : 100000 / units;
}

}  // namespace

SmackerDecoder::SmackerDecoder() = default;

SmackerDecoder::~SmackerDecoder()
{
    for (SmackerAudioTrack& track : audioTracks) {
        delete[] track.buffer;
        track.buffer = nullptr;
    }
    std::free(frameBuffer);
    frameBuffer = nullptr;
    // The tables and frame index go with the members, and the stream, declared
    // before them all, is closed last.
}

bool SmackerDecoder::Open(SDL_RWops* rwops)
{
    if (!stream.Open(rwops)) {
        SmackerCommon::LogError("Can't open Smacker video");
        return false;
    }
    signature = stream.ReadUint32BE();
    if (signature != kSignatureSmk2 && signature != kSignatureSmk4) {
        SmackerCommon::LogError("Unknown Smacker signature");
        return false;
    }
    isVersion4 = (signature == kSignatureSmk4);

    width = stream.ReadUint32LE();
    height = stream.ReadUint32LE();
    frameCount = stream.ReadUint32LE();

    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > kSmackerMaxFramePixels) {
        SmackerCommon::LogError("Frame size too large");
        return false;
    }
    // Zeroed by calloc, not by writing: the kernel's zero pages stay
    // untouched until a frame draws on them, so a header claiming a large
    // picture costs memory only where packets really write.
    frameBuffer = static_cast<uint8_t*>(std::calloc(pixels > 0 ? pixels : 1, 1));
    if (!frameBuffer) {
        throw std::bad_alloc();
    }

    frameRateCode = static_cast<int32_t>(stream.ReadUint32LE());
    framesPerSecond = FramesPerSecond(frameRateCode);
    if (stream.ReadUint32LE() & kHeaderFlagRingFrame) {
        frameCount++;
    }
    for (SmackerAudioTrack& track : audioTracks) {
        track.sizeFromHeader = stream.ReadUint32LE();
    }
    treeBlockSize = stream.ReadUint32LE();
    monoMapTreeSize = stream.ReadUint32LE();
    monoColorTreeSize = stream.ReadUint32LE();
    fullTreeSize = stream.ReadUint32LE();
    typeTreeSize = stream.ReadUint32LE();
    for (SmackerAudioTrack& track : audioTracks) {
        track.flags = stream.ReadUint32LE();
    }
    stream.Skip(4);

    if (frameCount > kMaxFrames) {
        SmackerCommon::LogError("Too many frames!");
        return false;
    }
    if (frameCount == 0) {
        // There would be no first frame to size the audio buffers from.
        SmackerCommon::LogError("Smacker video has no frames");
        return false;
    }

    // The index keeps the size the header claims, even where the file ends
    // first. Unlike the frame buffer it is written with its zeros, which
    // std::vector cannot avoid: 5 bytes resident per claimed frame, 80 MiB
    // at the largest frame count.
    frameSizes.assign(frameCount, 0);
    frameFlags.assign(frameCount, 0);
    // Once a read comes back empty every further entry reads as 0, so the
    // reads that could only come back empty are not made.
    for (uint32_t& size : frameSizes) {
        size = stream.ReadUint32LE();
        if (stream.Is_Eos()) {
            break;
        }
    }
    for (uint8_t& flags : frameFlags) {
        flags = stream.ReadByte();
        if (stream.Is_Eos()) {
            break;
        }
    }

    for (SmackerAudioTrack& track : audioTracks) {
        track.buffer = nullptr;
        track.bufferSize = 0;
        track.bytesInBuffer = 0;
        if (track.flags & kAudioRateMask) {
            track.sampleRate = track.flags & kAudioRateMask;
            track.channelCount = (track.flags & kAudioFlagStereo) ? 2 : 1;
            track.bitsPerSample = (track.flags & kAudioFlag16Bit) ? 16 : 8;
        }
    }
    std::memset(palette, 0, sizeof palette);

    DecodeHeaderTrees();

    // Every packet is found from this position: a stream that cannot tell
    // it (or a first frame beyond what 32-bit offsets reach) gives nothing to
    // decode from.
    const int64_t treesEnd = stream.GetPosition();
    if (treesEnd < 0) {
        SmackerCommon::LogError("Can't tell the stream's position");
        return false;
    }
    if (treesEnd > int64_t(0xFFFFFFFF)) {
        SmackerCommon::LogError("First frame beyond 4 GiB");
        return false;
    }
    firstFramePos = static_cast<uint32_t>(treesEnd);
    nextFramePos = firstFramePos;

    // Each track's buffer holds what its chunk in frame 0 unpacks to.
    const uint8_t flags = frameFlags[0];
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
        audioTracks[k].bufferSize = unpacked;
        audioTracks[k].buffer = new uint8_t[unpacked]();
        if (chunkStart >= 0) {
            reelkit::SeekAbsolute(stream, static_cast<uint64_t>(chunkStart) + chunkSize);
        }
    }
    return true;
}
