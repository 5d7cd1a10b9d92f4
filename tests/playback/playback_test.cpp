// SPDX-License-Identifier: Zlib
// The playback object: what it tells of a file, pictures in every pixel
// format, the caller's clock, seeking, looping and the mixed sound.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include <reelkit/playback.h>

#include "playback_clips.h"

using namespace reelkit::testkit;

namespace {

// Drives the playback object through its C interface and compares pictures, palettes, sound and
// error texts with what the clip's builder recorded. Apart from the damaged files, which come from
// two directories, the videos are built in memory: a ClipLayout goes through MakeClip to file
// bytes, and Open wraps these in a stream. No test waits for real time, since the clock is either
// a number handed to NewPicture or the sound that has been read. A picture has to be made current
// by NewPicture before Picture can fetch it. The unique_ptr closes the handle when a test returns
// early on a failed ASSERT.
struct Closer {
    void operator()(ReelkitPlayback* p) const { ReelkitPlayback_Close(p); }
};
using Playback = std::unique_ptr<ReelkitPlayback, Closer>;

// The stream reads the clip's bytes in place; the clip outlives it.
Playback Open(const Clip& clip, const ReelkitPlaybackOptions* options = nullptr)
{
    const Bytes& file = clip.video.file;
    return Playback(ReelkitPlayback_Open(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, options));
}

// Fetches the current picture as palette indices with the pitch equal to the width, so the packed
// rows compare directly with expectedFrames. The check is an EXPECT because a fatal gtest
// assertion can only stand in a function that returns void.
Bytes Picture(ReelkitPlayback* p)
{
    const int w = ReelkitPlayback_GetWidth(p);
    const int h = ReelkitPlayback_GetHeight(p);
    Bytes rows(size_t(w) * h);
    EXPECT_EQ(ReelkitPlayback_GetPicture(p, rows.data(), w, SDL_PIXELFORMAT_INDEX8), 0);
    return rows;
}

TEST(PlaybackTest, TellsWhatTheFileHolds)
{
    ClipLayout layout;
    layout.frames = 12;
    layout.ringFrame = true;
    // Tracks 0 and 2 are filled and 1 is left out, so the track count of 3 below is the highest
    // used number plus one, not the number of tracks with sound.
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    layout.tracks[2] = ClipTrack{11025, 2, 8, 1};
    const Clip clip = MakeClip(layout);
    // The mask 1u << 2 chooses track 2 alone, which is why track 0 is reported as playable yet not
    // heard.
    const ReelkitPlaybackOptions options = DeviceOptions(48000, AUDIO_S16SYS, 2, 1u << 2);
    Playback p = Open(clip, &options);
    ASSERT_TRUE(p) << ReelkitPlayback_GetError(nullptr);
    EXPECT_EQ(ReelkitPlayback_GetWidth(p.get()), 16);
    EXPECT_EQ(ReelkitPlayback_GetHeight(p.get()), 8);
    EXPECT_EQ(ReelkitPlayback_GetFrameCount(p.get()), 12);
    EXPECT_EQ(ReelkitPlayback_HasRingFrame(p.get()), SDL_TRUE);
    EXPECT_EQ(ReelkitPlayback_GetFrameDuration(p.get()), 66660);
    // The ring frame adds no time: 12 * 66660 is 799920 microseconds, although 13 frames are
    // stored.
    EXPECT_EQ(ReelkitPlayback_GetDuration(p.get()), 12 * 66660);
    EXPECT_EQ(ReelkitPlayback_GetFirstMissingFrame(p.get()), 13);  // the ring frame too
    EXPECT_EQ(ReelkitPlayback_HasSound(p.get()), SDL_TRUE);
    EXPECT_EQ(ReelkitPlayback_GetTrackCount(p.get()), 3);
    ReelkitPlaybackTrack track{};
    track.structSize = sizeof track;
    ASSERT_EQ(ReelkitPlayback_GetTrack(p.get(), 0, &track), 0);
    EXPECT_EQ(track.sampleRate, 22050);
    EXPECT_EQ(track.channels, 1);
    EXPECT_EQ(track.bits, 16);
    EXPECT_EQ(track.carriesSound, SDL_TRUE);
    EXPECT_EQ(track.heard, SDL_FALSE);
    EXPECT_EQ(track.status, REELKIT_TRACK_PLAYABLE);
    EXPECT_EQ(track.volume, SDL_MIX_MAXVOLUME);
    ASSERT_EQ(ReelkitPlayback_GetTrack(p.get(), 2, &track), 0);
    EXPECT_EQ(track.sampleRate, 11025);
    EXPECT_EQ(track.channels, 2);
    EXPECT_EQ(track.bits, 8);
    EXPECT_EQ(track.heard, SDL_TRUE);
    ASSERT_EQ(ReelkitPlayback_GetTrack(p.get(), 1, &track), 0);
    // The struct still holds 11025 from track 2 here, so the 0 also shows that the call overwrites
    // old values for an absent track.
    EXPECT_EQ(track.sampleRate, 0);
    EXPECT_EQ(track.carriesSound, SDL_FALSE);
    EXPECT_EQ(track.status, REELKIT_TRACK_NOT_IN_FILE);
    // Smacker has seven tracks, numbered 0 to 6, so 7 is the first number out of range.
    EXPECT_EQ(ReelkitPlayback_GetTrack(p.get(), 7, &track), REELKIT_PLAYBACK_INVALID_ARGUMENT);

    layout.tracks = {};
    Playback silent = Open(MakeClip(layout));
    EXPECT_EQ(ReelkitPlayback_GetTrackCount(silent.get()), 0);
    EXPECT_EQ(ReelkitPlayback_HasSound(silent.get()), SDL_FALSE);
}

TEST(PlaybackTest, ShowsEveryFrameOnTheCallersClock)
{
    ClipLayout layout;
    layout.frames = 20;
    const Clip clip = MakeClip(layout);
    Playback p = Open(clip);
    ASSERT_TRUE(p) << ReelkitPlayback_GetError(nullptr);
    EXPECT_EQ(ReelkitPlayback_HasSound(p.get()), SDL_FALSE);
    const int64_t d = clip.frameMicroseconds;
    const int64_t start = 1000000;  // the caller's time need not start at 0
    int expected = 0;
    // Three polls for each frame: with a frame time of 66660 the step is 22220, and only the first
    // poll within a frame may bring a new picture. A second one would break the count in expected.
    for (int64_t t = 0; !ReelkitPlayback_IsFinished(p.get()); t += d / 3) {
        // Ten frame times of slack over the clip's 20, so playback that never finishes fails here
        // instead of hanging the run.
        ASSERT_LT(t, 30 * d) << "never finished";
        if (NewPicture(p.get(), start + t)) {
            ASSERT_EQ(ReelkitPlayback_GetFrame(p.get()), expected);
            // Whole division gives the frame whose time t falls in, so a picture that comes a
            // frame early or late fails even when the order is right.
            EXPECT_EQ(t / d, expected);
            EXPECT_EQ(Picture(p.get()), clip.video.expectedFrames[size_t(expected)]);
            unsigned char palette[768];
            ReelkitPlayback_GetPalette(p.get(), palette, nullptr);
            EXPECT_EQ(0, std::memcmp(palette, clip.video.expectedPalettes[size_t(expected)].data(), 768));
            ++expected;
        }
    }
    EXPECT_EQ(expected, 20);
    EXPECT_EQ(ReelkitPlayback_GetSkippedFrames(p.get()), 0);
    // At the end the position is the full 20 frame times, not the 19 at which the last picture
    // began.
    EXPECT_EQ(ReelkitPlayback_GetPosition(p.get()), ReelkitPlayback_GetDuration(p.get()));
}

// Every pixel format against SDL's own conversion of the paletted picture,
// written into rows wider than the picture whose spare bytes stay untouched.
TEST(PlaybackTest, ConvertsPicturesIntoEveryPixelFormatWithinThePitch)
{
    ClipLayout layout;
    layout.width = 20;  // not a multiple of eight: the tail of each row too
    // Smacker codes blocks of 4 by 4 pixels, so with 6 lines the bottom row of blocks lies only
    // half within the picture.
    layout.height = 6;
    layout.frames = 3;
    const Clip clip = MakeClip(layout);
    Playback p = Open(clip);
    ASSERT_TRUE(p);
    ASSERT_TRUE(NewPicture(p.get(), 0));
    const Bytes& indices = clip.video.expectedFrames[0];
    const reelkit::encoder::Palette& palette = clip.video.expectedPalettes[0];
    SDL_Surface* paletted = SDL_CreateRGBSurfaceWithFormat(0, 20, 6, 8, SDL_PIXELFORMAT_INDEX8);
    ASSERT_NE(paletted, nullptr);
    SDL_Color colors[256];
    for (int i = 0; i < 256; ++i) {
        colors[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255};
    }
    SDL_SetPaletteColors(paletted->format->palette, colors, 0, 256);
    // Copied row by row because the surface sets its own pitch, while the indices are packed 20 to
    // a row: row 5 starts at index 100.
    for (int y = 0; y < 6; ++y) {
        std::memcpy(static_cast<uint8_t*>(paletted->pixels) + y * paletted->pitch, &indices[size_t(y) * 20], 20);
    }
    for (const Uint32 format :
         {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_BGR888, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ABGR8888,
          SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_BGRA8888, SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_INDEX8}) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        const int bytes = SDL_BYTESPERPIXEL(format);
        // At four bytes per pixel a row holds 80 bytes and the pitch is 87, so rows start at 0,
        // 87, 174 and so on.
        const int pitch = 20 * bytes + 7;  // odd, so rows are not aligned either
        // The filler makes a stray write visible: the seven bytes after each row must still read
        // 0xA5 at the end.
        Bytes pixels(size_t(pitch) * 6, 0xA5);
        ASSERT_EQ(ReelkitPlayback_GetPicture(p.get(), pixels.data(), pitch, format), 0);
        // INDEX8 is duplicated rather than converted, as a conversion could match the colours to
        // another palette and change the indices.
        SDL_Surface* expected = format == SDL_PIXELFORMAT_INDEX8 ? SDL_DuplicateSurface(paletted)
                                                                 : SDL_ConvertSurfaceFormat(paletted, format, 0);
        ASSERT_NE(expected, nullptr);
        for (int y = 0; y < 6; ++y) {
            const uint8_t* row = pixels.data() + size_t(y) * pitch;
            // Compares whole pixels, so for RGB888 and BGR888, which SDL stores in four bytes, the
            // unused byte has to match as well.
            EXPECT_EQ(0, std::memcmp(row, static_cast<uint8_t*>(expected->pixels) + y * expected->pitch, 20 * bytes))
                << "row " << y;
            for (int x = 20 * bytes; x < pitch; ++x) {
                ASSERT_EQ(row[x], 0xA5) << "written past row " << y;
            }
        }
        SDL_FreeSurface(expected);
    }
    SDL_FreeSurface(paletted);
}

