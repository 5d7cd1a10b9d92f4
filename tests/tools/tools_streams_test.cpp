// SPDX-License-Identifier: Zlib
// The dump's streams for other programs: an animated GIF read back with
// giflib, and a YUV4MPEG2 stream with its sound beside it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace {

using namespace reelkit::testkit;

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches DGifCloseFile.
// Closing also frees the slurped images and colour maps, so pointers into them hold only while the
// owner lives.
struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// Matches only the 11-byte application name that announces looping, not the repeat count in the
// block after it. With a count of 0 the block pointer is never read, so it may be null.
bool HasLoopExtension(const ExtensionBlock* blocks, int count)
{
    for (int i = 0; i < count; ++i) {
        if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
            std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0) {
            return true;
        }
    }
    return false;
}

// 40 frames at 29.97 fps (33.37 ms): whole hundredths per frame would lose
// 3.37 ms a frame, 135 ms over the clip.
TEST_F(ToolsTest, GifHoldsEveryFrameAndPaletteWithDelaysSummingToTheDuration)
{
    const Clip clip = MakeClip(16, 12, 40);
    const std::string frames = WriteFrames(clip);
    for (bool ring : {false, true}) {
        const std::string smk = Path("c.smk");
        const std::string gifPath = Path("c.gif");
        ASSERT_EQ(
            RunTool(Quote(kEncode) + " -o " + Quote(smk) + " --fps 29.97" + (ring ? " --ring" : "") + frames).status,
            0);
        const Outcome dumped = RunTool(Quote(kDump) + " " + Quote(smk) + " --gif " + Quote(gifPath));
        ASSERT_EQ(dumped.status, 0) << dumped.output;

        int error = 0;
        std::unique_ptr<GifFileType, GifCloser> gif(DGifOpenFileName(gifPath.c_str(), &error));
        ASSERT_NE(gif, nullptr) << GifErrorString(error);
        ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK) << GifErrorString(gif->Error);
        EXPECT_EQ(gif->SWidth, 16);
        EXPECT_EQ(gif->SHeight, 12);
        ASSERT_EQ(gif->ImageCount, 40) << "the ring frame is not a frame of its own";
        int centiseconds = 0;
        // giflib hangs extensions that come before an image on that image and leaves only trailing
        // ones on the file, so the search covers both places.
        bool loops = HasLoopExtension(gif->ExtensionBlocks, gif->ExtensionBlockCount);
        for (int f = 0; f < gif->ImageCount; ++f) {
            const SavedImage& image = gif->SavedImages[f];
            loops = loops || HasLoopExtension(image.ExtensionBlocks, image.ExtensionBlockCount);
            // RasterBits carries no length. The size is asserted first because the comparison
            // below reads as many bytes from it as the clip's frame holds.
            ASSERT_EQ(image.ImageDesc.Width, 16);
            ASSERT_EQ(image.ImageDesc.Height, 12);
            EXPECT_TRUE(std::equal(clip.frames[f].begin(), clip.frames[f].end(), image.RasterBits)) << "frame " << f;
            // The palette changes on frame 3 only: a table of its own from there on.
            EXPECT_EQ(image.ImageDesc.ColorMap != nullptr, f >= 3) << "frame " << f;
            // A frame without a table of its own falls back to the global one, which frames 0 to 2
            // must do here.
            const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
            ASSERT_NE(map, nullptr);
            ASSERT_EQ(map->ColorCount, 256);
            Palette palette{};
            for (int i = 0; i < 256; ++i) {
                palette[3 * i] = map->Colors[i].Red;
                palette[3 * i + 1] = map->Colors[i].Green;
                palette[3 * i + 2] = map->Colors[i].Blue;
            }
            EXPECT_EQ(palette, clip.palettes[f]) << "frame " << f;
            GraphicsControlBlock control{};
            ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), f, &control), GIF_OK);
            EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
            centiseconds += control.DelayTime;
        }
        // The clip lasts 1334.8 ms. Sums of 133 or 134 hundredths are 4.8 and 5.2 ms off and pass,
        // while 3 hundredths for each frame gives 1200 ms and fails.
        EXPECT_LE(std::fabs(centiseconds * 10.0 - 40 * 33.37), 10.0) << centiseconds;
        EXPECT_EQ(loops, ring);
    }
}

struct YCbCr {
    int y, cb, cr;
};

// BT.601 in limited range, as the dump's usage documents it.
YCbCr Convert(int r, int g, int b)
{
    // Weights are scaled by 256 and 128 rounds before the shift. White gives 56228 >> 8 = 219,
    // plus 16 is 235; black gives 16. The chroma weights sum to zero, so any grey lands on 128.
    return {((66 * r + 129 * g + 25 * b + 128) >> 8) + 16, ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128,
            ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128};
}

