// SPDX-License-Identifier: Zlib
// reelkit-info FILE.smk [--json] [--frames]: what a user asks first about a
// video, and with --frames one line per frame packet.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "tool_support.h"

namespace {

// Prints facts about one video file to stdout, either as aligned text or as one JSON object. The
// argument loop picks the format, the video is opened once, and the resulting object is then
// passed read-only to the printers. Summary fields come straight from that object. The per-frame
// listing also reopens the file by path to read chunk lengths inside the packets, then pairs each
// result with the index entry at the same position.
const char* kTool = "reelkit-info";

// The caller chooses the stream: stdout when help was asked for, stderr when the command line was
// wrong, so that piped output isn't mixed with a complaint.
void Usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: %s FILE.smk [--json] [--frames]\n"
                 "  --json    one JSON object instead of text\n"
                 "  --frames  also one line (or array element) per frame packet\n"
                 "       %s --help | --version\n",
                 kTool, kTool);
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the test for values below 0x20.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Four decimals read well for ordinary rates; a rate below one frame per
// second keeps its significant digits instead.
std::string RateText(double fps)
{
    if (fps >= 1.0) {
        return reelkit::tools::Decimal(fps, 4);
    }
    // Four significant digits: 0.0123456 gives 0.01235, where four decimals would leave 0.0123.
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", fps);
    return text;
}

// Full precision, always with a decimal point or exponent so that readers
// type it as a decimal.
std::string JsonDecimal(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    std::string out = text;
    // Looks for either character, not the pair. 25 prints as "25" and becomes "25.0", while
    // "29.97" and "1e+20" are left alone.
    if (out.find_first_of(".e") == std::string::npos) {
        out += ".0";
    }
    return out;
}

// What a frame packet holds, read from the file at the packet's offset.
struct PacketContents {
    bool whole = true;         // the packet lies wholly inside the file
    uint32_t paletteSize = 0;  // bytes of the palette chunk, 0 without one
    // Size of each track's audio chunk: -1 none in this packet, -2 past the end.
    int64_t audio[reelkit::tools::kTrackCount] = {-1, -1, -1, -1, -1, -1, -1};
};

// Lets unique_ptr close the file on every return path. unique_ptr doesn't call its deleter for a
// null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Returns one element per index entry, in the same order, so callers can use one subscript for
// both. Nothing is reported on failure: if the file can't be opened, every read fails, palette
// sizes stay 0 and each flagged track gets -2.
std::vector<PacketContents> ReadPackets(const std::string& path, const reelkit::tools::FileLayout& layout)
{
    std::vector<PacketContents> packets(layout.entries.size());
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    for (size_t k = 0; k < packets.size(); ++k) {
        const reelkit::tools::PacketEntry& entry = layout.entries[k];
        PacketContents& c = packets[k];
        // Compares the index with the file size alone, so it is independent of whether the reads
        // below succeed.
        c.whole = entry.offset + entry.size() <= layout.fileSize;
        uint64_t position = entry.offset;
        // Succeeds only if all the requested bytes lie within the file and were read. The limit is
        // the end of the file, not the end of the packet. fseeko takes an off_t, which can be
        // wider than the long that fseek accepts.
        auto readAt = [&](uint64_t at, uint8_t* out, size_t count) {
            return file && at + count <= layout.fileSize && fseeko(file.get(), static_cast<off_t>(at), SEEK_SET) == 0 &&
                   std::fread(out, 1, count, file.get()) == count;
        };
        // Bit 0 of the flags announces a palette chunk, which comes before the audio. Its first
        // byte gives the length in units of four bytes, that byte included: a value of 3 means 12
        // bytes, so the first audio chunk starts at offset 12 of the packet.
        if (entry.flags & 1) {
            uint8_t length = 0;
            if (readAt(position, &length, 1)) {
                c.paletteSize = 4u * length;
            }
            position += c.paletteSize;
        }
        // With a palette flagged but its length unread or zero, the start of the audio is unknown,
        // so no track size can be trusted.
        bool readable = !(entry.flags & 1) || c.paletteSize > 0;
        for (uint32_t t = 0; t < reelkit::tools::kTrackCount; ++t) {
            // Track t is flagged by bit t + 1, since bit 0 is the palette: track 0 tests 2, track
            // 6 tests 128.
            if (!(entry.flags & (2u << t))) {
                continue;
            }
            uint8_t size[4];
            if (readable && readAt(position, size, 4)) {
                // Assembled least significant byte first, whatever the host's byte order: 10 02 00
                // 00 in hex is 528. The top byte is widened to unsigned first because shifting it
                // as an int could reach the sign bit.
                const uint32_t chunk = size[0] | (size[1] << 8) | (size[2] << 16) | (uint32_t(size[3]) << 24);
                c.audio[t] = chunk;
                // The length word counts its own four bytes, so adding it to the chunk's start
                // lands on the next chunk. Tracks must therefore be visited in ascending order.
                position += chunk;
            } else {
                // Later chunks can be located only through the earlier ones, so one failure marks
                // every remaining flagged track of this packet as -2.
                readable = false;
                c.audio[t] = -2;
            }
        }
    }
    return packets;
}