// Seeking on the caller's clock, and looping: frame 0 comes back exactly
// after the last frame although the encoder's frame 0 leaves blocks as they
// were (it is decoded over the picture a fresh decoder has).
TEST(PlaybackTest, SeeksAndLoopsOnTheCallersClock)
{
    ClipLayout layout;
    layout.frames = 10;
    layout.ringFrame = true;
    const Clip clip = MakeClip(layout);
    ReelkitPlaybackOptions options;
    ReelkitPlayback_InitOptions(&options);
    options.loop = SDL_TRUE;
    Playback p = Open(clip, &options);
    ASSERT_TRUE(p);
    const int64_t d = clip.frameMicroseconds;
    ASSERT_TRUE(NewPicture(p.get(), 0));
    // The target lies in the middle of frame 7. Playback shows that frame from its start, hence
    // the position of 7 * d and not 7.5 * d below.
    ASSERT_EQ(ReelkitPlayback_Seek(p.get(), 7 * d + d / 2), 0);
    EXPECT_TRUE(NewPicture(p.get(), 5000000));  // due at once, whatever the caller's time
    EXPECT_EQ(ReelkitPlayback_GetFrame(p.get()), 7);
    EXPECT_EQ(Picture(p.get()), clip.video.expectedFrames[7]);
    EXPECT_EQ(ReelkitPlayback_GetPosition(p.get()), 7 * d);
    // Three frame times on: 8, 9, then frame 0 of the next pass.
    std::vector<int> frames;
    // Counted from the start of frame 7, frame 0 falls due at exactly 5000000 + 3 * d. Steps of d
    // / 4 (16665 for a frame time of 66660) land on that moment, so the limit has to be inclusive.
    for (int64_t t = 5000000; t <= 5000000 + 3 * d; t += d / 4) {
        if (NewPicture(p.get(), t)) {
            frames.push_back(ReelkitPlayback_GetFrame(p.get()));
        }
    }
    EXPECT_EQ(frames, (std::vector<int>{8, 9, 0}));
    EXPECT_EQ(Picture(p.get()), clip.video.expectedFrames[0]);
    unsigned char palette[768];
    ReelkitPlayback_GetPalette(p.get(), palette, nullptr);
    EXPECT_EQ(0, std::memcmp(palette, clip.video.expectedPalettes[0].data(), 768));
    // The position starts again with each pass; it does not run on to 10 * d.
    EXPECT_EQ(ReelkitPlayback_GetPosition(p.get()), 0);
    EXPECT_EQ(ReelkitPlayback_IsFinished(p.get()), SDL_FALSE);
    // Back to a frame behind the decoder: it starts over from frame 0.
    ASSERT_EQ(ReelkitPlayback_Seek(p.get(), 2 * d), 0);
    // The caller's time goes backwards here, from above 5000000 to 0. That is allowed after a
    // seek, because the next time handed in becomes the new starting point.
    EXPECT_TRUE(NewPicture(p.get(), 0));
    EXPECT_EQ(Picture(p.get()), clip.video.expectedFrames[2]);
    // A clock far ahead: the pictures in between are skipped, not shown.
    EXPECT_TRUE(NewPicture(p.get(), 5 * d));
    EXPECT_EQ(ReelkitPlayback_GetFrame(p.get()), 7);
    // Frames 3, 4, 5 and 6, passed over between 2 and 7. The frames that the two seeks jumped
    // across are not counted.
    EXPECT_EQ(ReelkitPlayback_GetSkippedFrames(p.get()), 4);
}

