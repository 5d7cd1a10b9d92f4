// SPDX-License-Identifier: Zlib
// The table-driven decoding against the bit-at-a-time reference: over the
// encoder's clips, the fuzz corpus and damaged variants of the clips, both
// must produce the same pictures, palettes, audio, recent values, messages
// and stream positions, and make the same seeks.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <reelkit/smacker.h>
#include <reelkit/smacker_decoder.h>

#include "recording_rwops.h"
#include "smk_encoder.h"

using namespace reelkit::encoder;
using namespace reelkit::testkit;
namespace fs = std::filesystem;

namespace {

struct Input {
    std::string name;
    Bytes bytes;
};

Bytes Noise(uint32_t width, uint32_t height, uint32_t frame, uint32_t colors)
{
    Bytes p(static_cast<size_t>(width) * height);
    std::mt19937 rng(frame * 7919 + width);
    for (size_t i = 0; i < p.size(); i++) {
        p[i] = static_cast<uint8_t>(rng() % colors);
    }
    // Some blocks stay, some are flat, some two-coloured.
    for (uint32_t y = 0; y + 4 <= height; y += 4) {
        for (uint32_t x = 0; x + 4 <= width; x += 4) {
            const uint32_t kind = (x / 4 * 3 + y / 4 * 5 + frame) % 5;
            for (uint32_t r = 0; r < 4; r++) {
                for (uint32_t c = 0; c < 4; c++) {
                    uint8_t& px = p[(y + r) * width + x + c];
                    if (kind == 0) px = static_cast<uint8_t>(x + y);
                    if (kind == 1) px = static_cast<uint8_t>(((r ^ c) & 1) ? x : y);
                    if (kind == 2 && frame > 0) px = static_cast<uint8_t>((x * 13 + y * 7) % colors);
                }
            }
        }
    }
    return p;
}

// Pixel pairs from two long-tailed distributions: one over 4,096 pairs,
// which gives the full tree thousands of leaves, and one whose chances fall
// by the golden ratio from pair to pair, which makes it deep (17 bits): its
// longer codes run past the first lookup into the second-level tables.
Bytes LongTail(uint32_t width, uint32_t height, uint32_t frame, uint32_t)
{
    Bytes p(static_cast<size_t>(width) * height);
    std::mt19937 rng(frame * 977 + 3);
    std::exponential_distribution<double> tail(1.0 / 120);
    std::geometric_distribution<uint32_t> golden(0.382);
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
        const uint32_t k = i % 4 == 0 ? std::min<uint32_t>(4095, static_cast<uint32_t>(tail(rng)))
                                      : 4096 + std::min<uint32_t>(40, golden(rng));
        const uint32_t pair = (k * 40503u) & 0xFFFF;
        p[i] = static_cast<uint8_t>(pair);
        p[i + 1] = static_cast<uint8_t>(pair >> 8);
    }
    return p;
}

// Pixels of 64 common colours nine times in ten, else of `colors` rare ones:
// many of the full codes are 13 bits long, so the full tree's first lookup
// is wider than 12 bits.
Bytes CommonAndRare(uint32_t width, uint32_t height, uint32_t frame, uint32_t colors)
{
    Bytes p(static_cast<size_t>(width) * height);
    std::mt19937 rng(frame * 7919 + 11);
    for (uint8_t& px : p) {
        const uint32_t r = rng();
        px = static_cast<uint8_t>(r % 10 != 0 ? (r >> 8) % 64 : 64 + (r >> 8) % colors);
    }
    return p;
}

// A clip whose full or mono-colour tree is a comb written by hand, so that
// its codes reach given depths: `leaves` names the leaf at each depth, from
// 1 bit on, the last one closing the comb at the depth of the one before
// it. 'o' is an ordinary leaf, '0' to '2' the escape leaf of that recent
// slot. The values are drawn over every depth alike and repeat recent ones
// often, so the escape leaves are taken wherever they are shorter than the
// value's own.
struct CombClip {
    const char* name;
    // The comb codes the colour pairs of mono blocks, else the pixel pairs
    // of full blocks.
    bool mono;
    const char* leaves;
    bool deepOnZero;
};

