// SPDX-License-Identifier: Zlib
// Pictures into the encoder as people have them: PNG or BMP of any depth,
// true colour reduced to a palette, frames named by a folder or a numbered
// pattern; and the streaming encoder writing what the whole-video encoder
// writes.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <reelkit/smacker.h>

#include "noise_clip.h"
#include "tool_test_support.h"
#include "video_playback.h"

namespace {

using namespace reelkit::testkit;

// Makes pictures in memory, saves them into the test's own folder, runs the encoder as a separate
// command and judges the video by what comes back from it. Most tests read it back by dumping the
// frames as PNGs, while the palette-sharing test plays it through the handle API. The encoder's
// status is asserted before its video is used, and tests that encode more than once clear `out`
// first so that old frames cannot pass for new ones. The last test runs no tool: it feeds the same
// clip to both encoders and compares their bytes. Surfaces returned by the first helper belong to
// the caller.
SDL_Surface* PalettedSurface(const Clip& clip, size_t f)
{
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(clip.width),
                                                          static_cast<int>(clip.height), 8, SDL_PIXELFORMAT_INDEX8);
    // A palette is a flat run of bytes, three per colour, so colour i starts at 3 * i: colour 255
    // takes bytes 765 to 767. The alpha of 255 keeps each entry opaque.
    SDL_Color colors[256];
    for (int i = 0; i < 256; ++i) {
        colors[i] = {clip.palettes[f][3 * i], clip.palettes[f][3 * i + 1], clip.palettes[f][3 * i + 2], 255};
    }
    SDL_SetPaletteColors(surface->format->palette, colors, 0, 256);
    // Copied row by row because SDL may pad rows: the source advances by `width`, the surface by
    // `pitch`, and the two need not be equal. One copy of the whole picture would slant it
    // wherever they differ.
    for (uint32_t y = 0; y < clip.height; ++y) {
        std::copy_n(clip.frames[f].begin() + static_cast<std::ptrdiff_t>(y * clip.width), clip.width,
                    static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch);
    }
    return surface;
}

// Red, green, blue per pixel.
struct RgbPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

void SaveRgb(const RgbPicture& picture, const std::string& path)
{
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(picture.width),
                                                          static_cast<int>(picture.height), 24, SDL_PIXELFORMAT_RGB24);
    // A fatal assertion returns from this helper only, which is why the helper returns void. The
    // calling test records the failure but carries on.
    ASSERT_NE(surface, nullptr);
    for (uint32_t y = 0; y < picture.height; ++y) {
        std::copy_n(picture.rgb.begin() + static_cast<std::ptrdiff_t>(3 * y * picture.width), 3 * picture.width,
                    static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch);
    }
    // The length is tested first because `size() - 4` is unsigned: for a shorter path it would
    // wrap round and `substr` would throw. Any ending other than ".png" gives a BMP.
    const bool png = path.size() > 4 && path.substr(path.size() - 4) == ".png";
    const int saved = png ? IMG_SavePNG(surface, path.c_str()) : SDL_SaveBMP(surface, path.c_str());
    // Freed before the result is asserted, so a failed save does not leak the surface.
    SDL_FreeSurface(surface);
    ASSERT_EQ(saved, 0) << SDL_GetError();
}

