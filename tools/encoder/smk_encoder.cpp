// SPDX-License-Identifier: Zlib
#include "smk_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "multiply_divide.h"

namespace reelkit::encoder {

namespace {

// One 4x4 block as it will be coded.
struct PlannedBlock {
    // The type decides which other fields count: solidColor for a solid block, monoColors and
    // monoMap for a mono block, subMode and fullValues for a full one. A skip block uses none of
    // them.
    BlockType type = BlockType::kSkip;
    uint8_t solidColor = 0;
    unsigned subMode = 0;
    // The low byte is the colour of pixels whose map bit is 0, the high byte that of pixels whose
    // bit is 1.
    uint16_t monoColors = 0;
    // Bit k stands for the pixel in row k / 4, column k % 4, so bit 0 is the top left pixel and
    // bit 6 is row 1, column 2.
    uint16_t monoMap = 0;
    // Holds 2 values for sub-mode 1, 4 for sub-mode 2 and 8 for sub-mode 0, in the order they are
    // written.
    std::vector<uint16_t> fullValues;
};

// Blocks of one kind that one type code covers.
struct PlannedRun {
    uint16_t typeCode = 0;
    BlockType type = BlockType::kSkip;
    unsigned subMode = 0;
    // Index into PlannedFrame::blocks; the run covers blockCount entries from there on.
    size_t firstBlock = 0;
    size_t blockCount = 0;  // blocks actually covered, after any cut
};

// The runs cover the blocks in order, without gaps or overlaps, so walking the runs visits each
// block once.
struct PlannedFrame {
    std::vector<PlannedBlock> blocks;
    std::vector<PlannedRun> runs;
};

using BlockPixels = std::array<std::array<uint8_t, 4>, 4>;

// blockX and blockY count blocks, not pixels: block (2, 1) starts at row 4, column 8. Nothing is
// checked here, so the picture must hold width x height bytes and the block must lie inside it.
BlockPixels ReadBlock(const Bytes& picture, uint32_t width, size_t blockX, size_t blockY)
{
    BlockPixels pixels;
    for (size_t r = 0; r < 4; ++r) {
        for (size_t c = 0; c < 4; ++c) {
            pixels[r][c] = picture[(4 * blockY + r) * width + 4 * blockX + c];
        }
    }
    return pixels;
}

void WriteBlock(Bytes& picture, uint32_t width, size_t blockX, size_t blockY, const BlockPixels& pixels)
{
    for (size_t r = 0; r < 4; ++r) {
        for (size_t c = 0; c < 4; ++c) {
            picture[(4 * blockY + r) * width + 4 * blockX + c] = pixels[r][c];
        }
    }
}

// The left or first pixel goes into the low byte: Pair(5, 9) is 0x0905.
uint16_t Pair(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | (high << 8)); }

// Tells whether a sub-mode can reproduce the block without loss. Sub-mode 1 needs four 2x2 cells
// of one colour each, sub-mode 2 needs rows 0 and 1 alike and rows 2 and 3 alike, and sub-mode 0
// takes any block. A block that fits 1 therefore also fits 2.
bool SubModeFits(const BlockPixels& p, unsigned subMode)
{
    const bool rowsPaired = p[0] == p[1] && p[2] == p[3];
    switch (subMode) {
    case 0: return true;
    case 2: return rowsPaired;
    case 1: return rowsPaired && p[0][0] == p[0][1] && p[0][2] == p[0][3] && p[2][0] == p[2][1] && p[2][2] == p[2][3];
    default: return false;
    }
}

// Lists the pixel pairs in coding order, the right half of a row before the left, except in
// sub-mode 1, where one pair holds a cell colour for each half. A top row of 5 5 9 9 gives 0x0905
// in sub-mode 1, but 0x0909 and then 0x0505 in the others. PixelsOf undoes this order, so the two
// must change together.
std::vector<uint16_t> FullValues(const BlockPixels& p, unsigned subMode)
{
    switch (subMode) {
    case 1: return {Pair(p[0][0], p[0][2]), Pair(p[2][0], p[2][2])};
    case 2: return {Pair(p[0][2], p[0][3]), Pair(p[0][0], p[0][1]), Pair(p[2][2], p[2][3]), Pair(p[2][0], p[2][1])};
    default: {
        std::vector<uint16_t> values;
        for (size_t r = 0; r < 4; ++r) {
            values.push_back(Pair(p[r][2], p[r][3]));
            values.push_back(Pair(p[r][0], p[r][1]));
        }
        return values;
    }
    }
}

// What a decoder draws for a coded block; skip blocks draw nothing.
BlockPixels PixelsOf(const PlannedBlock& block)
{
    BlockPixels p{};
    const auto low = [](uint16_t pair) { return static_cast<uint8_t>(pair & 0xFF); };
    const auto high = [](uint16_t pair) { return static_cast<uint8_t>(pair >> 8); };
    const auto setPair = [&](size_t row, size_t column, uint16_t pair) {
        p[row][column] = low(pair);
        p[row][column + 1] = high(pair);
    };
    switch (block.type) {
    case BlockType::kSolid:
        for (auto& row : p) {
            row.fill(block.solidColor);
        }
        break;
    case BlockType::kMono:
        for (unsigned k = 0; k < 16; ++k) {
            p[k / 4][k % 4] = (block.monoMap >> k) & 1 ? high(block.monoColors) : low(block.monoColors);
        }
        break;
    case BlockType::kFull:
        for (size_t r = 0; r < 4; ++r) {
            const std::vector<uint16_t>& v = block.fullValues;
            if (block.subMode == 1) {
                // One value serves two rows: rows 0 and 1 take v[0], rows 2 and 3 take v[1].
                const uint16_t pair = v[r / 2];
                p[r] = {low(pair), low(pair), high(pair), high(pair)};
            } else {
                // Index of the row's right-hand pair. In sub-mode 2 the rows start at 0, 0, 2, 2,
                // as each pair of rows shares two values; in sub-mode 0 they start at 0, 2, 4, 6.
                const size_t first = block.subMode == 2 ? 2 * (r / 2) : 2 * r;
                setPair(r, 2, v[first]);
                setPair(r, 0, v[first + 1]);
            }
        }
        break;
    case BlockType::kSkip: break;
    }
    return p;
}

// Tries the forms in the order skip, solid, mono, full and takes the first that is allowed and
// reproduces the pixels. Full accepts any block, so there is always a result, and the plan itself
// loses nothing.
PlannedBlock PlanBlock(const BlockPixels& pixels, const BlockPixels& previous, bool version4,
                       const EncoderOptions& options)
{
    PlannedBlock block;
    if (options.allowSkip && pixels == previous) {
        block.type = BlockType::kSkip;
        return block;
    }
    std::vector<uint8_t> colors;
    for (const auto& row : pixels) {
        for (uint8_t pixel : row) {
            if (std::find(colors.begin(), colors.end(), pixel) == colors.end()) {
                colors.push_back(pixel);
            }
        }
    }
    // Sorting makes the colour pair independent of where the colours lie in the block, so blocks
    // with the same two colours share one value in the mono colour tree. It also keeps the smaller
    // colour in the low byte, which StandIns relies on.
    std::sort(colors.begin(), colors.end());
    if (colors.size() == 1 && options.allowSolid) {
        block.type = BlockType::kSolid;
        block.solidColor = colors[0];
        return block;
    }
    // A block of one colour also lands here when solid blocks are not allowed; front and back are
    // then the same colour.
    if (colors.size() <= 2 && options.allowMono) {
        block.type = BlockType::kMono;
        const uint8_t low = colors.front();
        const uint8_t high = colors.back();
        block.monoColors = Pair(low, high);
        // With a single colour every pixel would equal `high` and the map would become 0xFFFF.
        // Leaving it at 0 draws the same block and keeps 0xFFFF out of the map values; with two
        // colours at least one pixel is the lower one, so some bit stays 0.
        if (low != high) {
            for (unsigned k = 0; k < 16; ++k) {
                if (pixels[k / 4][k % 4] == high) {
                    block.monoMap |= static_cast<uint16_t>(1u << k);
                }
            }
        }
        return block;
    }
    block.type = BlockType::kFull;
    // Without version 4 the sub-mode stays 0, and the block is coded as eight pairs.
    if (version4) {
        if (options.preferFullSubMode) {
            // A preferred sub-mode that would change pixels gives way to 0 directly; the other
            // sub-modes are not tried.
            block.subMode = SubModeFits(pixels, *options.preferFullSubMode) ? *options.preferFullSubMode : 0;
        } else {
            // Sub-mode 1 is asked first because it needs two values where 2 needs four, and a
            // block that fits 1 would pass the test for 2 as well.
            block.subMode = SubModeFits(pixels, 1) ? 1 : SubModeFits(pixels, 2) ? 2 : 0;
        }
    }
    block.fullValues = FullValues(pixels, block.subMode);
    return block;
}

// Blocks may share a run only if whatever is stated once per run is the same for them: the type
// and, for solid blocks, the colour are part of the type code, and the full sub-mode is written
// once after it. Mono colours and maps are written per block and may differ.
bool SameRunKind(const PlannedBlock& a, const PlannedBlock& b)
{
    if (a.type != b.type) {
        return false;
    }
    if (a.type == BlockType::kSolid) {
        return a.solidColor == b.solidColor;
    }
    if (a.type == BlockType::kFull) {
        return a.subMode == b.subMode;
    }
    return true;
}

// Splits the blocks into groups of one kind, then covers each group with runs, longest first. Not
// every count has a run length of its own, so a group may need several runs. The frame's run list
// must be empty on entry, as runs are appended.
void PlanRuns(PlannedFrame& frame, const EncoderOptions& options)
{
    const size_t blockCount = frame.blocks.size();
    size_t start = 0;
    while (start < blockCount) {
        size_t end = start + 1;
        while (end < blockCount && SameRunKind(frame.blocks[start], frame.blocks[end])) {
            ++end;
        }
        // Only the group that ends the picture may be given a run longer than what is left, since
        // a longer run elsewhere would swallow blocks of another kind.
        const bool lastGroup = end == blockCount;
        size_t position = start;
        while (position < end) {
            const uint32_t remaining = static_cast<uint32_t>(end - position);
            unsigned index = 0;
            if (options.overshootLastRun && lastGroup && remaining <= 2048) {
                // Finds the first index whose length reaches the remaining count. The loop has no
                // bound of its own and relies on the limit of 2048 tested above.
                while (RunLengthForIndex(index) < remaining) {
                    ++index;
                }
            } else {
                // Keeps the last index whose run still fits. If more blocks remain than that run
                // covers, the outer loop comes round again for the rest.
                for (unsigned candidate = 0; candidate < 64; ++candidate) {
                    if (RunLengthForIndex(candidate) <= remaining) {
                        index = candidate;
                    }
                }
            }
            const PlannedBlock& first = frame.blocks[position];
            PlannedRun run;
            run.type = first.type;
            run.subMode = first.subMode;
            run.typeCode = TypeCode(first.type, index, first.type == BlockType::kSolid ? first.solidColor : 0);
            run.firstBlock = position;
            // A run that overshoots is cut to the blocks that exist, so the position never passes
            // the end of the group and later code never indexes beyond the block list.
            run.blockCount = std::min<size_t>(RunLengthForIndex(index), remaining);
            frame.runs.push_back(run);
            position += run.blockCount;
        }
        start = end;
    }
}

// Checks what the later steps take for granted: at least one frame (they compute p %
// frames.size()), a palette for every frame, and pictures of exactly width x height bytes.
void ValidateInput(const VideoInput& input, const EncoderOptions& options)
{
    if (input.frames.empty()) {
        throw std::invalid_argument("EncodeVideo: no frames");
    }
    if (input.palettes.size() != input.frames.size()) {
        throw std::invalid_argument("EncodeVideo: one palette per frame needed");
    }
    const size_t pixels = static_cast<size_t>(input.width) * input.height;
    for (const auto& frame : input.frames) {
        if (frame.size() != pixels) {
            throw std::invalid_argument("EncodeVideo: frame size differs from width x height");
        }
    }
    if (options.signature != kSignatureSmk2 && options.signature != kSignatureSmk4) {
        throw std::invalid_argument("EncodeVideo: signature must be SMK2 or SMK4");
    }
    if (options.preferFullSubMode && *options.preferFullSubMode > 2) {
        throw std::invalid_argument("EncodeVideo: full sub-mode above 2");
    }
    for (const auto& track : input.tracks) {
        if (!track) {
            continue;
        }
        // Audio for fewer frames is fine, as the remaining packets simply carry none; audio for
        // more would have no packet to go into.
        if (track->frames.size() > input.frames.size()) {
            throw std::invalid_argument("EncodeVideo: audio for more frames than the video has");
        }
        if (track->sampleRate == 0 || track->sampleRate > 0xFFFFFF) {
            throw std::invalid_argument("EncodeVideo: sample rate outside 1..0xFFFFFF");
        }
    }
}

// Walks the command bytes, which have different lengths: 1 byte with the top bit set, 2 bytes with
// only the next bit set, else 3. The top bit must be tested first, as 0xC0 has both bits and is a
// skip.
void CountPaletteCommands(const Bytes& commands, EncodeStats& stats)
{
    for (size_t pos = 0; pos < commands.size();) {
        const uint8_t c = commands[pos];
        if (c & 0x80) {
            ++stats.paletteSkips;
            pos += 1;
        } else if (c & 0x40) {
            ++stats.paletteCopies;
            pos += 2;
        } else {
            ++stats.paletteColors;
            pos += 3;
        }
    }
}

// Colour entries for all 256 entries, whatever the palette was before.
Bytes AllColorCommands(const Palette& palette)
{
    PaletteCommands commands;
    for (size_t i = 0; i < 256; ++i) {
        uint8_t six[3];
        for (size_t c = 0; c < 3; ++c) {
            // Each component must be one of the levels a six-bit value can stand for; anything
            // else is refused rather than rounded. NearestPaletteLevel gives callers a fitting
            // value.
            const auto value = PaletteSixBit(palette[3 * i + c]);
            if (!value) {
                throw std::invalid_argument("EncodeVideo: colour is not a palette level");
            }
            six[c] = *value;
        }
        commands.Color(six[0], six[1], six[2]);
    }
    return commands.bytes;
}

// A palette chunk for frame 0 and for every change. The ring frame shows
// frame 0's palette again.
void EncodePalettes(const VideoInput& input, const EncoderOptions& options, std::vector<FramePacket>& packets,
                    EncodedVideo& result)
{
    // The palette a decoder holds at this point, all zero before the first packet.
    Palette current{};
    for (size_t p = 0; p < packets.size(); ++p) {
        // The modulo leads the ring packet back to frame 0: with 10 frames, packet 10 takes
        // palette 10 % 10 = 0.
        const Palette& wanted = input.palettes[p % input.frames.size()];
        // Packet 0 gets a chunk even when its palette is all zero and so equals the starting one.
        const bool changed = p == 0 || wanted != current;
        if (changed) {
            const Bytes commands = p == 0 && options.selfContainedFirstFrame ? AllColorCommands(wanted)
                                                                             : PaletteCommandsFor(current, wanted);
            CountPaletteCommands(commands, result.stats);
            // The commands are replayed on the old palette before being accepted, so a wrong
            // command sequence ends in an exception and not in a file with wrong colours.
            if (ApplyPaletteCommands(current, commands) != wanted) {
                throw std::logic_error("EncodeVideo: palette commands do not reproduce the palette");
            }
            current = wanted;
            packets[p].paletteChunk = PaletteChunk(commands);
        }
        // Both lists get one entry per packet, with or without a chunk, so they can be indexed by
        // packet number.
        result.paletteChunkPresent.push_back(changed);
        result.expectedPalettes.push_back(current);
    }
}

// Frame 0 of a self-contained file skips nothing.
EncoderOptions BlockOptionsFor(const EncoderOptions& options, size_t packet)
{
    EncoderOptions blockOptions = options;
    if (packet == 0) {
        blockOptions.allowSkip = options.allowSkip && !options.selfContainedFirstFrame;
    }
    return blockOptions;
}

// Every block of a picture planned against the one the decoder holds, and
// the runs that code them.
PlannedFrame PlanFrame(const Bytes& picture, const Bytes& previous, uint32_t width, uint32_t height, bool version4,
                       const EncoderOptions& blockOptions)
{
    PlannedFrame plan;
    const size_t blocksPerRow = width / 4;
    const size_t blockRows = height / 4;
    plan.blocks.reserve(blocksPerRow * blockRows);
    // Row by row from the top left, so block b lies in column b % blocksPerRow and row b /
    // blocksPerRow. WriteFrame computes its positions that way.
    for (size_t by = 0; by < blockRows; ++by) {
        for (size_t bx = 0; bx < blocksPerRow; ++bx) {
            plan.blocks.push_back(PlanBlock(ReadBlock(picture, width, bx, by), ReadBlock(previous, width, bx, by),
                                            version4, blockOptions));
        }
    }
    PlanRuns(plan, blockOptions);
    return plan;
}

// Adds a frame's values to what the trees are built from, tree by tree in
// file order (mono map, mono colour, full, type).
void CountValues(const PlannedFrame& plan, BlockValueCounts (&counts)[4])
{
    // Must gather the very values WriteFrame will write, in the same order per tree. A value left
    // out here might have no leaf later, and the order decides which values can be served by
    // recent-value escapes.
    std::vector<uint16_t> values[4];
    for (const PlannedRun& run : plan.runs) {
        values[3].push_back(run.typeCode);
        for (size_t b = run.firstBlock; b < run.firstBlock + run.blockCount; ++b) {
            const PlannedBlock& block = plan.blocks[b];
            if (block.type == BlockType::kMono) {
                values[1].push_back(block.monoColors);
                values[0].push_back(block.monoMap);
            } else if (block.type == BlockType::kFull) {
                values[2].insert(values[2].end(), block.fullValues.begin(), block.fullValues.end());
            }
        }
    }
    for (size_t t = 0; t < 4; ++t) {
        counts[t].AddFrame(values[t]);
    }
}

BlockTrees TreesFrom(const BlockValueCounts (&counts)[4], const EncoderOptions& options)
{
    BlockTrees trees;
    trees.monoMap = BlockTree::FromValueCounts(counts[0], options.treeOptions);
    trees.monoColor = BlockTree::FromValueCounts(counts[1], options.treeOptions);
    trees.full = BlockTree::FromValueCounts(counts[2], options.treeOptions);
    trees.type = BlockTree::FromValueCounts(counts[3], options.treeOptions);
    return trees;
}

uint64_t ColourDistance(const Palette& palette, uint8_t a, uint8_t b)
{
    uint64_t sum = 0;
    for (size_t c = 0; c < 3; ++c) {
        // The bytes are promoted to int, so a negative difference is kept and squares correctly:
        // components 10 and 13 add 9 to the sum.
        const int d = palette[3 * a + c] - palette[3 * b + c];
        sum += static_cast<uint64_t>(d * d);
    }
    return sum;
}

}  // namespace

