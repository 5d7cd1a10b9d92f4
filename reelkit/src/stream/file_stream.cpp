// SPDX-License-Identifier: Zlib
#include <reelkit/smacker_common.h>

namespace SmackerCommon {

FileStream::~FileStream() { Close(); }

// Takes ownership: Close, or the destructor through it, closes `ops`.
bool FileStream::Open(SDL_RWops* ops)
{
    rwops = ops;
    endOfStream = false;
    return rwops != nullptr;
}

bool FileStream::Is_Open() { return rwops != nullptr; }

void FileStream::Close()
{
    if (rwops) {
        SDL_RWclose(rwops);
    }
    // Cleared so that the destructor's Close after an explicit one does not close the same
    // SDL_RWops twice.
    rwops = nullptr;
}

uint32_t FileStream::ReadBytes(uint8_t* data, uint32_t count)
{
    size_t got = SDL_RWread(rwops, data, 1, count);
    // A short read leaves the flag false: with 3 bytes left, asking for 4 returns 3, and the next
    // read, bringing 0, sets it.
    endOfStream = (got == 0);
    return static_cast<uint32_t>(got);
}

uint32_t FileStream::ReadUint32LE()
{
    uint8_t b[4];
    // A word cut short gives 0, yet its bytes are consumed.
    if (ReadBytes(b, 4) < 4) {
        return 0;
    }
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t FileStream::ReadUint32BE()
{
    uint8_t b[4];
    if (ReadBytes(b, 4) < 4) {
        return 0;
    }
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

uint16_t FileStream::ReadUint16LE()
{
    uint8_t b[2];
    if (ReadBytes(b, 2) < 2) {
        return 0;
    }
    return uint16_t(b[0] | b[1] << 8);
}

uint16_t FileStream::ReadUint16BE()
{
    uint8_t b[2];
    if (ReadBytes(b, 2) < 2) {
        return 0;
    }
    return uint16_t(b[0] << 8 | b[1]);
}

// A 0 may be data or a failed read; Is_Eos right afterwards tells which.
uint8_t FileStream::ReadByte()
{
    uint8_t b = 0;
    if (ReadBytes(&b, 1) < 1) {
        return 0;
    }
    return b;
}

bool FileStream::Seek(int32_t offset, SeekDirection direction)
{
    int whence;
    switch (direction) {
    case kSeekCurrent: whence = RW_SEEK_CUR; break;
    case kSeekStart: whence = RW_SEEK_SET; break;
    case kSeekEnd: whence = RW_SEEK_END; break;
    default: return false;
    }
    // The result is the new position, negative on failure. endOfStream keeps what the last read
    // set, even after seeking back.
    return SDL_RWseek(rwops, static_cast<Sint64>(offset), whence) >= 0;
}

bool FileStream::Skip(int32_t count) { return Seek(count, kSeekCurrent); }

bool FileStream::Is_Eos() { return endOfStream; }

int64_t FileStream::GetPosition() { return SDL_RWtell(rwops); }

}  // namespace SmackerCommon