// A smooth picture of thousands of colours with a flat panel and a disc that
// moves with `shift`; `hue` moves every colour to another part of the cube.
RgbPicture SmoothPicture(uint32_t width, uint32_t height, int shift, int hue)
{
    RgbPicture picture{width, height, std::vector<uint8_t>(3 * size_t{width} * height)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &picture.rgb[3 * (size_t{y} * width + x)];
            // Converted to int before subtracting, since pixels left of or above the centre give
            // negative distances that would wrap if unsigned. The disc is centred on (20 + shift,
            // 20) with a radius just under 8.
            const int dx = static_cast<int>(x) - 20 - shift;
            const int dy = static_cast<int>(y) - 20;
            // The panel is the last 8 rows, 56 to 63 in a picture 64 high, and being tested first
            // it covers the disc where they meet. The height must be at least 8, or the
            // subtraction wraps and no row qualifies.
            if (y >= height - 8) {
                p[0] = 40, p[1] = 40, p[2] = 90;  // a flat panel
            } else if (dx * dx + dy * dy < 64) {
                p[0] = 250, p[1] = 220, p[2] = 20;
            } else {
                // Red follows x, green follows y and blue follows both; `hue` shifts red and blue,
                // wrapping at 256. The top left pixel is (0, 0, 128) with a hue of 0 and (128, 0,
                // 0) with a hue of 128.
                p[0] = static_cast<uint8_t>((x * 255 / width + hue) % 256);
                p[1] = static_cast<uint8_t>(y * 255 / height);
                p[2] = static_cast<uint8_t>((128 + hue + (x + y) / 2) % 256);
            }
        }
    }
    return picture;
}