// When the pictures use all 65,536 pixel pairs, the full tree gives its
// least-used pair up to its escapes (see BlockTree), and no leaf decodes to
// that pair: it is coded as the pair with a leaf whose two colours in the
// frame's palette come nearest (summed squared differences of the
// components), the smaller value on a tie; looked for once per palette. The
// other trees never need this: mono colour pairs hold their smaller colour
// first, mono maps are never 0xFFFF, and type codes take fewer values.
class StandIns {
public:
    void SetPalette(const Palette& palette)
    {
        if (palette != palette_) {
            palette_ = palette;
            found_.clear();
        }
    }

    // Returns the pair itself whenever the tree can code it now. The answer can change from one
    // call to the next, because a pair without a leaf is still codable while it is a recent value;
    // hence this test comes before the lookup.
    uint16_t FullValue(const BlockTree& tree, uint16_t pair, EncodeStats& stats)
    {
        if (tree.CanEncode(pair)) {
            return pair;
        }
        auto found = found_.find(pair);
        if (found == found_.end()) {
            // Compares left pixel with left and right with right, as each position shows its own
            // colour. The search covers leaves that do not depend on recent values, so the result
            // stays usable for later calls.
            const std::optional<uint16_t> nearest = tree.NearestLeafValue(pair, [this](uint16_t a, uint16_t b) {
                return ColourDistance(palette_, a & 0xFF, b & 0xFF) + ColourDistance(palette_, a >> 8, b >> 8);
            });
            if (!nearest) {
                throw std::logic_error("EncodeVideo: the full tree codes no pair whatever its recent values");
            }
            found = found_.emplace(pair, *nearest).first;
        }
        // Counts every replaced pair, not every distinct one: a pair replaced ten times adds 10.
        ++stats.approximatedPixelPairs;
        return found->second;
    }

private:
    Palette palette_{};
    std::map<uint16_t, uint16_t> found_;
};

