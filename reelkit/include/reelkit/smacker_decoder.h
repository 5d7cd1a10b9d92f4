// SPDX-License-Identifier: Zlib
#ifndef REELKIT_SMACKER_DECODER_H
#define REELKIT_SMACKER_DECODER_H

#include <cstdint>
#include <memory>
#include <vector>

#include <SDL_rwops.h>

#include <reelkit/export.h>
#include <reelkit/smacker.h>
#include <reelkit/smacker_common.h>

namespace reelkit {
struct DecodingState;
}

// Limits that keep a hostile header from asking for unbounded memory or work.
constexpr uint32_t kSmackerMaxFramePixels = 1u << 26;      // e.g. 8192 x 8192
constexpr uint32_t kSmackerMaxAudioBufferSize = 1u << 20;  // per track and packet

struct REELKIT_API SmackerAudioTrack {
    uint32_t sizeFromHeader = 0;
    uint32_t flags = 0;
    uint32_t sampleRate = 0;
    uint32_t channelCount = 0;
    uint8_t bitsPerSample = 0;
    uint8_t* buffer = nullptr;
    uint32_t bufferSize = 0;
    uint32_t bytesInBuffer = 0;
};

// A Huffman tree being read.
struct REELKIT_API HuffContext {
    int32_t leafCount = 0;
    int32_t leafLimit = 0;
    std::vector<int32_t> nodes;
};

// What the 16-bit tree reader needs besides its own HuffContext.
struct REELKIT_API DBCtx {
    std::vector<int32_t> lowByteTree;
    std::vector<int32_t> highByteTree;
    uint32_t escapeCodes[3] = {0, 0, 0};
    int32_t* recent = nullptr;
};

class REELKIT_API SmackerDecoder {
public:
    uint32_t width = 0;
    uint32_t height = 0;
    SmackerCommon::FileStream stream;
    uint32_t signature = 0;
    uint32_t frameCount = 0;
    uint32_t framesPerSecond = 0;
    uint8_t palette[768] = {};
    bool paletteChanged = false;
    uint8_t* frameBuffer = nullptr;
    bool isVersion4 = false;
    SmackerAudioTrack audioTracks[7];
    uint32_t treeBlockSize = 0;
    uint32_t monoMapTreeSize = 0;
    uint32_t monoColorTreeSize = 0;
    uint32_t fullTreeSize = 0;
    uint32_t typeTreeSize = 0;
    std::vector<int32_t> monoMapTree;
    std::vector<int32_t> monoColorTree;
    std::vector<int32_t> fullTree;
    std::vector<int32_t> typeTree;
    // -1 names no word: a tree that was never read has no recent values.
    int32_t monoMapRecent[3] = {-1, -1, -1};
    int32_t monoColorRecent[3] = {-1, -1, -1};
    int32_t fullRecent[3] = {-1, -1, -1};
    int32_t typeRecent[3] = {-1, -1, -1};
    std::vector<uint32_t> frameSizes;
    std::vector<uint8_t> frameFlags;
    uint32_t currentFrame = 0;
    uint32_t firstFramePos = 0;
    uint32_t nextFramePos = 0;

    // Lookup tables and buffers of the table-driven decoding.
    std::unique_ptr<reelkit::DecodingState> decodingState;
    // Decode frames and audio with the plain bit-at-a-time walk of GetCode
    // instead of the lookup tables; the results are the same, only slower.
    bool useReferenceDecoding = false;

    SmackerDecoder();
    ~SmackerDecoder();
    SmackerDecoder(const SmackerDecoder&) = delete;
    SmackerDecoder& operator=(const SmackerDecoder&) = delete;

    bool Open(SDL_RWops* rwops);

    // Huffman trees
    int32_t GetCode(SmackerCommon::BitReader& reader, std::vector<int32_t>& table, int32_t* recent);
    int DecodeTree(SmackerCommon::BitReader& reader, HuffContext* context);
    int DecodeBigTree(SmackerCommon::BitReader& reader, HuffContext* context, DBCtx* ctx);
    int DecodeHeaderTree(SmackerCommon::BitReader& reader, std::vector<int32_t>& table, int32_t* recent, int32_t size);
    int DecodeHeaderTrees();

    // Frame packets, picture and sound
    int ReadPacket();
    int GetNextFrame();
    int DecodeFrame(unsigned int size);
    int DecodeAudio(unsigned int size, SmackerAudioTrack& track);
    SmackerAudioDetails GetAudioTrackDetails(unsigned int trackIndex);
    uint32_t GetAudioData(unsigned int trackIndex, int16_t* data);

    // Accessors
    void Rewind();
    void GetPalette(unsigned char* palette);
    bool DidPaletteChange();
    void GetFrame(unsigned char* frame);
    void GetFrameSize(uint32_t& width, uint32_t& height);
    uint32_t GetNumFrames();
    uint32_t GetCurrentFrameNum();
    float GetFrameRate();
    int64_t GetFrameDuration();

    // The header's frame-rate code as stored, the source of GetFrameDuration.
    int32_t frameRateCode = 0;
};

// Every decoder opened through Smacker_Open, by slot; closed slots hold null.
extern REELKIT_API std::vector<SmackerDecoder*> classInstances;

#endif
