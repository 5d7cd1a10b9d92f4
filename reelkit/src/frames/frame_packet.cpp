// SPDX-License-Identifier: Zlib
#include <cstring>

#include <reelkit/smacker_decoder.h>

#include "reelkit_format.h"
#include "stream/stream_region.h"

using namespace reelkit::format;

namespace {

// 6-bit colour components widened to 8 bits: 0 stays 0 and 63 becomes 255.
struct LevelTable {
    uint8_t level[64];
    constexpr LevelTable() : level()
    {
        for (int v = 0; v < 64; v++) {
            level[v] = static_cast<uint8_t>((v << 2) | (v >> 4));
        }
    }
};
constexpr LevelTable kLevels;

// Reads a palette chunk from the stream's position and applies it; leaves
// the stream at the chunk's end. Answers the chunk's length in bytes.
uint32_t ApplyPaletteChunk(SmackerCommon::FileStream& stream, uint8_t* palette)
{
    uint8_t before[768];
    std::memcpy(before, palette, sizeof before);

    const int64_t chunkStart = stream.GetPosition();
    const uint32_t chunkLength = 4u * stream.ReadByte();

    uint32_t entry = 0;
    while (entry < 256) {
        const uint8_t command = stream.ReadByte();
        if (command & kPaletteSkip) {
            entry += (command & 0x7F) + 1u;
        } else if (command & kPaletteCopy) {
            const uint32_t count = (command & 0x3F) + 1u;
            const uint32_t source = stream.ReadByte();
            for (uint32_t j = 0; j < count && entry < 256; j++, entry++) {
                // A source past entry 255 names no colour: the entry keeps its own.
                if (source + j < 256) {
                    std::memcpy(&palette[entry * 3], &before[(source + j) * 3], 3);
                }
            }
        } else {
            const uint8_t green = stream.ReadByte();
            const uint8_t blue = stream.ReadByte();
            palette[entry * 3] = kLevels.level[command];
            palette[entry * 3 + 1] = kLevels.level[green & 0x3F];
            palette[entry * 3 + 2] = kLevels.level[blue & 0x3F];
            entry++;
        }
    }
    if (chunkStart >= 0) {
        // Not checked: a failed seek leaves the next reads at the end of the stream.
        reelkit::SeekAbsolute(stream, static_cast<uint64_t>(chunkStart) + chunkLength);
    }
    return chunkLength;
}

}  // namespace

int SmackerDecoder::ReadPacket()
{
    if (currentFrame >= frameCount) {
        return 1;
    }
    // A failed seek is not acted on: the reads then meet the end of the
    // stream and decode as zeros, as for any short file.
    reelkit::SeekAbsolute(stream, nextFramePos);

    uint32_t remaining = frameSizes[currentFrame] & kPacketSizeMask;
    const uint8_t flags = frameFlags[currentFrame];

    if (flags & kFrameFlagPalette) {
        remaining -= ApplyPaletteChunk(stream, palette);
        paletteChanged = true;
    }
    for (int k = 0; k < 7; k++) {
        audioTracks[k].bytesInBuffer = 0;
        if (flags & FrameFlagAudio(k)) {
            const uint32_t chunkSize = stream.ReadUint32LE();
            // Sizes wrap as the format's own arithmetic does; a damaged
            // chunk costs its track's sound for this packet and nothing else,
            // so DecodeAudio's answer is not needed here.
            remaining -= chunkSize;
            DecodeAudio(chunkSize - 4, audioTracks[k]);
        }
    }
    DecodeFrame(remaining);

    currentFrame++;
    nextFramePos = reelkit::PacketPosition(stream);
    return 0;
}

int SmackerDecoder::GetNextFrame() { return ReadPacket(); }