Bytes CombVideo(const CombClip& c)
{
    constexpr uint32_t kWidth = 64;
    constexpr uint32_t kHeight = 32;
    constexpr uint32_t kBlocks = kWidth / 4 * (kHeight / 4);
    constexpr std::array<uint16_t, 3> kEscapes = {0xE001, 0xE102, 0xE203};
    const std::string leaves = c.leaves;
    std::vector<uint16_t> ordinary;
    std::vector<CodeTree> leafTrees;
    SymbolCounts low;
    SymbolCounts high;
    for (size_t d = 0; d < leaves.size(); d++) {
        const bool escape = leaves[d] != 'o';
        const uint16_t value = escape ? kEscapes[static_cast<size_t>(leaves[d] - '0')]
                                      : static_cast<uint16_t>(0x1000 + 0x0101 * d + d * d);
        if (!escape) {
            ordinary.push_back(value);
        }
        leafTrees.push_back(CodeTree::Leaf(value));
        low[value & 0xFF]++;
        high[value >> 8]++;
    }
    CodeTree shape = leafTrees.back();
    for (size_t d = leafTrees.size() - 1; d-- > 0;) {
        shape = c.deepOnZero ? CodeTree::Node(shape, leafTrees[d]) : CodeTree::Node(leafTrees[d], shape);
    }
    BlockTrees trees;
    BlockTree& comb = c.mono ? trees.monoColor : trees.full;
    comb = BlockTree(ByteTree::FromCounts(low), ByteTree::FromCounts(high), kEscapes, shape);

    // Runs of 1 to 12 blocks over 64x32, three frames; mono blocks take maps
    // of their own.
    std::mt19937 rng(static_cast<uint32_t>(leaves.size()) * 31 + c.deepOnZero);
    std::vector<std::vector<uint16_t>> typeCodes(3);
    std::vector<std::vector<uint16_t>> maps(3);
    for (uint32_t f = 0; f < 3; f++) {
        for (uint32_t block = 0; block < kBlocks;) {
            const uint32_t run = std::min<uint32_t>(kBlocks - block, 1 + rng() % 12);
            typeCodes[f].push_back(TypeCode(c.mono ? BlockType::kMono : BlockType::kFull, run - 1));
            block += run;
        }
        for (uint32_t block = 0; c.mono && block < kBlocks; block++) {
            maps[f].push_back(static_cast<uint16_t>(rng()));
        }
    }
    trees.type = BlockTree::FromFrameValues(typeCodes);
    if (c.mono) {
        trees.monoMap = BlockTree::FromFrameValues(maps);
    }

    Header header;
    header.signature = kSignatureSmk4;
    header.width = kWidth;
    header.height = kHeight;
    SetMinimumTreeSizes(header, trees);
    std::vector<FramePacket> packets;
    for (uint32_t f = 0; f < 3; f++) {
        VideoRegionWriter w(trees, true);
        auto draw = [&] {
            const uint32_t pick = rng() % 8;
            return pick < 3 ? static_cast<uint16_t>(comb.RecentValues()[pick]) : ordinary[rng() % ordinary.size()];
        };
        size_t block = 0;
        for (uint16_t type : typeCodes[f]) {
            w.TypeCode(type);
            const uint32_t run = RunLengthForIndex((type >> 2) & 63);
            if (c.mono) {
                for (uint32_t n = 0; n < run; n++) {
                    w.MonoBlock(draw(), maps[f][block++]);
                }
                continue;
            }
            w.FullSubMode(0);
            for (uint32_t n = 0; n < run * 8; n++) {
                w.FullValue(draw());
            }
        }
        packets.emplace_back().video = w.Finish();
    }
    return AssembleFile(header, SerializeTreeBlock(trees), packets).Serialize();
}