namespace {

// Codes a planned frame through the trees, which keep their recent values
// from one packet to the next as the decoder's do. The plan is left holding
// the values as coded; `decoded`, when given, is drawn as a decoder draws it.
Bytes WriteFrame(PlannedFrame& plan, bool version4, BlockTrees& trees, StandIns& standIns, EncodeStats& stats,
                 uint32_t width, Bytes* decoded)
{
    VideoRegionWriter video(trees, version4);
    const size_t blocksPerRow = width / 4;
    for (const PlannedRun& run : plan.runs) {
        video.TypeCode(run.typeCode);
        ++stats.runsByType[static_cast<size_t>(run.type)];
        // The run index sits in bits 2 to 7 of the type code. This gives the length as coded,
        // which may exceed run.blockCount in an overshooting last run; that difference is what
        // cutRuns counts.
        const uint32_t runLength = RunLengthForIndex((run.typeCode >> 2) & 0x3F);
        stats.longRuns += runLength >= 128 ? 1 : 0;
        stats.cutRuns += runLength > run.blockCount ? 1 : 0;
        // Written once per run, before the first block; PlanRuns made sure that the run's blocks
        // share it.
        if (run.type == BlockType::kFull) {
            video.FullSubMode(run.subMode);
        }
        for (size_t b = run.firstBlock; b < run.firstBlock + run.blockCount; ++b) {
            PlannedBlock& block = plan.blocks[b];
            ++stats.blocksByType[static_cast<size_t>(block.type)];
            if (block.type == BlockType::kMono) {
                video.MonoBlock(block.monoColors, block.monoMap);
            } else if (block.type == BlockType::kFull) {
                ++stats.fullBlocksBySubMode[block.subMode];
                for (uint16_t& value : block.fullValues) {
                    value = standIns.FullValue(trees.full, value, stats);
                    video.FullValue(value);
                }
            }
            // Skip blocks leave the earlier pixels in place; drawing them would paint the zeros
            // that PixelsOf returns for them.
            if (decoded != nullptr && block.type != BlockType::kSkip) {
                WriteBlock(*decoded, width, b % blocksPerRow, b / blocksPerRow, PixelsOf(block));
            }
        }
    }
    return video.Finish();
}

// Adds the trees' own running totals, slot by slot over the four trees. Calling it twice on the
// same stats would count the earlier uses again, so it is called once, after the packets are
// coded.
void AddEscapeLeafUses(const BlockTrees& trees, EncodeStats& stats)
{
    for (const BlockTree* tree : {&trees.monoMap, &trees.monoColor, &trees.full, &trees.type}) {
        for (size_t k = 0; k < 3; ++k) {
            stats.escapeLeafUses[k] += tree->EscapeLeafUses()[k];
        }
    }
}

// The streaming encoder's plan of the next packet, against the picture the
// decoder holds, which then becomes this one.
PlannedFrame PlanNext(const Bytes& picture, size_t packet, uint32_t width, uint32_t height,
                      const EncoderOptions& options, Bytes& decoded)
{
    if (picture.size() != decoded.size()) {
        throw std::invalid_argument("StreamingEncoder: frame size differs from width x height");
    }
    PlannedFrame plan = PlanFrame(picture, decoded, width, height, options.signature == kSignatureSmk4,
                                  BlockOptionsFor(options, packet));
    // Must come after the planning, which still needs the old picture. Storing the source picture
    // makes the plan depend on the sequence of pictures alone, so the counting pass and the coding
    // pass arrive at the same runs and values.
    decoded = picture;
    return plan;
}

// Plans every packet against the picture the decoder holds (the ring frame
// shows frame 0 again), builds the trees from what the plans code, and codes
// the packets' video regions with them.
void EncodePictures(const VideoInput& input, const EncoderOptions& options, std::vector<FramePacket>& packets,
                    EncodedVideo& result)
{
    const bool version4 = options.signature == kSignatureSmk4;
    const Bytes blank(static_cast<size_t>(input.width) * input.height, 0);
    std::vector<PlannedFrame> plans;
    BlockValueCounts counts[4];
    // All packets are planned and counted before the first is coded, because the trees serve the
    // whole file and need the counts of every packet.
    for (size_t p = 0; p < packets.size(); ++p) {
        // The first packet is compared with an all-zero picture. With 3 frames and a ring packet,
        // packet 3 shows frame 0 and is compared with frame (3 - 1) % 3 = 2.
        const Bytes& previous = p == 0 ? blank : input.frames[(p - 1) % input.frames.size()];
        plans.push_back(PlanFrame(input.frames[p % input.frames.size()], previous, input.width, input.height, version4,
                                  BlockOptionsFor(options, p)));
        CountValues(plans.back(), counts);
    }
    result.trees = TreesFrom(counts, options);

    // Carried from packet to packet, since skipped blocks keep what earlier packets drew.
    Bytes decoded = blank;
    StandIns standIns;
    for (size_t p = 0; p < packets.size(); ++p) {
        standIns.SetPalette(input.palettes[p % input.frames.size()]);
        packets[p].video = WriteFrame(plans[p], version4, result.trees, standIns, result.stats, input.width, &decoded);
        packets[p].sizeWordLowBits = options.sizeWordLowBits;
        result.expectedFrames.push_back(decoded);
    }
    AddEscapeLeafUses(result.trees, result.stats);
}

// Every track's chunks and its words in the header. The ring frame carries
// no audio.
void EncodeAudio(const VideoInput& input, const EncoderOptions& options, Header& header,
                 std::vector<FramePacket>& packets, EncodedVideo& result)
{
    for (size_t k = 0; k < kTrackCount; ++k) {
        // Every packet starts with an empty expectation, meaning no audio. This differs from the
        // reset entry further down, which holds no value at all.
        result.expectedAudio[k].assign(packets.size(), Bytes{});
        if (!input.tracks[k]) {
            continue;
        }
        const AudioTrackInput& track = *input.tracks[k];
        header.audioFlags[k] = AudioFlagWord(track.sampleRate, track.format.channels, track.format.bitsPerSample);
        // The first frame's chunk sets the buffer size, against which later chunks are measured.
        // No frames, or an empty first one, give 0.
        const uint32_t bufferSize = track.frames.empty() ? 0 : static_cast<uint32_t>(track.frames[0].size());
        result.audioBufferSizes[k] = bufferSize;
        if (options.audioSizesFromFrameZero) {
            header.audioSizes[k] = bufferSize;
        }
        for (size_t p = 0; p < track.frames.size(); ++p) {
            const Bytes& pcm = track.frames[p];
            if (pcm.empty()) {
                continue;
            }
            packets[p].audioChunks[k] = AudioChunk(EncodeAudioRegion(pcm, track.format));
            // Otherwise the header states the largest chunk of the track. With chunks of 4000 and
            // 5000 bytes that is 5000, while the buffer size stays 4000.
            if (!options.audioSizesFromFrameZero) {
                header.audioSizes[k] = std::max(header.audioSizes[k], static_cast<uint32_t>(pcm.size()));
            }
            if (bufferSize <= 4) {
                continue;  // such a track refuses every chunk
            }
            if (pcm.size() > bufferSize) {
                // A chunk larger than the first is an error unless one of the two options asks for
                // such a file; then it is written, but no output is expected from it.
                if (!options.allowLongerLaterAudioChunks && !options.audioSizesFromFrameZero) {
                    throw std::invalid_argument("EncodeVideo: audio chunk longer than the track's frame-0 chunk");
                }
                result.expectedAudio[k][p].reset();
                continue;
            }
            result.expectedAudio[k][p] = pcm;
        }
    }
}

}  // namespace

