// SPDX-License-Identifier: Zlib
#ifndef REELKIT_ENCODER_SMK_ENCODER_H
#define REELKIT_ENCODER_SMK_ENCODER_H

// Encodes paletted pictures and PCM audio into a complete Smacker file, and
// reports exactly what a decoder must produce from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "smk_writer.h"

namespace reelkit::encoder {

struct AudioTrackInput {
    uint32_t sampleRate = 22050;
    AudioFormat format;
    // One entry per input frame: PCM bytes in the decoder's output format
    // (interleaved, 16-bit least significant byte first), whole sample frames
    // only. An empty entry means no chunk for the track in that frame.
    std::vector<Bytes> frames;
};

struct VideoInput {
    uint32_t width = 0;
    uint32_t height = 0;
    // width x height palette indices per frame, rows top to bottom.
    std::vector<Bytes> frames;
    // One palette per frame; every byte must be a palette level.
    std::vector<Palette> palettes;
    std::array<std::optional<AudioTrackInput>, kTrackCount> tracks;
};

struct EncoderOptions {
    std::array<uint8_t, 4> signature = kSignatureSmk4;
    int32_t frameRateCode = 100;
    // Appends a ring frame: a packet that brings the last frame's picture and
    // palette back to frame 0's.
    bool ringFrame = false;
    // Block kinds the encoder may choose; a block that cannot use a
    // disallowed kind falls back to the next more general one
    // (solid -> mono -> full; skip -> whatever its content needs).
    bool allowSkip = true;
    bool allowSolid = true;
    bool allowMono = true;
    // SMK4 only: full blocks take this sub-mode wherever their content
    // allows it, sub-mode 0 elsewhere. Unset: the most compact sub-mode.
    std::optional<unsigned> preferFullSubMode;
    // The last run of each frame uses a run length reaching past the last
    // block, which the decoder cuts.
    bool overshootLastRun = false;
    uint8_t sizeWordLowBits = 0;
    BlockTree::BuildOptions treeOptions;
    // A track's buffer is sized from its chunk in frame 0. A later, longer
    // chunk is refused with std::invalid_argument unless this is set; its
    // expected audio is then left unset, since decoders may treat it freely.
    bool allowLongerLaterAudioChunks = false;
    // The shape of localized files in circulation: each track's size word in
    // the header gives its frame-0 chunk (0 for a track whose first chunk
    // comes later) rather than its largest, and later chunks may be longer
    // (such files declare 2,304 bytes and carry chunks of about 97 KB).
    // Allows longer later chunks as the option above does.
    bool audioSizesFromFrameZero = false;
    // Frame 0 depends on nothing before it: every block is coded (no skips)
    // and its palette chunk sets all 256 entries. A rewind keeps the picture
    // and palette of the last frame shown, so only such a file replays
    // exactly after one.
    bool selfContainedFirstFrame = false;
};

struct EncodeStats {
    std::array<size_t, 4> blocksByType = {};  // indexed by BlockType
    std::array<size_t, 3> fullBlocksBySubMode = {};
    std::array<size_t, 4> runsByType = {};
    size_t longRuns = 0;  // runs of 128 blocks and more
    size_t cutRuns = 0;   // runs reaching past the last block
    // Palette commands: skip runs, copy runs, colour entries.
    size_t paletteSkips = 0;
    size_t paletteCopies = 0;
    size_t paletteColors = 0;
    // Escape leaves chosen, per slot, over the four block trees.
    std::array<size_t, 3> escapeLeafUses = {};
    // Pixel pairs of full blocks coded as the nearest pair in colour: zero
    // unless the pictures use all 65,536 pairs (see StandIns).
    size_t approximatedPixelPairs = 0;
};

struct EncodedVideo {
    Bytes file;
    FileImage image;
    BlockTrees trees;  // as written (their recent values as the last frame left them)
    // Per packet, ring frame included:
    std::vector<Bytes> expectedFrames;      // the decoded picture after the packet
    std::vector<Palette> expectedPalettes;  // the palette after the packet
    std::vector<bool> paletteChunkPresent;
    // Per track, per packet: the bytes the track's audio query returns after
    // the packet (empty: none). Unset where decoders may differ.
    std::array<std::vector<std::optional<Bytes>>, kTrackCount> expectedAudio;
    // The track buffer size the decoder takes from frame 0 (0: no buffer).
    std::array<uint32_t, kTrackCount> audioBufferSizes = {};
    EncodeStats stats;
};

// Stand-ins for the pixel pair the full tree cannot code (smk_encoder.cpp).
class StandIns;

// Throws std::invalid_argument for input the format cannot carry.
// expectedFrames are what a decoder shows, stand-ins included.
EncodedVideo EncodeVideo(const VideoInput& input, const EncoderOptions& options = {});

// Encodes a video handed over one frame at a time, twice: the first pass
// gathers the counts the four trees are built from, the second gives the
// file piece by piece. Only the picture the decoder holds is kept, so memory
// does not grow with the number of frames. Both passes must be given the
// same pictures; with a ring frame, frame 0's picture and palette once more
// after the last frame. The file is the prologue, then every packet in
// order, then the prologue is written again from Epilogue(), which fills in
// the frame index.
class StreamingEncoder {
public:
    // Throws std::invalid_argument for a size or options the format cannot carry.
    StreamingEncoder(uint32_t width, uint32_t height, size_t frameCount, const EncoderOptions& options);
    ~StreamingEncoder();