// The tracks that get a column: those the header declares and any that a
// packet carries a chunk for anyway.
std::vector<uint32_t> ListedTracks(const reelkit::tools::Video& video)
{
    uint32_t used = 0;
    for (const reelkit::tools::TrackFacts& track : video.tracks) {
        used |= 1u << track.index;
    }
    for (const reelkit::tools::PacketEntry& entry : video.layout.entries) {
        // Dropping the palette bit lines track t up with bit t: flags 0x05, a palette and track 1,
        // become 0x02.
        used |= static_cast<uint32_t>(entry.flags) >> 1;
    }
    std::vector<uint32_t> tracks;
    for (uint32_t t = 0; t < reelkit::tools::kTrackCount; ++t) {
        if (used & (1u << t)) {
            tracks.push_back(t);
        }
    }
    return tracks;
}

double FrameStartSeconds(const reelkit::tools::Video& video, uint32_t frame)
{
    // Converted to double before multiplying, so a high frame number can't overflow an integer.
    // Frame 25 at 40000 microseconds starts at 1.0 s.
    return static_cast<double>(frame) * static_cast<double>(video.frameDurationUs) / 1e6;
}

double AverageBitRate(const reelkit::tools::Video& video)
{
    const double seconds = video.durationSeconds();
    // Uses the size of the whole file, so headers, index and audio count as well as video. A zero
    // duration yields 0 rather than a division by zero.
    return seconds > 0 ? static_cast<double>(video.layout.fileSize) * 8.0 / seconds : 0.0;
}

void PrintTextFrames(const std::string& path, const reelkit::tools::Video& video)
{
    if (!video.layout.indexComplete) {
        std::printf("\nframe packets: unknown, the file ends inside its frame index\n");
        return;
    }
    const std::vector<PacketContents> packets = ReadPackets(path, video.layout);
    const std::vector<uint32_t> tracks = ListedTracks(video);
    std::printf("\n%7s %12s %10s %9s %4s %7s", "frame", "time (s)", "offset", "size", "bits", "palette");
    for (uint32_t t : tracks) {
        std::printf("  track %u", t);
    }
    std::printf("\n");
    for (uint32_t k = 0; k < packets.size(); ++k) {
        const reelkit::tools::PacketEntry& entry = video.layout.entries[k];
        const PacketContents& c = packets[k];
        // The two low bits of the size word are shown as separate digits, bit 1 first, so a value
        // of 2 appears as 10. The widths here must match those of the heading row.
        std::printf("%7u %12.3f %10llu %9u   %u%u %7s", k, FrameStartSeconds(video, k),
                    static_cast<unsigned long long>(entry.offset), entry.size(), (entry.sizeWord >> 1) & 1u,
                    entry.sizeWord & 1u, (entry.flags & 1) ? "yes" : "-");
        for (uint32_t t : tracks) {
            if (c.audio[t] >= 0) {
                std::printf(" %8lld", static_cast<long long>(c.audio[t]));
            } else {
                std::printf(" %8s", c.audio[t] == -1 ? "-" : "?");
            }
        }
        // The ring frame isn't included in the frame count, so it is the packet whose index equals
        // that count: with 100 frames, packet 100.
        const bool ring = video.ringFrame && k == video.frames;
        std::printf("%s%s\n", ring ? "  ring frame" : "", c.whole ? "" : "  past the end of the file");
    }
}