std::vector<Input> EncodedClips()
{
    std::vector<Input> clips;
    struct Clip {
        const char* name;
        uint32_t width, height, frames;
        bool version4;
        std::optional<unsigned> subMode;
        uint32_t colors;
        Bytes (*picture)(uint32_t width, uint32_t height, uint32_t frame, uint32_t colors) = Noise;
    };
    const Clip shapes[] = {
        {"smk4_64x48", 64, 48, 6, true, std::nullopt, 40},
        {"smk4_mode1_40x20", 40, 20, 4, true, 1u, 200},
        {"smk4_mode2_30x22", 30, 22, 4, true, 2u, 256},
        {"smk2_48x32", 48, 32, 5, false, std::nullopt, 256},
        {"smk4_long_codes_320x240", 320, 240, 3, true, 0u, 256, LongTail},
        {"smk4_13_bit_lookup_320x240", 320, 240, 3, true, std::nullopt, 100, CommonAndRare},
    };
    for (const Clip& c : shapes) {
        VideoInput input;
        input.width = c.width;
        input.height = c.height;
        for (uint32_t f = 0; f < c.frames; f++) {
            input.frames.push_back(c.picture(c.width, c.height, f, c.colors));
            input.palettes.push_back(MakeLevelPalette(f / 2 + c.width));
        }
        for (size_t t = 0; t < 4; t++) {
            AudioTrackInput track;
            track.format.channels = 1 + (t & 1);
            track.format.bitsPerSample = (t & 2) ? 16 : 8;
            std::mt19937 rng(static_cast<uint32_t>(t + c.width));
            for (uint32_t f = 0; f < c.frames; f++) {
                Bytes pcm((f == 0 ? 200 : 150) * track.format.channels * track.format.bitsPerSample / 8);
                for (size_t i = 0; i < pcm.size(); i++) {
                    pcm[i] = static_cast<uint8_t>(128 + static_cast<int>(rng() % 9) - 4 + (i / 16) % 3);
                }
                track.frames.push_back(pcm);
            }
            input.tracks[t * 2 % 7] = track;
        }
        EncoderOptions options;
        options.signature = c.version4 ? kSignatureSmk4 : kSignatureSmk2;
        options.preferFullSubMode = c.subMode;
        options.ringFrame = !c.version4;
        clips.push_back({c.name, EncodeVideo(input, options).file});
    }
    // The full tree's first lookup takes 12 bits here, the other trees' 14,
    // and second-level tables 8 more; longer codes walk on from a
    // second-level node.
    const CombClip combs[] = {
        // Escape leaves at both ends of the second-level table (13 and 20
        // bits) and between; ordinary leaves past it.
        {"smk4_full_slots_in_second_level", false, "oooooooooooo0ooo1oo2oooooo", false},
        // Escape leaves only a walk past the second level reaches, one at
        // its first bit. Deep on the 0 side: in the copies cut short, the
        // zeros after a region's end run through both lookups and the walk.
        {"smk4_full_slots_past_second_level", false, "oooooooooooooooooooo1o0ooo2oo", true},
        // The same for a 14-bit first lookup: escape leaves at 15, 19 and
        // 22 bits in one, at 23 bits and deeper in the other.
        {"smk4_mono_slots_in_second_level", true, "oooooooooooooo2ooo0oo1oooooo", false},
        {"smk4_mono_slots_past_second_level", true, "oooooooooooooooooooooo0o2oo1ooo", true},
    };
    for (const CombClip& c : combs) {
        clips.push_back({c.name, CombVideo(c)});
    }
    return clips;
}

std::vector<Input> FilesIn(const char* dir)
{
    std::vector<Input> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().filename() != "README") {
            std::ifstream in(entry.path(), std::ios::binary);
            files.push_back({entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(in), {})});
        }
    }
    return files;
}

