// SPDX-License-Identifier: Zlib
// Encodes a fixed set of clips with our encoder, decodes them through the
// handle API and prints, per clip, the hash of the file and, per frame, the
// hashes of the picture, the palette and each track's audio bytes. Built for
// another machine, its output must equal the native build's line for line:
// that compares byte order, word size and compiler on everything a caller
// gets. The content is made from integers only, so that no floating-point
// library can make the inputs differ. With a folder given, the clips are
// also written there as NAME.smk.
#include <cstdio>
#include <string>

#include <reelkit/smacker.h>

#include "integer_mix.h"
#include "smk_encoder.h"
#include "video_playback.h"

using namespace reelkit::encoder;
using reelkit::testkit::IntegerMix;
using reelkit::testkit::OpenedVideo;

namespace {

uint64_t Fnv1a(const uint8_t* data, size_t size)
{
    uint64_t h = 0xCBF29CE484222325u;
    for (size_t i = 0; i < size; ++i) {
        h = (h ^ data[i]) * 0x100000001B3u;
    }
    return h;
}

// Blocks of flat colour, two colours, quarters and noise that move by a
// block every few frames, over a background that stays: every block type,
// skips included.
Bytes Picture(uint32_t width, uint32_t height, uint32_t frame, uint32_t seed)
{
    Bytes picture(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t bx = x / 4 + frame / 3, by = y / 4;
            const uint32_t h = IntegerMix(bx, by, seed);
            const uint32_t r = y % 4, c = x % 4;
            uint8_t value = 0;
            switch (h % 5) {
            case 0: value = static_cast<uint8_t>(h >> 8); break;
            case 1: value = static_cast<uint8_t>((IntegerMix(h, r, c) & 1) ? h >> 16 : h >> 8); break;
            case 2: value = static_cast<uint8_t>(IntegerMix(h, r / 2, c / 2)); break;
            case 3: value = static_cast<uint8_t>(IntegerMix(h, r / 2, c)); break;
            default: value = static_cast<uint8_t>(IntegerMix(h, r + 4 * frame, c)); break;
            }
            picture[static_cast<size_t>(y) * width + x] = value;
        }
    }
    return picture;
}

// A triangle wave with a little noise, through the whole sample range.
Bytes Pcm(const AudioFormat& format, size_t sampleFrames, uint32_t seed)
{
    Bytes pcm;
    for (size_t i = 0; i < sampleFrames; ++i) {
        for (unsigned ch = 0; ch < format.channels; ++ch) {
            const uint32_t step = static_cast<uint32_t>(i) * (ch + 3) * 977 + seed * 7919;
            const uint32_t triangle = (step & 0x10000) ? 0xFFFF - (step & 0xFFFF) : step & 0xFFFF;
            const uint32_t value = triangle + IntegerMix(static_cast<uint32_t>(i), ch, seed) % 64;
            if (format.bitsPerSample == 8) {
                pcm.push_back(static_cast<uint8_t>(value >> 8));
            } else {
                pcm.push_back(static_cast<uint8_t>(value));
                pcm.push_back(static_cast<uint8_t>(value >> 8));
            }
        }
    }
    return pcm;
}

struct Clip {
    const char* name;
    std::array<uint8_t, 4> signature;
    uint32_t width, height, frames;
    bool ring;
    std::optional<unsigned> fullSubMode;
    // Tracks as (track, channels, bits, rate); rate 0 ends the list.
    struct Track {
        size_t index;
        unsigned channels, bits;
        uint32_t rate;
    } tracks[3];
};

const Clip kClips[] = {
    {"smk4-mixed-stereo16-ring", kSignatureSmk4, 160, 120, 24, true, {}, {{0, 2, 16, 22050}, {}, {}}},
    {"smk2-mono8-and-mono16", kSignatureSmk2, 96, 64, 16, false, {}, {{0, 1, 8, 11025}, {3, 1, 16, 22050}, {}}},
    {"smk4-full-double", kSignatureSmk4, 64, 48, 8, false, 1u, {{6, 2, 8, 8000}, {}, {}}},
    {"smk4-full-half", kSignatureSmk4, 64, 48, 8, true, 2u, {}},
};