// A download cut short: where it ends is told, and it plays to its end.
TEST(PlaybackTest, TellsWhereAFileCutShortEnds)
{
    ClipLayout layout;
    layout.frames = 12;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    const Clip clip = MakeClip(layout);
    const reelkit::encoder::FileImage& image = clip.video.image;
    // The frames begin after the header, the frame index and the tree block, so the offset of
    // frame 5 is the size of these three plus the first five frames.
    size_t end = image.header.Serialize().size() + reelkit::encoder::SerializeFrameIndex(image.index).size() +
                 image.treeBlock.size();
    for (size_t k = 0; k < 5; ++k) {
        // The low two bits of a size word are flags and not part of the length: 0x105 stands for
        // 0x104 bytes.
        end += image.index[k].sizeWord & ~3u;
    }
    // Cuts a copy, because the whole clip is opened below for comparison.
    Clip cut = clip;
    cut.video.file.resize(end + 3);  // frame 5 begun, not whole
    const ReelkitPlaybackOptions options = DeviceOptions(44100, AUDIO_S16SYS, 2);
    Playback p = Open(cut, &options);
    ASSERT_TRUE(p) << ReelkitPlayback_GetError(nullptr);
    EXPECT_EQ(ReelkitPlayback_GetFirstMissingFrame(p.get()), 5);
    Playback whole = Open(clip, &options);
    EXPECT_EQ(ReelkitPlayback_GetFirstMissingFrame(whole.get()), 12);
    Bytes sound(4096);
    int shown = 0;
    // A buffer is 1024 sample frames, about 23 ms at 44100 Hz, so the clip's 0.8 seconds take
    // about 35 rounds. The limit of 1000 only stops playback that never ends.
    for (int b = 0; b < 1000 && !ReelkitPlayback_IsFinished(p.get()); ++b) {
        // Reading sound is what moves the clock on: the time given to NewPicture stays 0
        // throughout, so without this call no later picture would fall due.
        ReelkitPlayback_ReadAudio(p.get(), sound.data(), static_cast<int>(sound.size()), nullptr);
        shown += NewPicture(p.get(), 0) ? 1 : 0;
    }
    EXPECT_EQ(ReelkitPlayback_IsFinished(p.get()), SDL_TRUE);
    // Only frames 0 to 4 are whole, yet all 12 count as shown: the missing ones keep their places
    // and their time.
    EXPECT_EQ(shown, 12);
}