// Works on the whole video in memory. Validation comes first because the steps after it index
// frames and palettes unchecked, and the pictures come before the header's tree sizes because
// coding them builds the trees.
EncodedVideo EncodeVideo(const VideoInput& input, const EncoderOptions& options)
{
    ValidateInput(input, options);
    // The ring frame is an extra packet behind the real frames; 100 frames with a ring make 101
    // packets.
    const size_t packetCount = input.frames.size() + (options.ringFrame ? 1 : 0);

    EncodedVideo result;
    std::vector<FramePacket> packets(packetCount);
    EncodePalettes(input, options, packets, result);
    EncodePictures(input, options, packets, result);

    Header header;
    EncodeAudio(input, options, header, packets, result);
    header.signature = options.signature;
    header.width = input.width;
    header.height = input.height;
    header.frameRateCode = options.frameRateCode;
    header.flags = options.ringFrame ? kHeaderFlagRingFrame : 0;
    SetMinimumTreeSizes(header, result.trees);
    result.image = AssembleFile(header, SerializeTreeBlock(result.trees), packets);
    result.file = result.image.Serialize();
    return result;
}

// Encodes in two passes over the same pictures, so that they need not be held in memory:
// CountFrame for every packet, FinishCounting, then Prologue, Packet for every packet and
// Epilogue. With a ring frame the caller passes frame 0's picture once more at the end of both
// passes, as it is not kept here.
StreamingEncoder::StreamingEncoder(uint32_t width, uint32_t height, size_t frameCount, const EncoderOptions& options)
    : width_(width),
      height_(height),
      packetCount_(frameCount + (options.ringFrame ? 1 : 0)),
      options_(options),
      decoded_(static_cast<size_t>(width) * height, 0),
      standIns_(std::make_unique<StandIns>())
{
    // The picture is divided into 4x4 blocks with none left over at the edges.
    if (width == 0 || height == 0 || width % 4 != 0 || height % 4 != 0) {
        throw std::invalid_argument("StreamingEncoder: width and height must be non-zero multiples of 4");
    }
    if (frameCount == 0) {
        throw std::invalid_argument("StreamingEncoder: no frames");
    }
    if (options.signature != kSignatureSmk2 && options.signature != kSignatureSmk4) {
        throw std::invalid_argument("StreamingEncoder: signature must be SMK2 or SMK4");
    }
    if (options.preferFullSubMode && *options.preferFullSubMode > 2) {
        throw std::invalid_argument("StreamingEncoder: full sub-mode above 2");
    }
}

