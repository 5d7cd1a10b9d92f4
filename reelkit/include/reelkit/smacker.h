// SPDX-License-Identifier: Zlib
#ifndef REELKIT_SMACKER_H
#define REELKIT_SMACKER_H

#include <cstdint>

#include <SDL_rwops.h>

#include <reelkit/export.h>

// A caller's token for one open video: the slot of its decoder in the
// library's registry. Copies are not updated when another copy is closed.
struct SmackerHandle {
    bool isOpen;
    int32_t slot;
};

struct SmackerAudioDetails {
    uint32_t sampleRate;
    uint32_t channelCount;
    uint32_t bitsPerSample;
    uint32_t bufferSize;
};

// Takes ownership of the stream in every case but a null one.
REELKIT_API SmackerHandle Smacker_Open(SDL_RWops* rwops);
// Throws std::out_of_range for a slot outside the registry.
REELKIT_API void Smacker_Close(SmackerHandle& handle);
// Decodes the next frame; answers its number, or the frame count at the end.
REELKIT_API uint32_t Smacker_GetNextFrame(SmackerHandle& handle);
REELKIT_API void Smacker_Rewind(SmackerHandle& handle);
// Copies 768 bytes: red, green, blue for each of 256 entries.
REELKIT_API void Smacker_GetPalette(SmackerHandle& handle, unsigned char* palette);
REELKIT_API bool Smacker_DidPaletteChange(SmackerHandle& handle);
// Copies width x height palette indices, rows top to bottom.
REELKIT_API void Smacker_GetFrame(SmackerHandle& handle, unsigned char* frame);
REELKIT_API void Smacker_GetFrameSize(SmackerHandle& handle, uint32_t& width, uint32_t& height);
REELKIT_API uint32_t Smacker_GetNumFrames(SmackerHandle& handle);
REELKIT_API uint32_t Smacker_GetCurrentFrameNum(SmackerHandle& handle);
// Whole frames per second, rounded down (a 66.67 ms frame answers 14): for
// display only, never for timing.
REELKIT_API float Smacker_GetFrameRate(SmackerHandle& handle);
// The exact time of one frame in microseconds, from the header's signed code
// (positive: milliseconds; negative: units of 10 microseconds; 0: 100 ms).
// This is the value to pace playback with. 0 for a handle that is not open.
REELKIT_API int64_t Smacker_GetFrameDuration(SmackerHandle& handle);
REELKIT_API int Smacker_GetNumAudioTracks(SmackerHandle& handle);
REELKIT_API SmackerAudioDetails Smacker_GetAudioTrackDetails(SmackerHandle& handle, uint32_t trackIndex);
// Copies the latest frame's PCM bytes of a track; answers their count.
// 16-bit samples come least significant byte first on every host, whatever
// the host's own byte order (AUDIO_S16LSB to SDL), interleaved when stereo;
// 8-bit samples are unsigned. `data` is where the bytes go.
REELKIT_API uint32_t Smacker_GetAudioData(SmackerHandle& handle, uint32_t trackIndex, int16_t* data);
// Why the latest failing call failed ("" if nothing has failed yet).
REELKIT_API const char* Smacker_GetLastError();

#endif
