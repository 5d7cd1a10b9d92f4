// reelkit-info FILE.smk [--json]: what a user asks first about a video.

#include <cstdio>
#include <string>

#include <SDL.h>

#include "tool_support.h"

namespace {

const char* kTool = "reelkit-info";

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: %s FILE.smk [--json]\n"
                 "       %s --help | --version\n",
                 kTool, kTool);
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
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
std::string RateText(double fps) {
    if (fps >= 1.0) {
        return reeltools::Decimal(fps, 4);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", fps);
    return text;
}

// Full precision, always with a decimal point or exponent so that readers
// type it as a decimal.
std::string JsonDecimal(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    std::string out = text;
    if (out.find_first_of(".e") == std::string::npos) {
        out += ".0";
    }
    return out;
}

void PrintText(const std::string& path, const reeltools::Video& video) {
    std::printf("file:        %s\n", path.c_str());
    std::printf("signature:   %s\n", video.signature.c_str());
    std::printf("size:        %u x %u\n", video.width, video.height);
    std::printf("frames:      %u%s\n", video.frames, video.ringFrame ? " (+1 ring frame for looping)" : "");
    std::printf("frame rate:  %s fps (%s ms per frame)\n", RateText(video.exactFramesPerSecond()).c_str(),
                reeltools::Decimal(static_cast<double>(video.frameDurationUs) / 1000.0, 3).c_str());
    std::printf("duration:    %.3f s\n", video.durationSeconds());
    if (video.tracks.empty()) {
        std::printf("audio:       none\n");
    }
    for (const reeltools::TrackFacts& track : video.tracks) {
        const SmackerAudioDetails& d = track.details;
        std::printf("audio %u:     %u Hz, %s, %u-bit, buffer %u bytes%s\n", track.index, d.sampleRate,
                    d.channelCount == 2 ? "stereo" : "mono", d.bitsPerSample, d.bufferSize,
                    d.bufferSize == 0 ? " (no audio in frame 0: the track stays silent)" : "");
    }
    if (video.truncation.truncated) {
        std::printf("%s\n", video.truncation.Describe().c_str());
    }
}

void PrintJson(const std::string& path, const reeltools::Video& video) {
    std::printf("{\n  \"file\": %s,\n", JsonString(path).c_str());
    std::printf("  \"signature\": %s,\n", JsonString(video.signature).c_str());
    std::printf("  \"width\": %u,\n  \"height\": %u,\n", video.width, video.height);
    std::printf("  \"frames\": %u,\n  \"ring_frame\": %s,\n", video.frames, video.ringFrame ? "true" : "false");
    std::printf("  \"frame_duration_us\": %lld,\n", static_cast<long long>(video.frameDurationUs));
    std::printf("  \"frames_per_second\": %s,\n", JsonDecimal(video.exactFramesPerSecond()).c_str());
    std::printf("  \"duration_seconds\": %s,\n", JsonDecimal(video.durationSeconds()).c_str());
    const reeltools::Truncation& t = video.truncation;
    if (t.truncated) {
        std::printf("  \"truncated\": {\"first_missing_frame\": %u, \"last_frame\": %u, \"present_bytes\": %llu, "
                    "\"expected_bytes\": %llu, \"index_complete\": %s, \"message\": %s},\n",
                    t.firstMissing, t.packets - 1, static_cast<unsigned long long>(t.presentBytes),
                    static_cast<unsigned long long>(t.expectedBytes), t.indexComplete ? "true" : "false",
                    JsonString(t.Describe()).c_str());
    } else {
        std::printf("  \"truncated\": null,\n");
    }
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

int main(int argc, char** argv) {
    std::string path;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            reeltools::PrintVersion(kTool);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            reeltools::Complain(kTool, "unknown option " + arg);
            Usage(stderr);
            return 2;
        } else if (path.empty()) {
            path = arg;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (path.empty()) {
        Usage(stderr);
        return 2;
    }
    std::string error;
    std::unique_ptr<reeltools::Video> video = reeltools::Video::Open(path, error);
    if (!video) {
        reeltools::Complain(kTool, path + ": " + error);
        return 1;
    }
    if (json) {
        PrintJson(path, *video);
    } else {
        PrintText(path, *video);
    }
    return 0;
}
