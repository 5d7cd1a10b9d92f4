#include "fuzz_harness.h"

#include <algorithm>
#include <vector>

#include <reelkit/smacker.h>

namespace smkfuzz {

namespace {
// Pixels plus audio bytes decoded per input: well below the fuzzer's one
// second per input under the sanitizers.
constexpr uint64_t kWorkBudget = uint64_t(1) << 22;
constexpr uint64_t kPacketOverhead = 4096;
// Pictures larger than this are opened and closed but not decoded: one frame
// alone would take most of the time limit.
constexpr uint64_t kLargestDecodedFrame = uint64_t(1) << 22;
}  // namespace

void DecodeEverything(const uint8_t* data, size_t size)
{
    SDL_RWops* ops = SDL_RWFromConstMem(data, static_cast<int>(size));
    SmackerHandle handle = Smacker_Open(ops);
    if (!handle.isOpen) {
        return;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    Smacker_GetFrameSize(handle, width, height);
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height);
    uint64_t audioBytes = 0;
    size_t largestTrack = 0;
    for (uint32_t t = 0; t < 7; t++) {
        const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(handle, t);
        audioBytes += details.bufferSize;
        largestTrack = std::max<size_t>(largestTrack, details.bufferSize);
    }
    std::vector<int16_t> audio(largestTrack / 2 + 1);
    uint8_t palette[768];

    auto decodeNext = [&]() {
        if (Smacker_GetNextFrame(handle) >= Smacker_GetNumFrames(handle)) {
            return false;
        }
        if (Smacker_DidPaletteChange(handle)) {
            Smacker_GetPalette(handle, palette);
        }
        Smacker_GetFrame(handle, frame.data());
        for (uint32_t t = 0; t < 7; t++) {
            const uint32_t bytes = Smacker_GetAudioData(handle, t, audio.data());
            if (bytes > Smacker_GetAudioTrackDetails(handle, t).bufferSize) {
                __builtin_trap();  // more audio announced than could have been copied
            }
        }
        return true;
    };

    const uint64_t perFrame = frame.size() + audioBytes + kPacketOverhead;
    uint64_t frames = frame.size() > kLargestDecodedFrame ? 0 : std::max<uint64_t>(1, kWorkBudget / perFrame);
    while (frames > 0 && decodeNext()) {
        frames--;
    }
    // A looping intro starts over: the first frames once more after a rewind.
    Smacker_Rewind(handle);
    for (int i = 0; i < 2 && frames > 0 && decodeNext(); i++) {
        frames--;
    }
    Smacker_Close(handle);
}

}  // namespace smkfuzz