TEST(PlaybackTest, RefusesWhatItCannotDoAndSaysWhy)
{
    ClipLayout layout;
    layout.frames = 2;
    layout.tracks[0] = ClipTrack{22050, 1, 16, 0};
    const Clip clip = MakeClip(layout);
    EXPECT_EQ(ReelkitPlayback_Open(nullptr, 1, nullptr), nullptr);
    // A failed open leaves no object to ask, so the reason is read with a null handle.
    EXPECT_STRNE(ReelkitPlayback_GetError(nullptr), "");

    const Bytes notAVideo = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    EXPECT_EQ(ReelkitPlayback_Open(SDL_RWFromConstMem(notAVideo.data(), 8), 1, nullptr), nullptr);
    EXPECT_STREQ(ReelkitPlayback_GetError(nullptr), "Unknown Smacker signature");

    struct DeviceCase {
        int rate;
        SDL_AudioFormat format;
        int channels;
        const char* message;
    };
    // Each case spoils one setting and leaves the others usable, so the message has to name the
    // setting at fault.
    for (const DeviceCase& c : {DeviceCase{48000, AUDIO_U16SYS, 2, "options.audioFormat 0x"},
                                DeviceCase{48000, AUDIO_S16SYS, 0, "options.audioChannels is 0"},
                                DeviceCase{48000, AUDIO_S16SYS, 9, "options.audioChannels is 9"},
                                DeviceCase{1, AUDIO_S16SYS, 2, "options.audioRate is 1"},
                                DeviceCase{-1, AUDIO_S16SYS, 2, "options.audioRate is -1"},
                                DeviceCase{768001, AUDIO_S16SYS, 2, "options.audioRate is 768001"}}) {
        const ReelkitPlaybackOptions options = DeviceOptions(c.rate, c.format, c.channels);
        EXPECT_FALSE(Open(clip, &options));
        // With 0 as its start position rfind can match only at the very beginning, so this tests
        // for a prefix and leaves the rest of the message free.
        EXPECT_EQ(std::string(ReelkitPlayback_GetError(nullptr)).rfind(c.message, 0), 0u)
            << ReelkitPlayback_GetError(nullptr);
        EXPECT_STREQ(SDL_GetError(), ReelkitPlayback_GetError(nullptr));
    }

    // A device format with no track that carries sound: the caller's time
    // is the clock, and the device gets silence.
    ClipLayout silentLayout = layout;
    silentLayout.tracks = {};
    const Clip silentClip = MakeClip(silentLayout);
    const ReelkitPlaybackOptions options = DeviceOptions(48000, AUDIO_U8, 1);
    Playback p = Open(silentClip, &options);
    ASSERT_TRUE(p);
    EXPECT_EQ(ReelkitPlayback_HasSound(p.get()), SDL_FALSE);
    // Starts at 0 so that the 0x80 found afterwards, which is silence in unsigned 8-bit sound,
    // must have been written by the call even though it answers 0.
    Bytes sound(512, 0);
    EXPECT_EQ(ReadSound(p.get(), sound.data(), 512), 0);
    EXPECT_EQ(sound, Bytes(512, 0x80));

    Bytes pixels(16 * 8 * 4);
    EXPECT_EQ(ReelkitPlayback_GetPicture(p.get(), pixels.data(), 16 * 4, SDL_PIXELFORMAT_ARGB8888),
              REELKIT_PLAYBACK_NOT_READY);
    EXPECT_STREQ(ReelkitPlayback_GetError(p.get()), "No picture yet");
    ASSERT_TRUE(NewPicture(p.get(), 0));
    // A row of 16 pixels needs 64 bytes; 63 is the largest pitch that is too small.
    EXPECT_EQ(ReelkitPlayback_GetPicture(p.get(), pixels.data(), 16 * 4 - 1, SDL_PIXELFORMAT_ARGB8888),
              REELKIT_PLAYBACK_INVALID_ARGUMENT);
    EXPECT_STREQ(ReelkitPlayback_GetError(p.get()), "No room for the picture");
    EXPECT_EQ(ReelkitPlayback_GetPicture(p.get(), pixels.data(), 16 * 4, SDL_PIXELFORMAT_YV12),
              REELKIT_PLAYBACK_UNSUPPORTED);
    EXPECT_STREQ(ReelkitPlayback_GetError(p.get()), "Unsupported pixel format SDL_PIXELFORMAT_YV12");
    // The request that failed before the first picture now succeeds, so the refusals in between
    // have not spoiled the object.
    EXPECT_EQ(ReelkitPlayback_GetPicture(p.get(), pixels.data(), 16 * 4, SDL_PIXELFORMAT_ARGB8888), 0);
}

