// SPDX-License-Identifier: Zlib
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "decoder/out_of_memory.h"
#include "reelkit_format.h"

std::vector<SmackerDecoder*> classInstances;

namespace {

// Videos may be opened, closed and looked up from several threads at once:
// the registry grows under this lock. A decoder itself is used by one
// thread at a time.
std::mutex registryLock;

// Handles that are not open (failed, closed, or never given out) name no
// decoder; the functions below then answer neutral values.
SmackerDecoder* Find(const SmackerHandle& handle)
{
    std::lock_guard<std::mutex> guard(registryLock);
    if (handle.slot < 0 || static_cast<size_t>(handle.slot) >= classInstances.size()) {
        return nullptr;
    }
    return classInstances[static_cast<size_t>(handle.slot)];
}

}  // namespace

// --- Accessors of the decoder ---

void SmackerDecoder::Rewind()
{
    currentFrame = 0;
    nextFramePos = firstFramePos;
}

void SmackerDecoder::GetPalette(unsigned char* destination) { std::memcpy(destination, palette, sizeof palette); }

bool SmackerDecoder::DidPaletteChange()
{
    const bool changed = paletteChanged;
    paletteChanged = false;
    return changed;
}

void SmackerDecoder::GetFrame(unsigned char* destination)
{
    const size_t size = static_cast<size_t>(width * height);
    if (frameBuffer && size > 0) {
        std::memcpy(destination, frameBuffer, size);
    }
}

void SmackerDecoder::GetFrameSize(uint32_t& outWidth, uint32_t& outHeight)
{
    outWidth = width;
    outHeight = height;
}

uint32_t SmackerDecoder::GetNumFrames() { return frameCount; }

uint32_t SmackerDecoder::GetCurrentFrameNum() { return currentFrame; }

float SmackerDecoder::GetFrameRate() { return static_cast<float>(framesPerSecond); }

int64_t SmackerDecoder::GetFrameDuration() { return reelkit::format::FrameDurationMicroseconds(frameRateCode); }

// --- Exported handle API ---

SmackerHandle Smacker_Open(SDL_RWops* rwops)
{
    // Owned here until registered, so a failure inside Open or while growing
    // the registry still releases the decoder and its stream.
    std::unique_ptr<SmackerDecoder> decoder;
    try {
        decoder = std::make_unique<SmackerDecoder>();
    } catch (const std::bad_alloc&) {
        // The stream is the library's all the same.
        if (rwops) {
            SDL_RWclose(rwops);
        }
        reelkit::LogOutOfMemory();
        return SmackerHandle{false, -1};
    }
    if (!decoder->Open(rwops)) {
        return SmackerHandle{false, -1};
    }
    try {
        std::lock_guard<std::mutex> guard(registryLock);
        classInstances.push_back(decoder.get());
        decoder.release();
        return SmackerHandle{true, static_cast<int32_t>(classInstances.size() - 1)};
    } catch (const std::bad_alloc&) {
        reelkit::LogOutOfMemory();
        return SmackerHandle{false, -1};
    }
}

void Smacker_Close(SmackerHandle& handle)
{
    SmackerDecoder* decoder = nullptr;
    {
        std::lock_guard<std::mutex> guard(registryLock);
        // -1 widens to the largest index and fails the range test like any
        // slot beyond the registry.
        SmackerDecoder*& entry = classInstances.at(static_cast<size_t>(static_cast<int64_t>(handle.slot)));
        decoder = entry;
        entry = nullptr;
    }
    if (decoder == nullptr) {
        return;
    }
    delete decoder;
    handle.slot = -1;
    handle.isOpen = false;
}

uint32_t Smacker_GetNextFrame(SmackerHandle& handle)
{
    SmackerDecoder* decoder = Find(handle);
    if (!decoder) {
        return 0;
    }
    const uint32_t frame = decoder->currentFrame;
    decoder->GetNextFrame();
    return frame;
}

void Smacker_Rewind(SmackerHandle& handle)
{
    if (SmackerDecoder* decoder = Find(handle)) {
        decoder->Rewind();
    }
}

void Smacker_GetPalette(SmackerHandle& handle, unsigned char* palette)
{
    if (SmackerDecoder* decoder = Find(handle)) {
        decoder->GetPalette(palette);
    }
}

bool Smacker_DidPaletteChange(SmackerHandle& handle)
{
    SmackerDecoder* decoder = Find(handle);
    return decoder ? decoder->DidPaletteChange() : false;
}

void Smacker_GetFrame(SmackerHandle& handle, unsigned char* frame)
{
    if (SmackerDecoder* decoder = Find(handle)) {
        decoder->GetFrame(frame);
    }
}

void Smacker_GetFrameSize(SmackerHandle& handle, uint32_t& width, uint32_t& height)
{
    if (SmackerDecoder* decoder = Find(handle)) {
        decoder->GetFrameSize(width, height);
    } else {
        width = 0;
        height = 0;
    }
}

uint32_t Smacker_GetNumFrames(SmackerHandle& handle)
{
    SmackerDecoder* decoder = Find(handle);
    return decoder ? decoder->GetNumFrames() : 0;
}

uint32_t Smacker_GetCurrentFrameNum(SmackerHandle& handle)
{
    SmackerDecoder* decoder = Find(handle);
    return decoder ? decoder->GetCurrentFrameNum() : 0;
}

float Smacker_GetFrameRate(SmackerHandle& handle)
{
    SmackerDecoder* decoder = Find(handle);
    return decoder ? decoder->GetFrameRate() : 0.0f;
}

int64_t Smacker_GetFrameDuration(SmackerHandle& handle)
{
    SmackerDecoder* decoder = Find(handle);
    return decoder ? decoder->GetFrameDuration() : 0;
}

int Smacker_GetNumAudioTracks(SmackerHandle&) { return 1; }

SmackerAudioDetails Smacker_GetAudioTrackDetails(SmackerHandle& handle, uint32_t trackIndex)
{
    SmackerDecoder* decoder = Find(handle);
    return decoder ? decoder->GetAudioTrackDetails(trackIndex) : SmackerAudioDetails{0, 0, 0, 0};
}

uint32_t Smacker_GetAudioData(SmackerHandle& handle, uint32_t trackIndex, int16_t* data)
{
    SmackerDecoder* decoder = Find(handle);
    return decoder ? decoder->GetAudioData(trackIndex, data) : 0;
}

const char* Smacker_GetLastError() { return SmackerCommon::GetLastError().c_str(); }