// Damaged copies of a clip: bytes overwritten at random places, so trees,
// packets and regions break in every way.
std::vector<Input> Damaged(const std::vector<Input>& clips, int perClip)
{
    std::vector<Input> out;
    std::mt19937 rng(12345);
    for (const Input& clip : clips) {
        for (int i = 0; i < perClip; i++) {
            Bytes bytes = clip.bytes;
            const int hits = 1 + static_cast<int>(rng() % 8);
            for (int h = 0; h < hits; h++) {
                const size_t at = 104 + rng() % (bytes.size() - 104);
                bytes[at] = static_cast<uint8_t>(rng());
            }
            out.push_back({clip.name + "/damaged" + std::to_string(i), bytes});
        }
    }
    return out;
}

// Copies of each clip cut short: at every byte of the last nine, so that the
// end of the file cuts a region's last word in every way, and at points
// spread over the rest.
std::vector<Input> Truncated(const std::vector<Input>& clips, size_t points)
{
    std::vector<Input> out;
    for (const Input& clip : clips) {
        std::vector<size_t> lengths;
        for (size_t back = 1; back <= 9; back++) {
            lengths.push_back(clip.bytes.size() - back);
        }
        for (size_t i = 0; i < points; i++) {
            lengths.push_back(104 + (clip.bytes.size() - 104) * i / points);
        }
        for (size_t length : lengths) {
            out.push_back({clip.name + "/cut" + std::to_string(length),
                           Bytes(clip.bytes.begin(), clip.bytes.begin() + static_cast<std::ptrdiff_t>(length))});
        }
    }
    return out;
}

struct Snapshot {
    uint32_t frame = 0;
    Bytes picture;
    Bytes palette;
    bool paletteChanged = false;
    std::vector<Bytes> audio;
    std::vector<std::vector<int32_t>> trees;
    uint32_t nextFramePos = 0;
    int64_t streamPosition = 0;
    // Set by the last read: after a region cut short, it tells how far into
    // the region's last word the codes went.
    bool endOfStream = false;
    std::string message;

    // The observables that differ, by name; empty when none does.
    std::string Differences(const Snapshot& o) const
    {
        std::string d;
        auto check = [&](bool same, const char* name) {
            if (!same) d += std::string(d.empty() ? "" : ", ") + name;
        };
        check(frame == o.frame, "frame number");
        check(picture == o.picture, "picture");
        check(palette == o.palette, "palette");
        check(paletteChanged == o.paletteChanged, "palette flag");
        check(audio == o.audio, "audio");
        check(trees == o.trees, "tree words");
        check(nextFramePos == o.nextFramePos, "next frame position");
        check(streamPosition == o.streamPosition, "stream position");
        check(endOfStream == o.endOfStream, "end-of-stream flag");
        check(message == o.message, "message");
        return d;
    }
};

Snapshot Step(SmackerHandle& h)
{
    Snapshot s;
    SmackerCommon::LogError("");
    s.frame = Smacker_GetNextFrame(h);
    s.message = Smacker_GetLastError();
    SmackerDecoder& d = *classInstances[h.slot];
    s.picture.resize(static_cast<size_t>(d.width) * d.height);
    Smacker_GetFrame(h, s.picture.data());
    s.palette.resize(768);
    Smacker_GetPalette(h, s.palette.data());
    s.paletteChanged = Smacker_DidPaletteChange(h);
    for (uint32_t t = 0; t < 7; t++) {
        std::vector<int16_t> buffer(d.audioTracks[t].bufferSize / 2 + 1);
        const uint32_t bytes = Smacker_GetAudioData(h, t, buffer.data());
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(buffer.data());
        s.audio.emplace_back(raw, raw + bytes);
    }
    s.trees = {d.monoMapTree, d.monoColorTree, d.fullTree, d.typeTree};
    s.nextFramePos = d.nextFramePos;
    s.streamPosition = d.stream.GetPosition();
    s.endOfStream = d.stream.endOfStream;
    return s;
}