// Defined here, where StandIns is a complete type, which a unique_ptr needs to destroy its object.
StreamingEncoder::~StreamingEncoder() = default;

// largestChunkBytes goes into the header as it is and is the limit Packet holds the track's chunks
// to, so it must cover the longest chunk to come. A track must be set before Packet is given audio
// for it.
void StreamingEncoder::SetTrack(size_t track, uint32_t sampleRate, const AudioFormat& format,
                                uint32_t largestChunkBytes)
{
    if (track >= kTrackCount || sampleRate == 0 || sampleRate > 0xFFFFFF) {
        throw std::invalid_argument("StreamingEncoder: track or sample rate out of range");
    }
    header_.audioFlags[track] = AudioFlagWord(sampleRate, format.channels, format.bitsPerSample);
    header_.audioSizes[track] = largestChunkBytes;
    formats_[track] = format;
}

// First pass: plans the picture just as Packet will and keeps only its value counts. The pictures
// must be the same, in the same order, in both passes, or Packet may meet values for which the
// trees have no leaf.
void StreamingEncoder::CountFrame(const Bytes& picture)
{
    if (counted_ || nextPacket_ >= packetCount_) {
        throw std::logic_error("StreamingEncoder: CountFrame after counting ended");
    }
    CountValues(PlanNext(picture, nextPacket_++, width_, height_, options_, decoded_), counts_);
}

