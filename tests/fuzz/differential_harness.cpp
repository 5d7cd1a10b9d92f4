// SPDX-License-Identifier: Zlib
#include "differential_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "video_playback.h"

namespace reelkit::fuzz {

namespace {

// The work cap per input. In decoded pixels plus audio bytes plus a fixed
// charge per packet, as in fuzz_harness.cpp but a quarter of it: every
// frame is decoded twice and the state is compared after each of some
// twenty calls. And in steps of the bit-at-a-time walk, which takes one step
// per bit of a code, so that deep trees cost what their depth says: at most
// nine codes per 4x4 block, each no longer than the deepest block tree, and
// one code of at most 255 steps per audio byte. Under the sanitizers a step
// costs about 45 ns, so the cap is under a second; frames past it are not
// decoded (the 10 s per input of the CI run is for hangs).
constexpr uint64_t kWorkBudget = uint64_t(1) << 20;
constexpr uint64_t kStepBudget = uint64_t(1) << 24;
constexpr uint64_t kPacketOverhead = 4096;

// The most walk steps one code of the table can take: the nodes on its
// longest path. Children lie after their node, so one pass finds it.
uint64_t LongestCode(const std::vector<int32_t>& table)
{
    std::vector<uint32_t> depth(table.size(), 0);
    uint64_t longest = 0;
    for (size_t i = 0; i < table.size(); i++) {
        if (table[i] >= 0) {
            continue;
        }
        longest = std::max<uint64_t>(longest, depth[i] + 1);
        const size_t one = i + static_cast<size_t>(table[i] & INT32_MAX) + 1;
        for (size_t child : {i + 1, one}) {
            if (child < table.size()) {
                depth[child] = std::max(depth[child], depth[i] + 1);
            }
        }
    }
    return longest;
}

const char* gCall = "open";
uint32_t gFrame = 0;

[[noreturn]] void Diverged(const std::string& what)
{
    std::fprintf(stderr, "differential: the decoding paths differ in %s after %s (frame %u)\n", what.c_str(), gCall,
                 gFrame);
    std::abort();
}

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t size)
{
    return size == 0 || (a && b && std::memcmp(a, b, size) == 0);
}

// What the decoder holds, field by field.
void CompareState(SmackerDecoder& a, SmackerDecoder& b)
{
    if (a.stream.GetPosition() != b.stream.GetPosition()) Diverged("stream position");
    if (a.currentFrame != b.currentFrame) Diverged("current frame");
    if (a.nextFramePos != b.nextFramePos) Diverged("nextFramePos");
    if (a.paletteChanged != b.paletteChanged) Diverged("palette flag");
    if (std::memcmp(a.palette, b.palette, sizeof a.palette) != 0) Diverged("palette");
    const size_t pixels = size_t(a.width) * a.height;
    if (a.width != b.width || a.height != b.height) Diverged("frame size");
    if (!SameBytes(a.frameBuffer, b.frameBuffer, pixels)) Diverged("picture");
    for (int t = 0; t < 7; t++) {
        const SmackerAudioTrack& x = a.audioTracks[t];
        const SmackerAudioTrack& y = b.audioTracks[t];
        const std::string track = "track " + std::to_string(t);
        if (x.bufferSize != y.bufferSize) Diverged(track + " buffer size");
        if (x.bytesInBuffer != y.bytesInBuffer) Diverged(track + " bytes in buffer");
        if (!SameBytes(x.buffer, y.buffer, x.bufferSize)) Diverged(track + " buffer");
    }
    const std::vector<int32_t>* treesA[4] = {&a.monoMapTree, &a.monoColorTree, &a.fullTree, &a.typeTree};
    const std::vector<int32_t>* treesB[4] = {&b.monoMapTree, &b.monoColorTree, &b.fullTree, &b.typeTree};
    const int32_t* recentA[4] = {a.monoMapRecent, a.monoColorRecent, a.fullRecent, a.typeRecent};
    const int32_t* recentB[4] = {b.monoMapRecent, b.monoColorRecent, b.fullRecent, b.typeRecent};
    const char* names[4] = {"mono-map", "mono-colour", "full", "type"};
    for (int t = 0; t < 4; t++) {
        if (*treesA[t] != *treesB[t]) Diverged(std::string(names[t]) + " tree words");
        if (!std::equal(recentA[t], recentA[t] + 3, recentB[t])) Diverged(std::string(names[t]) + " recent slots");
    }
}

struct Sides {
    testkit::OpenedVideo& tabled;
    testkit::OpenedVideo& walked;

    // Calls `call` on each side with the last error cleared before, and
    // compares the answers, the messages and the state.
    template <class Call>
    void Both(const char* name, Call&& call)
    {
        gCall = name;
        SmackerCommon::LogError("");
        const auto a = call(tabled.handle);
        const std::string messageA = Smacker_GetLastError();
        SmackerCommon::LogError("");
        const auto b = call(walked.handle);
        if (!(a == b)) Diverged("the answer");
        if (messageA != Smacker_GetLastError()) Diverged("the last error");
        CompareState(tabled.Decoder(), walked.Decoder());
    }
};

uint64_t Hash(const uint8_t* data, size_t size)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; i++) {
        hash = (hash ^ data[i]) * 0x100000001B3ull;
    }
    return hash;
}