// The seeks that move the stream, in order. Reads are left out: the table
// path reads each region whole, the reference one word at a time; queries of
// the position and size are left out with them.
std::vector<std::pair<int, Sint64>> MovingSeeks(const std::vector<RwCall>& calls)
{
    std::vector<std::pair<int, Sint64>> seeks;
    for (const RwCall& call : calls) {
        if (call.kind == RwCall::Kind::kSeek && !(call.whence == RW_SEEK_CUR && call.offset == 0)) {
            seeks.emplace_back(call.whence, call.offset);
        }
    }
    return seeks;
}

// Plays the file with both decoders side by side; answers how many frames
// were compared.
uint32_t Compare(const Input& input)
{
    RecordingStream tabledStream(input.bytes);
    RecordingStream walkedStream(input.bytes);
    SmackerHandle tabled = Smacker_Open(tabledStream.Open());
    SmackerHandle walked = Smacker_Open(walkedStream.Open());
    EXPECT_EQ(tabled.isOpen, walked.isOpen) << input.name;
    if (!tabled.isOpen || !walked.isOpen) {
        return 0;
    }
    classInstances[walked.slot]->useReferenceDecoding = true;
    // Large pictures from the corpus are compared over fewer frames: the
    // reference walk is slow under the sanitizers.
    const SmackerDecoder& d = *classInstances[tabled.slot];
    const uint64_t pixels = uint64_t(d.width) * d.height + 4096;
    const uint32_t frames = static_cast<uint32_t>(
        std::min<uint64_t>({Smacker_GetNumFrames(tabled), 64, std::max<uint64_t>(1, (uint64_t(1) << 20) / pixels)}));
    uint32_t compared = 0;
    for (uint32_t round = 0; round < 2; round++) {
        for (uint32_t f = 0; f < frames; f++) {
            const Snapshot a = Step(tabled);
            const Snapshot b = Step(walked);
            const std::string differences = a.Differences(b);
            if (!differences.empty()) {
                ADD_FAILURE() << input.name << ": decoders differ at frame " << f << " of round " << round << " in "
                              << differences;
                Smacker_Close(tabled);
                Smacker_Close(walked);
                return compared;
            }
            compared++;
        }
        Smacker_Rewind(tabled);
        Smacker_Rewind(walked);
    }
    Smacker_Close(tabled);
    Smacker_Close(walked);
    EXPECT_EQ(MovingSeeks(tabledStream.Calls()), MovingSeeks(walkedStream.Calls()))
        << input.name << ": different seeks";
    return compared;
}

}  // namespace

TEST(Differential, EncodedClipsDecodeIdentically)
{
    uint32_t frames = 0;
    for (const Input& clip : EncodedClips()) {
        frames += Compare(clip);
    }
    EXPECT_GT(frames, 30u);
}

// The trees are public: a caller that changes their words in place between
// frames (same size, same slots) gets the pictures of the new words on the
// table-driven path too, not those of lookup tables built for the old ones.
TEST(Differential, TreeWordsEditedBetweenFramesDecodeIdentically)
{
    const Input clip = EncodedClips().front();
    RecordingStream tabledStream(clip.bytes);
    RecordingStream walkedStream(clip.bytes);
    SmackerHandle tabled = Smacker_Open(tabledStream.Open());
    SmackerHandle walked = Smacker_Open(walkedStream.Open());
    ASSERT_TRUE(tabled.isOpen && walked.isOpen);
    classInstances[walked.slot]->useReferenceDecoding = true;
    const uint32_t frames = Smacker_GetNumFrames(tabled);
    ASSERT_GE(frames, 4u);
    for (uint32_t f = 0; f < frames; f++) {
        if (f > 0) {
            // Every leaf that is no recent slot takes another value, a
            // different change after each frame.
            for (SmackerHandle h : {tabled, walked}) {
                SmackerDecoder& d = *classInstances[h.slot];
                std::vector<int32_t>* trees[4] = {&d.monoMapTree, &d.monoColorTree, &d.fullTree, &d.typeTree};
                const int32_t* recent[4] = {d.monoMapRecent, d.monoColorRecent, d.fullRecent, d.typeRecent};
                for (int t = 0; t < 4; t++) {
                    std::vector<int32_t>& words = *trees[t];
                    for (size_t i = 0; i < words.size(); i++) {
                        const bool slot = std::count(recent[t], recent[t] + 3, static_cast<int32_t>(i)) > 0;
                        if (words[i] >= 0 && !slot) {
                            words[i] = (words[i] + static_cast<int32_t>(f * 0x0101)) & 0xFFFF;
                        }
                    }
                }
            }
        }
        const Snapshot a = Step(tabled);
        const Snapshot b = Step(walked);
        EXPECT_EQ(a.Differences(b), "") << "frame " << f;
    }
    Smacker_Close(tabled);
    Smacker_Close(walked);
}