    // A track and its largest per-frame chunk in bytes; before Prologue().
    void SetTrack(size_t track, uint32_t sampleRate, const AudioFormat& format, uint32_t largestChunkBytes);

    // Pass 1: one call per packet.
    void CountFrame(const Bytes& picture);
    // Builds the trees; pass 2 may then start.
    void FinishCounting();

    // Header, frame index (zeros until Epilogue) and tree block.
    Bytes Prologue() const;
    // Pass 2: one packet per call. `audio` holds one entry per track (null
    // or empty: no chunk).
    Bytes Packet(const Bytes& picture, const Palette& palette, const std::array<const Bytes*, kTrackCount>& audio);
    // The prologue with the frame index filled in; same size as Prologue().
    Bytes Epilogue() const;

    size_t PacketCount() const { return packetCount_; }
    // What the packets written so far hold.
    EncodeStats Stats() const;

private:
    Header MakeHeader() const;

    uint32_t width_;
    uint32_t height_;
    size_t packetCount_;
    EncoderOptions options_;
    Header header_;
    std::array<AudioFormat, kTrackCount> formats_;
    BlockValueCounts counts_[4];  // mono map, mono colour, full, type
    BlockTrees trees_;
    Bytes treeBlock_;
    bool counted_ = false;
    size_t nextPacket_ = 0;
    Bytes decoded_;
    Palette palette_{};
    std::vector<FrameIndexEntry> index_;
    std::unique_ptr<StandIns> standIns_;
    EncodeStats stats_;
};

// Helpers for composing test content.
// A palette of 256 entries, each colour component a palette level.
Palette MakeLevelPalette(uint32_t seed);

// The palette level nearest to an 8-bit colour component.
uint8_t NearestPaletteLevel(uint8_t component);

// The frame-rate code that decoders turn into exactly `framesPerSecond`
// whole frames per second; empty when no code does.
std::optional<int32_t> FrameRateCodeFor(uint32_t framesPerSecond);

// The exact time of one frame for a header frame-rate code, and the whole
// frames per second that decoders report for it.
using format::FrameDurationMicroseconds;
using format::WholeFramesPerSecond;

// The code whose frame time comes nearest a requested rate. The format counts
// time in units of 10 microseconds, so most rates fall between two codes;
// of those two the one whose whole-number rate equals the request rounded is
// preferred (15 fps gives 66.66 ms, which decoders report as 15, rather than
// 66.67 ms, which they report as 14), else the nearer one. A frame time of
// whole milliseconds is written as a millisecond code. Empty for rates that
// are not positive and finite or whose frame time no code reaches.
std::optional<int32_t> FrameRateCodeForRate(double framesPerSecond);

// Audio cut by time: video frame k carries the samples that fall in
// [k * d, (k + 1) * d) for the frame time d, so the sound stays in step with
// the pictures whatever the rates. Sound past the last frame is cut; sound
// that ends more than a frame early is padded with silence when asked.
struct AudioSplit {
    std::vector<Bytes> frames;  // one entry per video frame, empty where no sound falls
    uint64_t inputSampleFrames = 0;
    uint64_t videoSampleFrames = 0;  // sample frames that the video's time holds
    uint64_t paddedSampleFrames = 0;
    uint64_t cutSampleFrames = 0;
    // The largest per-frame share, in sample frames (frame 0's, unless the
    // sound ends within frame 0).
    uint64_t samplesPerFrameCeiling = 0;
};
// Throws std::invalid_argument when the stream holds partial sample frames or
// when frame 0's chunk would be 4 bytes or less (decoders refuse such a
// track's every chunk).
AudioSplit SplitAudioByTime(const Bytes& pcm, const AudioFormat& format, uint32_t sampleRate,
                            int64_t frameDurationMicroseconds, size_t frameCount, bool padShortSound);

// Cuts a whole PCM stream (decoder output format) into per-frame chunks for
// `frameCount` frames: every chunk holds the same number of sample frames,
// at least what one frame lasts at the frame rate, except the last one that
// holds audio, so that no chunk outgrows frame 0's. Frames after the audio
// ends get empty chunks. Throws std::invalid_argument when the stream holds
// partial sample frames or when frame 0's chunk would be 4 bytes or less
// (decoders refuse such a track's every chunk).
std::vector<Bytes> SplitAudioIntoFrames(const Bytes& pcm, const AudioFormat& format, uint32_t sampleRate,
                                        uint32_t framesPerSecond, size_t frameCount);

}  // namespace reelkit::encoder

#endif