void StreamingEncoder::FinishCounting()
{
    if (counted_ || nextPacket_ != packetCount_) {
        throw std::logic_error("StreamingEncoder: every packet must be counted once");
    }
    trees_ = TreesFrom(counts_, options_);
    // The counts have done their work once the trees exist, so their memory is given back before
    // the second pass.
    for (auto& counts : counts_) {
        counts = BlockValueCounts{};
    }
    treeBlock_ = SerializeTreeBlock(trees_);
    counted_ = true;
    nextPacket_ = 0;
    // The second pass must start from the same all-zero picture as the first. With the last
    // counted picture left here, packet 0 would be planned with other skips and runs than those
    // counted.
    std::fill(decoded_.begin(), decoded_.end(), 0);
    palette_.fill(0);
    index_.clear();
}

Header StreamingEncoder::MakeHeader() const
{
    Header header = header_;
    header.signature = options_.signature;
    header.width = width_;
    header.height = height_;
    // The header counts the frames without the ring packet, which the flag announces: 101 packets
    // with a ring give 100.
    header.frames = static_cast<uint32_t>(packetCount_ - (options_.ringFrame ? 1 : 0));
    header.frameRateCode = options_.frameRateCode;
    header.flags = options_.ringFrame ? kHeaderFlagRingFrame : 0;
    header.treeBlockSize = static_cast<uint32_t>(treeBlock_.size());
    SetMinimumTreeSizes(header, trees_);
    return header;
}

// The start of the file, for writing before the first packet: header, room for the frame index,
// tree block.
Bytes StreamingEncoder::Prologue() const
{
    if (!counted_) {
        throw std::logic_error("StreamingEncoder: Prologue before counting ended");
    }
    Bytes bytes = MakeHeader().Serialize();
    // Five zero bytes per packet hold the place of the index, whose entries are known only once
    // the packets are coded. Epilogue returns this part again with the real entries.
    bytes.resize(bytes.size() + 5 * packetCount_, 0);
    bytes.insert(bytes.end(), treeBlock_.begin(), treeBlock_.end());
    return bytes;
}

// Second pass: codes one picture and returns its bytes, to be written in call order. The call
// advances the decoder state kept here (picture, palette, recent values of the trees), so a packet
// cannot be coded again or out of order.
Bytes StreamingEncoder::Packet(const Bytes& picture, const Palette& palette,
                               const std::array<const Bytes*, kTrackCount>& audio)
{
    if (!counted_ || nextPacket_ >= packetCount_) {
        throw std::logic_error("StreamingEncoder: Packet out of turn");
    }
    const size_t p = nextPacket_++;
    FramePacket packet;
    if (p == 0 || palette != palette_) {
        // The commands describe the step from the previous palette, so they are built before
        // palette_ is replaced.
        const Bytes commands = p == 0 && options_.selfContainedFirstFrame ? AllColorCommands(palette)
                                                                          : PaletteCommandsFor(palette_, palette);
        palette_ = palette;
        packet.paletteChunk = PaletteChunk(commands);
    }
    PlannedFrame plan = PlanNext(picture, p, width_, height_, options_, decoded_);
    standIns_->SetPalette(palette);
    // No drawn picture is asked for: planning compares source pictures, so the streaming encoder
    // has no use for one.
    packet.video = WriteFrame(plan, options_.signature == kSignatureSmk4, trees_, *standIns_, stats_, width_, nullptr);
    for (size_t k = 0; k < kTrackCount; ++k) {
        if (audio[k] != nullptr && !audio[k]->empty()) {
            // The header may already have been written with the track's largest size, so a longer
            // chunk cannot be accepted at this point.
            if (header_.audioFlags[k] == 0 || audio[k]->size() > header_.audioSizes[k]) {
                throw std::invalid_argument("StreamingEncoder: audio for a track not set or above its largest chunk");
            }
            packet.audioChunks[k] = AudioChunk(EncodeAudioRegion(*audio[k], formats_[k]));
        }
    }
    packet.sizeWordLowBits = options_.sizeWordLowBits;
    // Taken after every part of the packet is filled in, so that the entry describes the packet as
    // it is serialized.
    index_.push_back(packet.IndexEntry());
    return packet.Serialize();
}