// Writes one member of the object that PrintJson has open and ends it with a comma, so another
// member must follow.
void PrintJsonFrames(const std::string& path, const reelkit::tools::Video& video)
{
    const std::vector<PacketContents> packets = ReadPackets(path, video.layout);
    std::printf("  \"frame_packets\": [");
    for (uint32_t k = 0; k < packets.size(); ++k) {
        const reelkit::tools::PacketEntry& entry = video.layout.entries[k];
        const PacketContents& c = packets[k];
        // The separator goes before each element except the first, which avoids a trailing comma
        // that JSON forbids.
        std::printf(
            "%s\n    {\"frame\": %u, \"time_seconds\": %s, \"offset\": %llu, \"size\": %u, "
            "\"size_low_bits\": %u, \"palette\": %s, \"palette_size\": %u, \"ring_frame\": %s, "
            "\"whole\": %s, \"audio\": [",
            k == 0 ? "" : ",", k, JsonDecimal(FrameStartSeconds(video, k)).c_str(),
            static_cast<unsigned long long>(entry.offset), entry.size(), entry.sizeWord & 3u,
            (entry.flags & 1) ? "true" : "false", c.paletteSize,
            video.ringFrame && k == video.frames ? "true" : "false", c.whole ? "true" : "false");
        bool first = true;
        for (uint32_t t = 0; t < reelkit::tools::kTrackCount; ++t) {
            // Tracks without a chunk are left out of the array, while a flagged chunk whose length
            // couldn't be read is listed with a null size.
            if (c.audio[t] == -1) {
                continue;
            }
            std::printf("%s{\"track\": %u, \"size\": ", first ? "" : ", ", t);
            if (c.audio[t] >= 0) {
                std::printf("%lld}", static_cast<long long>(c.audio[t]));
            } else {
                std::printf("null}");
            }
            first = false;
        }
        std::printf("]}");
    }
    std::printf("%s],\n", packets.empty() ? "" : "\n  ");
}

void PrintText(const std::string& path, const reelkit::tools::Video& video)
{
    std::printf("file:        %s\n", path.c_str());
    std::printf("signature:   %s\n", video.signature.c_str());
    std::printf("size:        %u x %u\n", video.width, video.height);
    std::printf("frames:      %u%s\n", video.frames, video.ringFrame ? " (+1 ring frame for looping)" : "");
    std::printf("frame rate:  %s fps (%s ms per frame)\n", RateText(video.exactFramesPerSecond()).c_str(),
                reelkit::tools::Decimal(static_cast<double>(video.frameDurationUs) / 1000.0, 3).c_str());
    std::printf("duration:    %.3f s\n", video.durationSeconds());
    std::printf("file size:   %llu bytes, %s kbit/s on average\n",
                static_cast<unsigned long long>(video.layout.fileSize),
                reelkit::tools::Decimal(AverageBitRate(video) / 1000.0, 1).c_str());
    if (video.tracks.empty()) {
        std::printf("audio:       none\n");
    }
    for (const reelkit::tools::TrackFacts& track : video.tracks) {
        const SmackerAudioDetails& d = track.details;
        std::printf("audio %u:     %u Hz, %s, %u-bit, buffer %u bytes%s\n", track.index, d.sampleRate,
                    d.channelCount == 2 ? "stereo" : "mono", d.bitsPerSample, d.bufferSize,
                    d.bufferSize == 0 ? " (no audio in frame 0: the track stays silent)" : "");
    }
    if (video.truncation.truncated) {
        std::printf("%s\n", video.truncation.Describe().c_str());
    }
}

