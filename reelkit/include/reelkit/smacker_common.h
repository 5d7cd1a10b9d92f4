// SPDX-License-Identifier: Zlib
#ifndef REELKIT_SMACKER_COMMON_H
#define REELKIT_SMACKER_COMMON_H

#include <cstdint>
#include <string>

#include <SDL_rwops.h>

#include <reelkit/export.h>

namespace SmackerCommon {

// Byte stream over an SDL_RWops that it owns: closing or destroying the
// stream closes the SDL_RWops. Short reads answer 0 and are not errors.
class REELKIT_API FileStream {
public:
    // Note the order: 0 is relative to the current position, 1 is absolute.
    enum SeekDirection {
        kSeekCurrent = 0,
        kSeekStart = 1,
        kSeekEnd = 2,
    };

    SDL_RWops* rwops = nullptr;
    bool endOfStream = false;

    FileStream() = default;
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool Open(SDL_RWops* ops);
    bool Is_Open();
    void Close();

    uint32_t ReadBytes(uint8_t* data, uint32_t count);
    uint32_t ReadUint32LE();
    uint32_t ReadUint32BE();
    uint16_t ReadUint16LE();
    uint16_t ReadUint16BE();
    uint8_t ReadByte();

    bool Seek(int32_t offset, SeekDirection direction);
    bool Skip(int32_t count);
    bool Is_Eos();
    int64_t GetPosition();
};

// Reads the next sizeInBytes bytes of a stream as bits, least significant
// bit of each byte first. Past the region every bit reads as 0.
class REELKIT_API BitReader {
public:
    uint32_t sizeInBytes;
    uint32_t bitPosition;
    uint32_t bytesRead;
    FileStream& stream;
    uint32_t cache;
    uint32_t bitsLeft;

    BitReader(FileStream& file, uint32_t size);
    ~BitReader();
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    void FillCache();
    uint32_t GetBit();
    uint32_t GetBits(uint32_t count);
    void SkipBits(uint32_t count);
    uint32_t GetSize();
    uint32_t GetPosition();
};

// Stores the message as the library's last error; prints nothing.
REELKIT_API void LogError(const std::string& message);

// The message of the latest LogError, "" before any.
REELKIT_API const std::string& GetLastError();

}  // namespace SmackerCommon

#endif