// Damaged and hostile files, with sound, looping and seeking: whatever they
// claim, playing them stays within its buffers and comes to an end of each
// call (the sanitizers watch the rest).
TEST(PlaybackTest, PlaysDamagedFilesWithinBounds)
{
    std::vector<std::filesystem::path> files;
    for (const char* dir : {REELKIT_HOSTILE_SMALL_DIR, REELKIT_CRASHERS_DIR}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename() != "README") {
                files.push_back(entry.path());
            }
        }
    }
    // Without a minimum, directories with nothing in them would let the test pass having played
    // nothing.
    ASSERT_GE(files.size(), 10u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        for (const bool loop : {false, true}) {
            const ReelkitPlaybackOptions options =
                DeviceOptions(48000, AUDIO_F32SYS, 2, REELKIT_PLAYBACK_ALL_TRACKS, loop);
            Playback p(ReelkitPlayback_Open(SDL_RWFromFile(path.string().c_str(), "rb"), 1, &options));
            // Refusing a damaged file is a valid outcome as long as a reason is given.
            if (!p) {
                EXPECT_STRNE(ReelkitPlayback_GetError(nullptr), "");
                continue;
            }
            const int width = ReelkitPlayback_GetWidth(p.get());
            const int height = ReelkitPlayback_GetHeight(p.get());
            // Widened before multiplying, since a file may claim sizes whose product overflows an
            // int. Up to 1048576 pixels, 4 MiB here, the picture is fetched.
            const bool small = int64_t(width) * height <= (1 << 20);
            std::vector<uint32_t> pixels(small ? size_t(width) * height : 0);
            Bytes sound(4096 * 8);
            for (int step = 0; step < 12; ++step) {
                // A sample frame is two floats, 8 bytes, so the answer must be a whole number of
                // them even where the sound breaks off.
                EXPECT_EQ(ReadSound(p.get(), sound.data(), static_cast<int>(sound.size())) % 8, 0);
                // NewPicture stands first in the condition so that it runs for large pictures too;
                // only fetching them is left out.
                if (NewPicture(p.get(), int64_t(step) * 50000) && small && width > 0 && height > 0) {
                    EXPECT_EQ(ReelkitPlayback_GetPicture(p.get(), pixels.data(), width * 4, SDL_PIXELFORMAT_ARGB8888),
                              0);
                }
                // Comes halfway, so steps 7 to 11 play on from the new place. The seek's result
                // goes unchecked, and the bounds below must hold whatever it was.
                if (step == 6) {
                    // Not far: a seek decodes every frame up to its target.
                    ReelkitPlayback_Seek(p.get(), ReelkitPlayback_GetFrameDuration(p.get()) * 3);
                }
                const int64_t position = ReelkitPlayback_GetPosition(p.get());
                EXPECT_GE(position, 0);
                EXPECT_LE(position, ReelkitPlayback_GetDuration(p.get()));
            }
        }
    }
}

}  // namespace