// A 4-bit BMP written byte by byte: a depth SDL's own writer never makes.
void SaveFourBitBmp(const std::string& path, uint32_t width, uint32_t height, const Bytes& indices,
                    const Palette& palette)
{
    // Two pixels share a byte, an odd last pixel takes a byte of its own, and BMP rows are padded
    // to a multiple of 4 bytes. A width of 24 gives 12 bytes; a width of 9 needs 5 and gives 8.
    const uint32_t rowBytes = ((width + 1) / 2 + 3) / 4 * 4;
    // The pixels follow the 14-byte file header, the 40-byte picture header and 16 colours of 4
    // bytes each, so they start at byte 118.
    const uint32_t dataOffset = 14 + 40 + 16 * 4;
    Bytes file;
    // BMP numbers are stored low byte first; `u32` builds on this by writing its low half before
    // its high half.
    auto u16 = [&](uint32_t v) { file.push_back(v & 0xFF), file.push_back((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    file.push_back('B'), file.push_back('M');
    // For the 24 by 16 picture the file size is 118 + 12 * 16 = 310 bytes.
    u32(dataOffset + rowBytes * height), u32(0), u32(dataOffset);
    u32(40), u32(width), u32(height), u16(1), u16(4), u32(0), u32(rowBytes * height), u32(2835), u32(2835), u32(16),
        u32(0);
    for (size_t i = 0; i < 16; ++i) {
        // BMP colour entries run blue, green, red and a reserved zero, the reverse of the
        // palette's order.
        file.push_back(palette[3 * i + 2]), file.push_back(palette[3 * i + 1]), file.push_back(palette[3 * i]);
        file.push_back(0);
    }
    for (uint32_t row = 0; row < height; ++row) {
        // A positive height in the header means the bottom row is stored first, so file row 0
        // holds picture row height - 1.
        const uint32_t y = height - 1 - row;
        Bytes bytes(rowBytes, 0);
        for (uint32_t x = 0; x < width; ++x) {
            // The left pixel of each pair goes into the high half of the byte: indices 3 and 10
            // become 0x3A. Indices must stay below 16, as a larger one would spill into its
            // neighbour's half or be cut off.
            bytes[x / 2] |= static_cast<uint8_t>(indices[size_t{y} * width + x] << (x % 2 ? 0 : 4));
        }
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    WriteFileBytes(path, file);
}

// Colour of every decoded pixel, from the dump's paletted PNG.
std::vector<uint8_t> DecodedRgb(const Picture& picture)
{
    std::vector<uint8_t> rgb;
    for (uint8_t index : picture.pixels) {
        rgb.insert(rgb.end(), picture.palette.begin() + 3 * index, picture.palette.begin() + 3 * index + 3);
    }
    return rgb;
}

TEST_F(ToolsTest, PalettedPngAndFourBitBmpFramesComeBackExactly)
{
    // Four frames take in both a kept palette and a change, as the clip's palette changes at
    // frames 0 and 3.
    const Clip clip = MakeClip(24, 16, 4);
    std::string frames;
    for (size_t f = 0; f < clip.frames.size(); ++f) {
        SDL_Surface* surface = PalettedSurface(clip, f);
        const std::string path = Path("p" + std::to_string(f) + ".png");
        ASSERT_EQ(IMG_SavePNG(surface, path.c_str()), 0) << IMG_GetError();
        SDL_FreeSurface(surface);
        frames += " " + Quote(path);
    }
    // A fifth frame of 16 colours in a 4-bit BMP.
    Bytes sixteen(24 * 16);
    for (size_t i = 0; i < sixteen.size(); ++i) {
        // Since 7 and 16 share no factor, any 16 neighbouring pixels of a row use all 16 colours.
        // Adding the row number varies the rows: pixel 24 gets (168 + 1) % 16 = 9.
        sixteen[i] = static_cast<uint8_t>((i * 7 + i / 24) % 16);
    }
    Palette palette = reelkit::encoder::MakeLevelPalette(99);
    SaveFourBitBmp(Path("four.bmp"), 24, 16, sixteen, palette);
    frames += " " + Quote(Path("four.bmp"));

    const Outcome encoded = RunTool(Quote(kEncode) + " -o " + Quote(Path("c.smk")) + frames);
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    // Mention of true colour here would mean that paletted input had been sent through the colour
    // reduction.
    EXPECT_EQ(encoded.output.find("true-colour"), std::string::npos) << encoded.output;
    ASSERT_EQ(RunTool(Quote(kDump) + " " + Quote(Path("c.smk")) + " " + Quote(Path("out"))).status, 0);
    for (size_t f = 0; f < 5; ++f) {
        Picture picture;
        ASSERT_TRUE(LoadPng(Path("out/" + FramePngName(f)), picture));
        // Compares palette indices, not colours, so an encoder that reordered the palette would
        // fail even if the picture looked the same.
        EXPECT_EQ(picture.pixels, f < 4 ? clip.frames[f] : sixteen) << "frame " << f;
        if (f < 4) {
            EXPECT_EQ(picture.palette, clip.palettes[f]) << "frame " << f;
        } else {
            // The BMP defines 16 colours, 48 bytes; what the other palette entries hold is left
            // unchecked.
            EXPECT_TRUE(std::equal(palette.begin(), palette.begin() + 48, picture.palette.begin())) << "frame 4";
        }
    }
}

// Pictures that use all 65,536 pairs of colours (noise, dithering) once made
// the encoder run for ever; now the rarest pair is written as its nearest in
// colour, with a warning, and everything else comes back exactly.
TEST_F(ToolsTest, PicturesUsingEveryColourPairFinishWithAWarningAndOnePairApproximated)
{
    const reelkit::encoder::VideoInput input = AllColourPairsVideo(0x1234);
    std::string frames;
    for (size_t f = 0; f < input.frames.size(); ++f) {
        const std::string path = Path("pairs" + std::to_string(f) + ".bmp");
        SaveBmp(path, input.width, input.height, input.frames[f], input.palettes[f]);
        frames += " " + Quote(path);
    }
    const Outcome encoded = RunTool(Quote(kEncode) + " -o " + Quote(Path("pairs.smk")) + frames);
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    EXPECT_NE(encoded.output.find("warning: the pictures use all 65,536 pairs of colours"), std::string::npos)
        << encoded.output;
    EXPECT_NE(encoded.output.find("(1 time(s))"), std::string::npos) << encoded.output;
    ASSERT_EQ(RunTool(Quote(kDump) + " " + Quote(Path("pairs.smk")) + " " + Quote(Path("out"))).status, 0);
    Picture first, second;
    ASSERT_TRUE(LoadPng(Path("out/" + FramePngName(0)), first));
    ASSERT_TRUE(LoadPng(Path("out/" + FramePngName(1)), second));
    size_t changed = 0;
    for (size_t i = 0; i < first.pixels.size(); ++i) {
        // Counts pixels whose index differs. The replacement pair may share one index with the
        // original, so one substitution changes either one pixel or two.
        changed += first.pixels[i] != input.frames[0][i] ? 1 : 0;
    }
    EXPECT_GE(changed, 1u);
    EXPECT_LE(changed, 2u) << "one pair of pixels";
    // The second frame must match entirely, which places the single substitution in the first.
    EXPECT_EQ(second.pixels, input.frames[1]);
}

// The metric: with at most 256 colours the quantizer keeps every colour, so
// each channel comes back within the format's 6-bit rounding (2 levels);
// with thousands, the mean squared error per channel stays at or under 16
// (PSNR 36 dB; 24 or 34 dB dithered, as dithering trades pixel error for
// smoothness) and without dithering flat areas stay one colour.
TEST_F(ToolsTest, TrueColourFramesComeBackWithinTheQuantizersError)
{
    const uint32_t width = 96, height = 64;
    RgbPicture few{width, height, std::vector<uint8_t>(3 * size_t{width} * height)};
    for (size_t i = 0; i < few.rgb.size() / 3; ++i) {
        // k is the block's column, 0 to 11, plus 12 times its row, 0 to 7. Pixel (20, 9) lies in
        // block 2 + 12 = 14 and gets the colour (6, 253, 227) once red and green wrap. Blue, 255 -
        // 2k, differs for every k, so the picture has exactly 96 colours.
        const unsigned k = static_cast<unsigned>((i % width) / 8 + 12 * ((i / width) / 8));  // 96 blocks of colour
        few.rgb[3 * i] = static_cast<uint8_t>(k * 37), few.rgb[3 * i + 1] = static_cast<uint8_t>(k * 91 + 3);
        few.rgb[3 * i + 2] = static_cast<uint8_t>(255 - k * 2);
    }
    SaveRgb(few, Path("few.bmp"));
    const RgbPicture many = SmoothPicture(width, height, 0, 0);
    SaveRgb(many, Path("many.png"));
    for (const char* dither : {"", " --dither"}) {
        const Outcome encoded = RunTool(Quote(kEncode) + dither + " -o " + Quote(Path("t.smk")) + " " +
                                        Quote(Path("few.bmp")) + " " + Quote(Path("many.png")));
        ASSERT_EQ(encoded.status, 0) << encoded.output;
        EXPECT_NE(encoded.output.find("2 true-colour frame(s)"), std::string::npos) << encoded.output;
        // Both rounds dump into the same folder, so the first round's frames must go before the
        // second is judged.
        fs::remove_all(Path("out"));
        ASSERT_EQ(RunTool(Quote(kDump) + " " + Quote(Path("t.smk")) + " " + Quote(Path("out"))).status, 0);
        Picture first, second;
        ASSERT_TRUE(LoadPng(Path("out/" + FramePngName(0)), first));
        ASSERT_TRUE(LoadPng(Path("out/" + FramePngName(1)), second));
        const std::vector<uint8_t> exact = DecodedRgb(first);
        for (size_t i = 0; i < exact.size(); ++i) {
            ASSERT_LE(std::abs(int{exact[i]} - int{few.rgb[i]}), 2) << dither << " component " << i;
        }
        const std::vector<uint8_t> close = DecodedRgb(second);
        // Sums over components, three to a pixel, so dividing by `close.size()` gives the error
        // per channel rather than per pixel.
        double squared = 0;
        for (size_t i = 0; i < close.size(); ++i) {
            squared += std::pow(static_cast<double>(close[i]) - static_cast<double>(many.rgb[i]), 2);
        }
        EXPECT_LE(squared / static_cast<double>(close.size()), *dither == '\0' ? 16.0 : 24.0) << dither;
        if (*dither == '\0') {
            // Index of the panel's first pixel, (64 - 8) * 96 = 5376; the panel runs from there to
            // the end of the picture, so one loop covers it.
            const size_t panel = static_cast<size_t>(height - 8) * width;
            for (size_t i = panel; i < second.pixels.size(); ++i) {
                ASSERT_EQ(second.pixels[i], second.pixels[panel]) << "the flat panel stays flat, pixel " << i;
            }
        }
    }
}

// A palette serves the frames it fits; a scene of other colours gets its own.
TEST_F(ToolsTest, TrueColourFramesShareAPaletteUntilTheSceneChanges)
{
    std::string frames;
    for (int f = 0; f < 8; ++f) {
        const std::string path = Path("s" + std::to_string(f) + ".png");
        // The disc moves 2 pixels a frame while the hue holds for frames 0 to 4 and then jumps to
        // 128. Movement alone must not bring a new palette; the jump must.
        SaveRgb(SmoothPicture(64, 48, 2 * f, f < 5 ? 0 : 128), path);
        frames += " " + Quote(path);
    }
    const std::string smk = Path("s.smk");
    const Outcome encoded = RunTool(Quote(kEncode) + " -o " + Quote(smk) + frames);
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    EXPECT_NE(encoded.output.find("with 2 palette(s)"), std::string::npos) << encoded.output;
    OpenedVideo video(SDL_RWFromFile(smk.c_str(), "rb"));
    SmackerHandle& handle = video.handle;
    ASSERT_TRUE(handle.isOpen);
    for (int f = 0; f < 8; ++f) {
        Smacker_GetNextFrame(handle);
        // Asked after each frame is decoded. Frame 0 counts as a change because it brings the
        // first palette.
        EXPECT_EQ(Smacker_DidPaletteChange(handle), f == 0 || f == 5) << "frame " << f;
    }
}

// "f10" sorts before "f2" by name; frames are numbered by their numbers.
TEST_F(ToolsTest, FoldersAndPatternsGiveFramesInNaturalOrder)
{
    // Twelve frames take the numbering past one digit, where sorting by name and by number part
    // ways.
    const Clip clip = MakeClip(8, 8, 12);
    fs::create_directory(Path("folder"));
    fs::create_directory(Path("padded"));
    for (size_t f = 0; f < clip.frames.size(); ++f) {
        // This numbering starts at 1 and the padded one at 0, so a pattern has to work from either
        // start.
        SaveBmp(Path("folder/f" + std::to_string(f + 1) + ".bmp"), 8, 8, clip.frames[f], clip.palettes[f]);
        char padded[32];
        std::snprintf(padded, sizeof padded, "padded/%03zu.bmp", f);
        SaveBmp(Path(padded), 8, 8, clip.frames[f], clip.palettes[f]);
    }
    WriteFileBytes(Path("folder/notes.txt"), Bytes{'x'});  // not a picture: passed over
    const std::string inputs[] = {Quote(Path("folder")), Quote(Path("folder/f%d.bmp")), Quote(Path("padded/%03d.bmp"))};
    for (const std::string& input : inputs) {
        const std::string smk = Path("n.smk");
        const Outcome encoded = RunTool(Quote(kEncode) + " -o " + Quote(smk) + " " + input);
        ASSERT_EQ(encoded.status, 0) << input << ": " << encoded.output;
        fs::remove_all(Path("out"));
        ASSERT_EQ(RunTool(Quote(kDump) + " " + Quote(smk) + " " + Quote(Path("out"))).status, 0);
        for (size_t f = 0; f < clip.frames.size(); ++f) {
            Picture picture;
            ASSERT_TRUE(LoadPng(Path("out/" + FramePngName(f)), picture)) << input;
            EXPECT_EQ(picture.pixels, clip.frames[f]) << input << " frame " << f;
        }
        // Frames count from 0, so 12 would be a thirteenth: a sign that the text file or some
        // other extra had been taken in.
        EXPECT_FALSE(fs::exists(Path("out/" + FramePngName(12)))) << input;
    }
    struct Refusal {
        std::string input;
        std::string message;
    };
    fs::create_directory(Path("empty"));
    // A folder without pictures, a pattern whose folder was never made, and a pattern with two
    // numbers in a folder that does exist.
    const Refusal refusals[] = {
        {Quote(Path("empty")), "the folder '" + Path("empty") + "' holds no .png or .bmp pictures"},
        {Quote(Path("none/%04d.png")), "no picture matches '" + Path("none/%04d.png") + "'"},
        {Quote(Path("folder/%d-%d.bmp")), "a frame pattern holds one number"},
    };
    for (const Refusal& r : refusals) {
        const Outcome outcome = RunTool(Quote(kEncode) + " -o " + Quote(Path("x.smk")) + " " + r.input);
        EXPECT_EQ(outcome.status, 1) << r.input << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(r.message), std::string::npos) << r.input << ": " << outcome.output;
    }
}

// The tool encodes frame by frame in two passes; the file must be the one the
// whole-video encoder, which the decoder tests prove, writes.
TEST(StreamingEncoder, WritesTheFileTheWholeVideoEncoderWrites)
{
    const Clip clip = MakeClip(32, 24, 7);
    for (bool ring : {false, true}) {
        reelkit::encoder::VideoInput input;
        input.width = clip.width;
        input.height = clip.height;
        input.frames = clip.frames;
        input.palettes = clip.palettes;
        reelkit::encoder::AudioTrackInput track;
        track.sampleRate = 11025;
        track.format = {2, 16};
        // Seven fifteenths of a second at 11025 samples a second and 4 bytes a sample is 20580
        // bytes, a whole 5145 samples.
        track.frames =
            reelkit::encoder::SplitAudioByTime(NoiseAudio(11025 * 4 * 7 / 15, 4), track.format, 11025, 66660, 7, true)
                .frames;
        input.tracks[2] = track;
        reelkit::encoder::EncoderOptions options;
        options.selfContainedFirstFrame = true;
        options.ringFrame = ring;
        options.frameRateCode = -6666;
        const reelkit::encoder::EncodedVideo whole = reelkit::encoder::EncodeVideo(input, options);

        reelkit::encoder::StreamingEncoder streaming(clip.width, clip.height, clip.frames.size(), options);
        streaming.SetTrack(2, 11025, track.format, static_cast<uint32_t>(track.frames[0].size()));
        // The ring frame is one more packet after the last, made from frame 0 again: with 7
        // frames, packet 7 wraps to 7 % 7 = 0.
        const size_t packets = clip.frames.size() + (ring ? 1 : 0);
        for (size_t p = 0; p < packets; ++p) {
            // The counting pass must be given the same pictures in the same order as the writing
            // pass below, and be finished before the first packet is asked for.
            streaming.CountFrame(clip.frames[p % clip.frames.size()]);
        }
        streaming.FinishCounting();
        Bytes file = streaming.Prologue();
        for (size_t p = 0; p < packets; ++p) {
            // Starts as all null pointers; a track without sound for this packet stays null. The
            // bound below matters for the ring packet, whose number may lie past the last piece of
            // sound.
            std::array<const Bytes*, reelkit::encoder::kTrackCount> audio{};
            if (p < track.frames.size()) {
                audio[2] = &track.frames[p];
            }
            const Bytes packet =
                streaming.Packet(clip.frames[p % clip.frames.size()], clip.palettes[p % clip.frames.size()], audio);
            file.insert(file.end(), packet.begin(), packet.end());
        }
        const Bytes epilogue = streaming.Epilogue();
        // The epilogue is laid over the prologue at the start of the file. A longer one would
        // overwrite the first packet and a shorter one would leave stale bytes, so the sizes must
        // agree before the copy.
        ASSERT_EQ(epilogue.size(), streaming.Prologue().size());
        std::copy(epilogue.begin(), epilogue.end(), file.begin());
        EXPECT_TRUE(file == whole.file) << "ring " << ring;
    }
}

}  // namespace