TEST_F(ToolsTest, Y4mStreamHasTheExactRateAndFramesByTheDocumentedMatrix)
{
    const uint32_t width = 16, height = 8, frameCount = 5;
    const Clip clip = MakeClip(width, height, frameCount);
    const std::string frames = WriteFrames(clip);
    // 1471 stereo samples a frame make 7355, a few short of the 7358.085 that five frames of 33.37
    // ms span. The dumped sound must still equal the input, without padding.
    const Bytes pcm = NoiseAudio(2 * 1471 * frameCount, 8);
    const std::string wav = WriteWav("s.wav", 44100, 2, 8, pcm);
    const std::string smk = Path("c.smk");
    ASSERT_EQ(RunTool(Quote(kEncode) + " -o " + Quote(smk) + " --fps 29.97 --audio " + Quote(wav) + frames).status, 0);

    const size_t pixels = width * height;
    for (bool subsampled : {false, true}) {
        // The dash sends the stream to standard output, so the report has to be captured apart
        // from it or its text would break the byte counts below.
        const Outcome dumped = RunToolSeparately(Quote(kDump) + " " + Quote(smk) + " --y4m - --wav " +
                                                     Quote(Path("out.wav")) + (subsampled ? " --chroma 420" : ""),
                                                 Path("e.txt"));
        ASSERT_EQ(dumped.status, 0) << dumped.errors;
        // The stored 33.37 ms a frame is 3337/100000 s, so the header carries the exact fraction
        // instead of a rounded 29.97.
        const std::string header = std::string("YUV4MPEG2 W16 H8 F100000:3337 Ip A1:1 ") +
                                   (subsampled ? "C420jpeg" : "C444") + " XCOLORRANGE=LIMITED\n";
        ASSERT_EQ(dumped.output.substr(0, header.size()), header);
        const size_t chroma = subsampled ? pixels / 4 : pixels;
        // Six bytes of frame marker, then the three planes: 6 + 128 + 256 = 390 bytes at full
        // chroma, 6 + 128 + 64 = 198 when subsampled.
        const size_t frameBytes = 6 + pixels + 2 * chroma;
        ASSERT_EQ(dumped.output.size(), header.size() + frameCount * frameBytes) << "five frames, nothing else";
        for (size_t f = 0; f < frameCount; ++f) {
            EXPECT_EQ(dumped.output.substr(header.size() + f * frameBytes, 6), "FRAME\n") << f;
        }
        const auto* plane = reinterpret_cast<const uint8_t*>(dumped.output.data()) + header.size() + 6;
        const Bytes& first = clip.frames[0];
        const Palette& palette = clip.palettes[0];
        auto convert = [&](size_t i) {
            const uint8_t index = first[i];
            return Convert(palette[3 * index], palette[3 * index + 1], palette[3 * index + 2]);
        };
        for (size_t i = 0; i < pixels; ++i) {
            ASSERT_EQ(plane[i], convert(i).y) << "Y' of pixel " << i;
        }
        for (size_t c = 0; c < chroma; ++c) {
            int cb = 0, cr = 0;
            if (subsampled) {
                // Each chroma sample covers a 2x2 block. Sample 9 is column 1 of row 1, so x = 2,
                // y = 2 and the pixels are 34, 35, 50 and 51.
                const size_t x = 2 * (c % (width / 2)), y = 2 * (c / (width / 2));
                for (size_t i : {y * width + x, y * width + x + 1, (y + 1) * width + x, (y + 1) * width + x + 1}) {
                    cb += convert(i).cb;
                    cr += convert(i).cr;
                }
                // The average is taken over converted values, not over RGB, and adding 2 rounds to
                // nearest. Averaging the colours first could differ by one and fail the exact
                // comparison.
                cb = (cb + 2) / 4;
                cr = (cr + 2) / 4;
            } else {
                cb = convert(c).cb;
                cr = convert(c).cr;
            }
            ASSERT_EQ(plane[pixels + c], cb) << "Cb " << c;
            ASSERT_EQ(plane[pixels + chroma + c], cr) << "Cr " << c;
        }
        Sound sound;
        ASSERT_TRUE(LoadWav(Path("out.wav"), sound));
        EXPECT_EQ(sound.pcm, pcm);
        EXPECT_NE(dumped.errors.find("y4m:"), std::string::npos) << "the report goes to standard error";
    }
}

}  // namespace