EncodedVideo Encode(const Clip& clip)
{
    VideoInput input;
    input.width = clip.width;
    input.height = clip.height;
    Palette palette = MakeLevelPalette(clip.width);
    for (uint32_t f = 0; f < clip.frames; ++f) {
        input.frames.push_back(Picture(clip.width, clip.height, f, clip.height));
        if (f % 5 == 4) {
            for (size_t i = 0; i < 30; ++i) {
                palette[3 * (f + i)] = PaletteLevel((f * 7 + static_cast<unsigned>(i)) % 64);
            }
        }
        input.palettes.push_back(palette);
    }
    for (const Clip::Track& t : clip.tracks) {
        if (t.rate == 0) {
            break;
        }
        AudioTrackInput track;
        track.sampleRate = t.rate;
        track.format = {t.channels, t.bits};
        for (uint32_t f = 0; f < clip.frames; ++f) {
            // Frame 0 carries the longest chunk; every fourth frame none.
            const size_t samples = f % 4 == 3 ? 0 : t.rate / 12 - 13 * (f % 3);
            track.frames.push_back(Pcm(track.format, samples, f + static_cast<uint32_t>(t.index)));
        }
        input.tracks[t.index] = track;
    }
    EncoderOptions options;
    options.signature = clip.signature;
    options.ringFrame = clip.ring;
    options.preferFullSubMode = clip.fullSubMode;
    options.selfContainedFirstFrame = true;
    return EncodeVideo(input, options);
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 0;
    for (const Clip& clip : kClips) {
        const EncodedVideo encoded = Encode(clip);
        if (argc > 1) {
            const std::string path = std::string(argv[1]) + "/" + clip.name + ".smk";
            FILE* file = std::fopen(path.c_str(), "wb");
            if (file == nullptr ||
                std::fwrite(encoded.file.data(), 1, encoded.file.size(), file) != encoded.file.size() ||
                std::fclose(file) != 0) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
        std::printf("%s: %zu bytes, file %016llx\n", clip.name, encoded.file.size(),
                    static_cast<unsigned long long>(Fnv1a(encoded.file.data(), encoded.file.size())));
        OpenedVideo video(encoded.file);
        if (!video.IsOpen()) {
            std::printf("  does not open: %s\n", Smacker_GetLastError());
            status = 1;
            continue;
        }
        std::vector<int16_t> audio(1 << 16);
        std::string firstPass;
        for (int pass = 0; pass < 2; ++pass) {
            std::string lines;
            video.PlayToTheEnd([&](uint32_t frame) {
                const Bytes picture = video.CurrentPicture();
                const Palette palette = video.CurrentPalette();
                char line[256];
                int n = std::snprintf(line, sizeof line, "  %3u picture %016llx palette %016llx", frame,
                                      static_cast<unsigned long long>(Fnv1a(picture.data(), picture.size())),
                                      static_cast<unsigned long long>(Fnv1a(palette.data(), palette.size())));
                lines.append(line, static_cast<size_t>(n));
                for (uint32_t t = 0; t < kTrackCount; ++t) {
                    const uint32_t bytes = Smacker_GetAudioData(video.handle, t, audio.data());
                    if (bytes > 0) {
                        n = std::snprintf(line, sizeof line, " audio%u %u %016llx", t, bytes,
                                          static_cast<unsigned long long>(
                                              Fnv1a(reinterpret_cast<const uint8_t*>(audio.data()), bytes)));
                        lines.append(line, static_cast<size_t>(n));
                    }
                }
                lines += '\n';
            });
            if (pass == 0) {
                firstPass = lines;
                std::fputs(lines.c_str(), stdout);
                Smacker_Rewind(video.handle);
            } else if (lines != firstPass) {
                std::printf("  a second pass after the rewind decoded otherwise\n");
                status = 1;
            }
        }
    }
    return status;
}
