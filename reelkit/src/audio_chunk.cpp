#include <algorithm>
#include <cstring>

#include <reelkit/smacker_decoder.h>

#include "code_tables.h"
#include "stream_region.h"

using SmackerCommon::BitReader;

namespace {

constexpr unsigned kAudioLookupBits = 9;

// Samples after the first ones: one difference per sample, added to the
// running value of its channel; in stereo the channels take turns, channel 0
// first. `code(tree)` decodes one value of a tree.
template <class Code>
[[gnu::always_inline]] inline void DecodeSamples(uint8_t* out, uint32_t samples, uint32_t channels,
                                                 uint32_t is16Bit, const uint32_t* firstSamples, Code&& code)
{
    uint32_t running[2] = {firstSamples[0], firstSamples[1]};
    auto sample8 = [&](uint32_t i, uint32_t c) {
        running[c] = (running[c] + code(static_cast<int>(c))) & 0xFF;
        out[i] = static_cast<uint8_t>(running[c]);
    };
    auto sample16 = [&](uint32_t i, uint32_t c) {
        const uint32_t low = code(static_cast<int>(c * 2));
        const uint32_t high = code(static_cast<int>(c * 2 + 1));
        running[c] = (running[c] + low + 256 * high) & 0xFFFF;
        out[i * 2] = static_cast<uint8_t>(running[c]);
        out[i * 2 + 1] = static_cast<uint8_t>(running[c] >> 8);
    };
    auto decodeAll = [&](auto&& sample) {
        if (channels == 1) {
            for (uint32_t i = 1; i < samples; i++) {
                sample(i, 0);
            }
            return;
        }
        uint32_t i = 2;
        for (; i + 1 < samples; i += 2) {
            sample(i, 0);
            sample(i + 1, 1);
        }
        if (i < samples) {
            sample(i, 0);
        }
    };
    if (is16Bit) {
        decodeAll(sample16);
    } else {
        decodeAll(sample8);
    }
}

// The reader's state is local to this function, so it can stay in
// registers across the sample stores.
void DecodeSamplesTabled(BitReader& reader, const reelkit::CodeTable* tables, uint8_t* out, uint32_t samples,
                         uint32_t channels, uint32_t is16Bit, uint32_t* running)
{
    reelkit::LocalBits bits(reader);
    DecodeSamples(out, samples, channels, is16Bit, running,
                  [&](int tree) { return static_cast<uint32_t>(tables[tree].Decode(bits)); });
    bits.Store();
}

}  // namespace

int SmackerDecoder::DecodeAudio(unsigned int size, SmackerAudioTrack& track)
{
    if (static_cast<int32_t>(track.bufferSize) <= 4) {
        SmackerCommon::LogError("packet is too small");
        reelkit::SkipForward(stream, size);
        return -1;
    }
    BitReader reader(stream, size);
    const uint32_t unpackedLength = reader.GetBits(32);
    if (!reader.GetBit()) {
        reelkit::FinishRegion(reader);
        return 1;
    }
    const uint32_t stereo = reader.GetBit();
    const uint32_t is16Bit = reader.GetBit();
    if ((stereo == 1) != (track.channelCount != 1)) {
        SmackerCommon::LogError("channels mismatch");
        reelkit::FinishRegion(reader);
        return -1;
    }

    const int treeCount = 1 << (stereo + is16Bit);
    HuffContext trees[4];
    for (int t = 0; t < treeCount; t++) {
        trees[t].nodes.reserve(511);
        reader.SkipBits(1);
        DecodeTree(reader, &trees[t]);
        reader.SkipBits(1);
    }

    const uint32_t channels = stereo + 1;
    const uint32_t bytesPerSample = is16Bit + 1;
    uint8_t* out = track.buffer;
    uint32_t running[2] = {0, 0};
    // Channel 1's first sample comes first in the chunk.
    for (uint32_t c = channels; c-- > 0;) {
        if (is16Bit) {
            uint32_t high = reader.GetBits(8);
            running[c] = high << 8 | reader.GetBits(8);
            out[c * 2] = static_cast<uint8_t>(running[c]);
            out[c * 2 + 1] = static_cast<uint8_t>(running[c] >> 8);
        } else {
            running[c] = reader.GetBits(8);
            out[c] = static_cast<uint8_t>(running[c]);
        }
    }

    // A chunk may announce more than frame 0 made room for: it is cut at
    // the buffer's capacity and reports what was written.
    uint32_t samples = is16Bit ? unpackedLength / 2 : unpackedLength;
    uint32_t bytesInBuffer = unpackedLength;
    if (unpackedLength > track.bufferSize) {
        samples = std::min(samples, track.bufferSize / bytesPerSample);
        bytesInBuffer = samples * bytesPerSample;
    }

    if (useReferenceDecoding) {
        auto code = [&](int tree) { return static_cast<uint32_t>(GetCode(reader, trees[tree].nodes, nullptr)); };
        DecodeSamples(out, samples, channels, is16Bit, running, code);
    } else {
        // Lookup tables on the stack: the chunk's trees stay its only allocations.
        reelkit::CodeTable::Entry entries[4][1u << kAudioLookupBits];
        reelkit::CodeTable tables[4];
        for (int t = 0; t < treeCount; t++) {
            tables[t].Build(trees[t].nodes.data(), trees[t].nodes.size(), kAudioLookupBits, entries[t]);
        }
        DecodeSamplesTabled(reader, tables, out, samples, channels, is16Bit, running);
    }
    track.bytesInBuffer = bytesInBuffer;
    reelkit::FinishRegion(reader);
    return 0;
}

SmackerAudioDetails SmackerDecoder::GetAudioTrackDetails(unsigned int trackIndex)
{
    if (trackIndex >= 7) {
        return SmackerAudioDetails{0, 0, 0, 0};
    }
    const SmackerAudioTrack& track = audioTracks[trackIndex];
    return SmackerAudioDetails{track.sampleRate, track.channelCount, track.bitsPerSample, track.bufferSize};
}

uint32_t SmackerDecoder::GetAudioData(unsigned int trackIndex, int16_t* data)
{
    if (data == nullptr || trackIndex >= 7) {
        return 0;
    }
    const SmackerAudioTrack& track = audioTracks[trackIndex];
    if (track.bytesInBuffer == 0) {
        return 0;
    }
    std::memcpy(data, track.buffer, std::min(track.bytesInBuffer, track.bufferSize));
    return track.bytesInBuffer;
}
