#include "tool_support.h"

#include <cstdio>
#include <cstdlib>

#include <SDL.h>

namespace reeltools {

namespace {

// The handle API counts the ring frame among the frames but does not say
// whether there is one, so the flag is read from the header itself.
bool ReadHeaderStart(const std::string& path, std::string& signature, bool& ringFrame) {
    SDL_RWops* ops = SDL_RWFromFile(path.c_str(), "rb");
    if (ops == nullptr) {
        return false;
    }
    uint8_t header[24] = {};
    const bool complete = SDL_RWread(ops, header, 1, sizeof header) == sizeof header;
    SDL_RWclose(ops);
    if (!complete) {
        return false;
    }
    signature.assign(reinterpret_cast<const char*>(header), 4);
    const uint32_t flags = header[20] | (header[21] << 8) | (header[22] << 16) | (uint32_t(header[23]) << 24);
    ringFrame = (flags & 1u) != 0;
    return true;
}

}  // namespace

std::unique_ptr<Video> Video::Open(const std::string& path, std::string& error) {
    SDL_RWops* ops = SDL_RWFromFile(path.c_str(), "rb");
    if (ops == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<Video> video(new Video);
    video->handle = Smacker_Open(ops);  // owns `ops` from here on
    if (!video->handle.isOpen) {
        error = Smacker_GetLastError();
        if (error.empty()) {
            error = "not a video the library can open";
        }
        return nullptr;
    }
    if (!ReadHeaderStart(path, video->signature, video->ringFrame)) {
        error = "cannot read the header";
        return nullptr;
    }
    Smacker_GetFrameSize(video->handle, video->width, video->height);
    const uint32_t packets = Smacker_GetNumFrames(video->handle);
    video->frames = video->ringFrame && packets > 0 ? packets - 1 : packets;
    video->framesPerSecond = static_cast<uint32_t>(Smacker_GetFrameRate(video->handle));
    for (uint32_t k = 0; k < kTrackCount; ++k) {
        const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(video->handle, k);
        if (details.sampleRate != 0) {
            video->tracks.push_back({k, details});
        }
    }
    return video;
}

Video::~Video() {
    if (handle.isOpen) {
        Smacker_Close(handle);
    }
}

int Video::firstAudibleTrack() const {
    for (const TrackFacts& track : tracks) {
        if (track.details.bufferSize > 0) {
            return static_cast<int>(track.index);
        }
    }
    return -1;
}

bool ParseNumber(const std::string& text, unsigned long min, unsigned long max, unsigned long& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value >= min && value <= max;
}

bool ParseRange(const std::string& text, unsigned long& first, unsigned long& last) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!ParseNumber(text, 0, 0xFFFFFF, first)) {
            return false;
        }
        last = first;
        return true;
    }
    return ParseNumber(text.substr(0, dash), 0, 0xFFFFFF, first) &&
           ParseNumber(text.substr(dash + 1), 0, 0xFFFFFF, last) && first <= last;
}

bool WriteWav(const std::string& path, uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample,
              const std::vector<uint8_t>& pcm, std::string& error) {
    SDL_RWops* out = SDL_RWFromFile(path.c_str(), "wb");
    if (out == nullptr) {
        error = SDL_GetError();
        return false;
    }
    // A 16-bit stream cut inside a sample keeps whole samples only.
    const uint32_t frameBytes = channels * (bitsPerSample / 8);
    const uint32_t dataSize = static_cast<uint32_t>(pcm.size() - pcm.size() % frameBytes);
    bool ok = SDL_RWwrite(out, "RIFF", 1, 4) == 4;
    ok = ok && SDL_WriteLE32(out, 36 + dataSize) == 1;
    ok = ok && SDL_RWwrite(out, "WAVEfmt ", 1, 8) == 8;
    ok = ok && SDL_WriteLE32(out, 16) == 1;
    ok = ok && SDL_WriteLE16(out, 1) == 1;  // integer PCM
    ok = ok && SDL_WriteLE16(out, static_cast<Uint16>(channels)) == 1;
    ok = ok && SDL_WriteLE32(out, sampleRate) == 1;
    ok = ok && SDL_WriteLE32(out, sampleRate * frameBytes) == 1;
    ok = ok && SDL_WriteLE16(out, static_cast<Uint16>(frameBytes)) == 1;
    ok = ok && SDL_WriteLE16(out, static_cast<Uint16>(bitsPerSample)) == 1;
    ok = ok && SDL_RWwrite(out, "data", 1, 4) == 4;
    ok = ok && SDL_WriteLE32(out, dataSize) == 1;
    ok = ok && (dataSize == 0 || SDL_RWwrite(out, pcm.data(), 1, dataSize) == dataSize);
    if (!ok) {
        error = SDL_GetError();
    }
    if (SDL_RWclose(out) != 0 && ok) {
        error = SDL_GetError();
        ok = false;
    }
    return ok;
}

void Complain(const char* tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
}

}  // namespace reeltools