// Adds the escape uses to a copy, so it can be called at any time and repeatedly without counting
// them twice.
EncodeStats StreamingEncoder::Stats() const
{
    EncodeStats stats = stats_;
    AddEscapeLeafUses(trees_, stats);
    return stats;
}

// The same layout as Prologue with the index filled in, meant to replace those bytes at the start
// of the file. The size check also proves that counting ended, as only Packet adds entries.
Bytes StreamingEncoder::Epilogue() const
{
    if (index_.size() != packetCount_) {
        throw std::logic_error("StreamingEncoder: Epilogue before the last packet");
    }
    Bytes bytes = MakeHeader().Serialize();
    const Bytes index = SerializeFrameIndex(index_);
    bytes.insert(bytes.end(), index.begin(), index.end());
    bytes.insert(bytes.end(), treeBlock_.begin(), treeBlock_.end());
    return bytes;
}

// Pseudo-random but repeatable: the same seed gives the same palette, the unsigned arithmetic
// wrapping around as defined. Each component is made from a value of 0 to 63 by PaletteLevel, so
// the palette passes the check in AllColorCommands.
Palette MakeLevelPalette(uint32_t seed)
{
    Palette palette{};
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& component : palette) {
        state = state * 1664525u + 1013904223u;
        component = PaletteLevel((state >> 24) & 0x3F);
    }
    return palette;
}

uint8_t NearestPaletteLevel(uint8_t component)
{
    uint8_t best = 0;
    for (unsigned six = 0; six < 64; ++six) {
        const uint8_t level = PaletteLevel(six);
        // The comparison is strict, so of two equally near levels the one found first stays.
        if (std::abs(level - component) < std::abs(best - component)) {
            best = level;
        }
    }
    return best;
}

// A positive code is milliseconds per frame, a negative one units of 10 us. A code is returned
// only if dividing back gives the same whole rate: 25 gives 40, since 1000 / 40 = 25. For 60, 1000
// / 16 = 62 fails, but 100000 / 1666 = 60 holds, so the code is -1666.
std::optional<int32_t> FrameRateCodeFor(uint32_t framesPerSecond)
{
    if (framesPerSecond == 0) {
        return std::nullopt;
    }
    // Milliseconds per frame where they give the rate, else units of 10 us.
    const int32_t milliseconds = static_cast<int32_t>(std::min<uint32_t>(1000u / framesPerSecond, 1000u));
    // Above 1000 frames per second the division gives 0, which must not become a divisor.
    if (milliseconds > 0 && 1000u / static_cast<uint32_t>(milliseconds) == framesPerSecond) {
        return milliseconds;
    }
    const uint32_t units = 100000u / framesPerSecond;
    if (units > 0 && 100000u / units == framesPerSecond) {
        return -static_cast<int32_t>(units);
    }
    // Reached when neither unit gives the rate back: 70000 has 1 unit per frame, which would mean
    // 100000.
    return std::nullopt;
}

std::optional<int32_t> FrameRateCodeForRate(double framesPerSecond)
{
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) {
        return std::nullopt;
    }
    double units = 100000.0 / framesPerSecond;  // the frame time in 10 us
    // A request that names a code's own rate must get that code, not a
    // neighbour by a rounding error of the division.
    if (std::fabs(units - std::round(units)) < 1e-6 * units) {
        units = std::round(units);
    }
    // The two whole unit counts around the exact frame time. The lower bound of 1 keeps rates
    // above 100000 from giving 0, which would be a division by zero in `distance`.
    const double low = std::max(1.0, std::floor(units));
    const double high = std::max(1.0, std::ceil(units));
    // This is 2^31, whose negative still fits in an int32_t; a longer frame time has no code.
    if (high > 2147483648.0) {
        return std::nullopt;
    }
    const double rounded = std::round(framesPerSecond);
    auto distance = [&](double candidate) { return std::fabs(100000.0 / candidate - framesPerSecond); };
    auto givesRounded = [&](double candidate) {
        // Negated as a 64-bit number, because 2^31 itself does not fit in 32 bits.
        return static_cast<double>(WholeFramesPerSecond(static_cast<int32_t>(-static_cast<int64_t>(candidate)))) ==
               rounded;
    };
    double chosen = low;
    if (high != low) {
        // If just one of the two codes yields the rounded rate as its whole rate, it wins even
        // when the other is nearer.
        if (givesRounded(low) != givesRounded(high)) {
            chosen = givesRounded(low) ? low : high;
        } else {
            // Otherwise the nearer rate wins, the lower unit count on a tie. For 29.97 the choice
            // is between 3336 units (29.976) and 3337 (29.967); the latter is nearer, so the code
            // becomes -3337.
            chosen = distance(high) < distance(low) ? high : low;
        }
    }
    const auto chosenUnits = static_cast<int64_t>(chosen);
    // Whole milliseconds use the positive form: 25 frames per second are 4000 units, returned as
    // 40.
    if (chosenUnits % 100 == 0) {
        return static_cast<int32_t>(chosenUnits / 100);
    }
    return static_cast<int32_t>(-chosenUnits);
}