void PrintJson(const std::string& path, const reelkit::tools::Video& video, bool frames)
{
    std::printf("{\n  \"file\": %s,\n", JsonString(path).c_str());
    std::printf("  \"signature\": %s,\n", JsonString(video.signature).c_str());
    std::printf("  \"width\": %u,\n  \"height\": %u,\n", video.width, video.height);
    std::printf("  \"frames\": %u,\n  \"ring_frame\": %s,\n", video.frames, video.ringFrame ? "true" : "false");
    std::printf("  \"frame_duration_us\": %lld,\n", static_cast<long long>(video.frameDurationUs));
    std::printf("  \"frames_per_second\": %s,\n", JsonDecimal(video.exactFramesPerSecond()).c_str());
    std::printf("  \"duration_seconds\": %s,\n", JsonDecimal(video.durationSeconds()).c_str());
    std::printf("  \"file_size\": %llu,\n", static_cast<unsigned long long>(video.layout.fileSize));
    std::printf("  \"average_bit_rate\": %s,\n", JsonDecimal(AverageBitRate(video)).c_str());
    const reelkit::tools::Truncation& t = video.truncation;
    // The key is written in both cases, as an object or as null, so readers can test its value
    // instead of its presence.
    if (t.truncated) {
        std::printf(
            "  \"truncated\": {\"first_missing_frame\": %u, \"last_frame\": %u, \"present_bytes\": %llu, "
            "\"expected_bytes\": %llu, \"index_complete\": %s, \"message\": %s},\n",
            t.firstMissing, t.packets - 1, static_cast<unsigned long long>(t.presentBytes),
            static_cast<unsigned long long>(t.expectedBytes), t.indexComplete ? "true" : "false",
            JsonString(t.Describe()).c_str());
    } else {
        std::printf("  \"truncated\": null,\n");
    }
    if (frames) {
        PrintJsonFrames(path, video);
    }
    // Printed last and without a trailing comma. The members before it all end in one, so a new
    // member belongs above this point.
    std::printf("  \"audio_tracks\": [");
    for (size_t i = 0; i < video.tracks.size(); ++i) {
        const SmackerAudioDetails& d = video.tracks[i].details;
        std::printf(
            "%s\n    {\"track\": %u, \"sample_rate\": %u, \"channels\": %u, \"bits_per_sample\": %u, "
            "\"buffer_size\": %u}",
            i == 0 ? "" : ",", video.tracks[i].index, d.sampleRate, d.channelCount, d.bitsPerSample, d.bufferSize);
    }
    std::printf("%s]\n}\n", video.tracks.empty() ? "" : "\n  ");
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path;
    bool json = false;
    bool frames = false;
    // Options may stand before or after the path. Help and version act as soon as they are
    // reached, so an unknown option ahead of them still ends with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--frames") {
            frames = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            reelkit::tools::PrintVersion(kTool);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            reelkit::tools::Complain(kTool, "unknown option " + arg);
            Usage(stderr);
            // A lone "-" also ends up here, so it doesn't stand for standard input.
            return 2;
        } else if (path.empty()) {
            path = arg;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    // Catches a missing path and also an empty argument, which the loop stores as a path that is
    // still empty.
    if (path.empty()) {
        Usage(stderr);
        return 2;
    }
    std::string error;
    std::unique_ptr<reelkit::tools::Video> video = reelkit::tools::Video::Open(path, error);
    if (!video) {
        reelkit::tools::Complain(kTool, path + ": " + error);
        return 1;
    }
    if (json) {
        PrintJson(path, *video, frames);
    } else {
        PrintText(path, *video);
        if (frames) {
            PrintTextFrames(path, *video);
        }
    }
    return 0;
}
