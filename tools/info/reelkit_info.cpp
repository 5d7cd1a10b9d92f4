// reelkit-info FILE.smk [--json]: what a user asks first about a video.

#include <cstdio>
#include <string>

#include <SDL.h>

#include "tool_support.h"

namespace {

const char* kTool = "reelkit-info";

void Usage() {
    std::fprintf(stderr, "usage: %s FILE.smk [--json]\n", kTool);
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

// Seconds the frames last at the video's rate; negative when the rate is 0.
double Duration(const reeltools::Video& video) {
    return video.framesPerSecond == 0 ? -1.0 : static_cast<double>(video.frames) / video.framesPerSecond;
}

void PrintText(const std::string& path, const reeltools::Video& video) {
    std::printf("file:        %s\n", path.c_str());
    std::printf("signature:   %s\n", video.signature.c_str());
    std::printf("size:        %u x %u\n", video.width, video.height);
    std::printf("frames:      %u%s\n", video.frames, video.ringFrame ? " (+1 ring frame for looping)" : "");
    std::printf("frame rate:  %u fps\n", video.framesPerSecond);
    if (Duration(video) >= 0) {
        std::printf("duration:    %.3f s\n", Duration(video));
    } else {
        std::printf("duration:    unknown (frame rate 0)\n");
    }
    if (video.tracks.empty()) {
        std::printf("audio:       none\n");
    }
    for (const reeltools::TrackFacts& track : video.tracks) {
        const SmackerAudioDetails& d = track.details;
        std::printf("audio %u:     %u Hz, %s, %u-bit, buffer %u bytes%s\n", track.index, d.sampleRate,
                    d.channelCount == 2 ? "stereo" : "mono", d.bitsPerSample, d.bufferSize,
                    d.bufferSize == 0 ? " (no audio in frame 0: the track stays silent)" : "");
    }
}

void PrintJson(const std::string& path, const reeltools::Video& video) {
    std::printf("{\n  \"file\": %s,\n", JsonString(path).c_str());
    std::printf("  \"signature\": %s,\n", JsonString(video.signature).c_str());
    std::printf("  \"width\": %u,\n  \"height\": %u,\n", video.width, video.height);
    std::printf("  \"frames\": %u,\n  \"ring_frame\": %s,\n", video.frames, video.ringFrame ? "true" : "false");
    std::printf("  \"frames_per_second\": %u,\n", video.framesPerSecond);
    if (Duration(video) >= 0) {
        std::printf("  \"duration_seconds\": %.6f,\n", Duration(video));
    } else {
        std::printf("  \"duration_seconds\": null,\n");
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
            Usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            reeltools::Complain(kTool, "unknown option " + arg);
            Usage();
            return 2;
        } else if (path.empty()) {
            path = arg;
        } else {
            Usage();
            return 2;
        }
    }
    if (path.empty()) {
        Usage();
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