// Cuts the sound at the times the frames are shown, so sound and picture stay together even if a
// frame does not last a whole number of samples. Sound beyond the end of the video is dropped and
// counted in cutSampleFrames.
AudioSplit SplitAudioByTime(const Bytes& pcm, const AudioFormat& format, uint32_t sampleRate,
                            int64_t frameDurationMicroseconds, size_t frameCount, bool padShortSound)
{
    // Bytes of one sample for all channels together: 16-bit stereo has 2 * 2 = 4. Zero channels or
    // fewer than 8 bits give 0, caught below before it is used as a divisor.
    const size_t frameBytes = static_cast<size_t>(format.channels) * (format.bitsPerSample / 8);
    if (frameBytes == 0 || pcm.size() % frameBytes != 0) {
        throw std::invalid_argument("SplitAudioByTime: partial sample frames");
    }
    if (frameDurationMicroseconds <= 0 || sampleRate == 0) {
        throw std::invalid_argument("SplitAudioByTime: frame time and sample rate must be positive");
    }
    AudioSplit split;
    split.frames.resize(frameCount);
    split.inputSampleFrames = pcm.size() / frameBytes;
    // The first sample at or after time k * d.
    auto boundary = [&](uint64_t k) -> uint64_t {
        // Adding 999999 before dividing by 1000000 rounds up. Each boundary is computed from the
        // start, so rounding never piles up: at 11025 Hz and 30000 us the boundaries are 331, 662,
        // 993 and 1323, giving chunks of 331, 331, 331 and 330 samples.
        return reelkit::format::MultiplyAddDivide(k, static_cast<uint64_t>(frameDurationMicroseconds), sampleRate,
                                                  999999, 1000000);
    };
    split.videoSampleFrames = boundary(frameCount);
    // No frame gets more samples than this, since the distance between two rounded-up boundaries
    // cannot exceed one rounded-up frame time.
    split.samplesPerFrameCeiling = boundary(1);
    if (frameCount == 0 || split.inputSampleFrames == 0) {
        return split;
    }
    const uint64_t available = std::min(split.inputSampleFrames, split.videoSampleFrames);
    split.cutSampleFrames = split.inputSampleFrames - available;
    // A gap of up to one frame's worth of samples is left as it is. At 882 samples per frame, 100
    // frames last 88200: a sound of 88000 is not padded, one of 80000 gets 8200 samples of
    // silence. The subtraction cannot wrap, as available is at most videoSampleFrames.
    const bool pad = padShortSound && split.videoSampleFrames - available > split.samplesPerFrameCeiling;
    const uint64_t total = pad ? split.videoSampleFrames : available;
    split.paddedSampleFrames = total - available;
    // Frame 0 sets the track's buffer size, and EncodeAudio expects no output from a track whose
    // buffer is 4 bytes or less.
    if (std::min<uint64_t>(split.samplesPerFrameCeiling, total) * frameBytes <= 4) {
        throw std::invalid_argument("SplitAudioByTime: frame 0 would get 4 bytes of audio or less");
    }
    const uint8_t silence = format.bitsPerSample == 8 ? 0x80 : 0x00;
    for (size_t f = 0; f < frameCount; ++f) {
        const uint64_t begin = boundary(f);
        const uint64_t end = std::min(boundary(f + 1), total);
        // The sound has ended; the frames from here on keep their empty chunks.
        if (begin >= end) {
            break;
        }
        Bytes& chunk = split.frames[f];
        chunk.reserve(static_cast<size_t>(end - begin) * frameBytes);
        // The end of the part taken from the input. A chunk that crosses the end of the sound
        // takes what is left, and one wholly behind it takes nothing.
        const uint64_t fromInput = std::min(end, available);
        if (begin < fromInput) {
            chunk.insert(chunk.end(), pcm.begin() + static_cast<std::ptrdiff_t>(begin * frameBytes),
                         pcm.begin() + static_cast<std::ptrdiff_t>(fromInput * frameBytes));
        }
        // Fills the rest of the chunk with silence, if any is missing.
        chunk.resize(static_cast<size_t>(end - begin) * frameBytes, silence);
    }
    return split;
}

// Cuts chunks of one fixed size instead of following the frame times, and drops no sound: if it is
// longer than the video, the chunks grow until it fits. The last chunk may be shorter, so frame
// 0's chunk is never smaller than a later one, as EncodeAudio wants by default.
std::vector<Bytes> SplitAudioIntoFrames(const Bytes& pcm, const AudioFormat& format, uint32_t sampleRate,
                                        uint32_t framesPerSecond, size_t frameCount)
{
    const size_t frameBytes = static_cast<size_t>(format.channels) * (format.bitsPerSample / 8);
    if (frameBytes == 0 || pcm.size() % frameBytes != 0) {
        throw std::invalid_argument("SplitAudioIntoFrames: partial sample frames");
    }
    std::vector<Bytes> chunks(frameCount);
    if (pcm.empty() || frameCount == 0) {
        return chunks;
    }
    const size_t sampleFrames = pcm.size() / frameBytes;
    // Rounded up, so a chunk lasts at least as long as its frame. A rate of 0 puts the whole sound
    // into frame 0.
    const size_t perVideoFrame =
        framesPerSecond == 0 ? sampleFrames : (sampleRate + framesPerSecond - 1) / framesPerSecond;
    const size_t toFitAll = (sampleFrames + frameCount - 1) / frameCount;
    // At 11025 Hz, 10 frames per second and 20 frames, perVideoFrame is 1103. A sound of 11025
    // samples fills ten chunks, the last with 1098, and leaves ten empty; one of 30000 samples
    // needs 1500 per frame, and that larger size is used.
    const size_t chunkBytes = std::max(perVideoFrame, toFitAll) * frameBytes;
    if (std::min(chunkBytes, pcm.size()) <= 4) {
        throw std::invalid_argument("SplitAudioIntoFrames: frame 0 would get 4 bytes of audio or less");
    }
    for (size_t f = 0; f < frameCount && f * chunkBytes < pcm.size(); ++f) {
        const size_t begin = f * chunkBytes;
        const size_t end = std::min(pcm.size(), begin + chunkBytes);
        chunks[f].assign(pcm.begin() + static_cast<std::ptrdiff_t>(begin),
                         pcm.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

}  // namespace reelkit::encoder