// A table of more words than a lookup entry can name is walked from its
// root; a leaf past that count must still answer its own word. (Its
// 0-branch claims 2^24 + 5 words, which the walk takes on trust, so the
// 1-branch leaf lies past them.)
TEST(Differential, LeavesPastWhatAnEntryCanNameDecodeIdentically)
{
    constexpr int32_t kZeroBranch = (1 << 24) + 5;
    std::vector<int32_t> words(static_cast<size_t>(kZeroBranch) + 2, 0);
    words[0] = kZeroBranch | INT32_MIN;
    words[1] = 0x0505;
    words.back() = 0x3C3C;
    const Input clip = EncodedClips().front();
    RecordingStream tabledStream(clip.bytes);
    RecordingStream walkedStream(clip.bytes);
    SmackerHandle tabled = Smacker_Open(tabledStream.Open());
    SmackerHandle walked = Smacker_Open(walkedStream.Open());
    ASSERT_TRUE(tabled.isOpen && walked.isOpen);
    classInstances[walked.slot]->useReferenceDecoding = true;
    for (SmackerHandle h : {tabled, walked}) {
        classInstances[h.slot]->fullTree = words;
    }
    const Snapshot a = Step(tabled);
    const Snapshot b = Step(walked);
    EXPECT_EQ(a.Differences(b), "");
    // The far leaf was reached: its colour is in the picture.
    EXPECT_NE(std::find(a.picture.begin(), a.picture.end(), 0x3C), a.picture.end());
    Smacker_Close(tabled);
    Smacker_Close(walked);
}

TEST(Differential, FuzzCorpusDecodesIdentically)
{
    // Every kept crasher and hostile file opens; so do most of the fuzzer's
    // inputs (401 of the 518 when this was written), and a corpus that stops
    // opening would compare nothing.
    size_t opened = 0;
    size_t files = 0;
    for (const char* dir : {REELKIT_FUZZ_CORPUS_DIR, REELKIT_CRASHERS_DIR, REELKIT_HOSTILE_SMALL_DIR}) {
        const std::vector<Input> inputs = FilesIn(dir);
        EXPECT_FALSE(inputs.empty()) << dir;
        for (const Input& file : inputs) {
            const uint32_t frames = Compare(file);
            if (dir != std::string(REELKIT_FUZZ_CORPUS_DIR)) {
                EXPECT_GT(frames, 0u) << file.name << ": no frame compared";
            }
            opened += frames > 0;
            files++;
        }
    }
    EXPECT_GT(opened, files / 2);
}

TEST(Differential, DamagedClipsDecodeIdentically)
{
    uint32_t frames = 0;
    for (const Input& file : Damaged(EncodedClips(), 60)) {
        frames += Compare(file);
    }
    EXPECT_GT(frames, 100u);
}

TEST(Differential, TruncatedClipsDecodeIdentically)
{
    uint32_t frames = 0;
    for (const Input& file : Truncated(EncodedClips(), 40)) {
        frames += Compare(file);
    }
    EXPECT_GT(frames, 100u);
}