void Play(Sides& s, const uint8_t* data, size_t size)
{
    uint32_t width = 0;
    uint32_t height = 0;
    Smacker_GetFrameSize(s.tabled.handle, width, height);
    s.Both("GetFrameSize", [](SmackerHandle& h) {
        uint32_t w = 0;
        uint32_t hh = 0;
        Smacker_GetFrameSize(h, w, hh);
        return std::make_pair(w, hh);
    });
    s.Both("GetNumFrames", [](SmackerHandle& h) { return Smacker_GetNumFrames(h); });
    s.Both("GetCurrentFrameNum", [](SmackerHandle& h) { return Smacker_GetCurrentFrameNum(h); });
    s.Both("GetFrameRate", [](SmackerHandle& h) {
        const float rate = Smacker_GetFrameRate(h);
        uint32_t bits;
        std::memcpy(&bits, &rate, sizeof bits);
        return bits;
    });
    s.Both("GetFrameDuration", [](SmackerHandle& h) { return Smacker_GetFrameDuration(h); });
    s.Both("GetNumAudioTracks", [](SmackerHandle& h) { return Smacker_GetNumAudioTracks(h); });
    uint64_t audioBytes = 0;
    std::vector<uint32_t> bufferSizes;
    for (uint32_t t = 0; t < 7; t++) {
        s.Both("GetAudioTrackDetails", [t](SmackerHandle& h) {
            const SmackerAudioDetails d = Smacker_GetAudioTrackDetails(h, t);
            return std::vector<uint32_t>{d.sampleRate, d.channelCount, d.bitsPerSample, d.bufferSize};
        });
        bufferSizes.push_back(Smacker_GetAudioTrackDetails(s.tabled.handle, t).bufferSize);
        audioBytes += bufferSizes.back();
    }

    const uint64_t pixels = uint64_t(width) * height;
    const SmackerDecoder& d = s.tabled.Decoder();
    uint64_t deepest = 1;
    for (const std::vector<int32_t>* tree : {&d.monoMapTree, &d.monoColorTree, &d.fullTree, &d.typeTree}) {
        deepest = std::max(deepest, LongestCode(*tree));
    }
    const uint32_t frameCount = Smacker_GetNumFrames(s.tabled.handle);
    const uint64_t steps = pixels / 16 * 9 * deepest + audioBytes * 255 + kPacketOverhead;
    const uint64_t frames = std::min(kWorkBudget / (pixels + audioBytes + kPacketOverhead), kStepBudget / steps);
    // Up to two rewinds, before frames the bytes choose.
    const uint64_t hash = Hash(data, size);
    const uint64_t firstRewind = 1 + hash % 8;
    const uint64_t secondRewind = firstRewind + 1 + (hash >> 8) % 16;
    std::vector<uint8_t> pictures[2];
    std::vector<uint8_t> audio[2];
    for (uint64_t step = 0; step < frames; step++) {
        gFrame = Smacker_GetCurrentFrameNum(s.tabled.handle);
        if (step == firstRewind || step == secondRewind) {
            s.Both("Rewind", [](SmackerHandle& h) {
                Smacker_Rewind(h);
                return 0;
            });
        }
        bool ended = false;
        s.Both("GetNextFrame", [&](SmackerHandle& h) {
            const uint32_t answered = Smacker_GetNextFrame(h);
            ended = answered >= frameCount;
            return answered;
        });
        if (ended) {
            break;
        }
        int side = 0;
        s.Both("GetFrame", [&](SmackerHandle& h) {
            std::vector<uint8_t>& picture = pictures[side++];
            picture.assign(pixels, 0x5A);
            Smacker_GetFrame(h, picture.data());
            return 0;
        });
        if (pictures[0] != pictures[1]) Diverged("the picture copied out");
        s.Both("DidPaletteChange", [](SmackerHandle& h) { return Smacker_DidPaletteChange(h); });
        s.Both("GetPalette", [](SmackerHandle& h) {
            std::vector<uint8_t> palette(768, 0x5A);
            Smacker_GetPalette(h, palette.data());
            return palette;
        });
        for (uint32_t t = 0; t < 7; t++) {
            side = 0;
            s.Both("GetAudioData", [&](SmackerHandle& h) {
                std::vector<uint8_t>& bytes = audio[side++];
                // Whole 16-bit units, one more than the buffer needs: what lies
                // past the answered count is compared too.
                bytes.assign((bufferSizes[t] / 2 + 1) * 2, 0x5A);
                return Smacker_GetAudioData(h, t, reinterpret_cast<int16_t*>(bytes.data()));
            });
            if (audio[0] != audio[1]) Diverged("the audio copied out of track " + std::to_string(t));
        }
    }
}

}  // namespace

void DecodeBothWays(const uint8_t* data, size_t size)
{
    gCall = "open";
    gFrame = 0;
    SmackerCommon::LogError("");
    testkit::OpenedVideo tabled(SDL_RWFromConstMem(data, static_cast<int>(size)));
    const std::string messageA = Smacker_GetLastError();
    SmackerCommon::LogError("");
    testkit::OpenedVideo walked(SDL_RWFromConstMem(data, static_cast<int>(size)));
    if (tabled.IsOpen() != walked.IsOpen()) Diverged("whether the file opens");
    if (messageA != Smacker_GetLastError()) Diverged("the last error");
    if (!tabled.IsOpen()) {
        return;
    }
    walked.Decoder().useReferenceDecoding = true;
    CompareState(tabled.Decoder(), walked.Decoder());
    Sides sides{tabled, walked};
    Play(sides, data, size);
}

}  // namespace reelkit::fuzz
