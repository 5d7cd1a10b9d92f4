// SPDX-License-Identifier: Zlib
#include "endless_rwops.h"

#include <utility>

namespace reelkit::testkit {

namespace {

// Serves a stream of a declared length whose bytes are worked out during each read instead of
// being stored. OpenEndlessRWops hangs an Endless on the SDL_RWops it allocates, and the callbacks
// reach it through State and share its position. Seeking clamps position to size, so a read can
// subtract the two without wrapping. Closing frees both the state and the SDL_RWops.
struct Endless {
    uint8_t fill;
    uint64_t size;
    uint64_t position;
    std::vector<uint8_t> prefix;
};

Endless* State(SDL_RWops* ops) { return static_cast<Endless*>(ops->hidden.unknown.data1); }

Sint64 EndlessSize(SDL_RWops* ops) { return static_cast<Sint64>(State(ops)->size); }

Sint64 EndlessSeek(SDL_RWops* ops, Sint64 offset, int whence)
{
    Endless* s = State(ops);
    Sint64 base = whence == RW_SEEK_SET   ? 0
                  : whence == RW_SEEK_CUR ? static_cast<Sint64>(s->position)
                                          : static_cast<Sint64>(s->size);
    Sint64 target = base + offset;
    if (target < 0) {
        return -1;
    }
    s->position = static_cast<uint64_t>(target) > s->size ? s->size : static_cast<uint64_t>(target);
    return static_cast<Sint64>(s->position);
}

size_t EndlessRead(SDL_RWops* ops, void* ptr, size_t size, size_t count)
{
    Endless* s = State(ops);
    if (size == 0) {
        return 0;
    }
    // Only whole items are served: with 10 bytes left and items of 4, at most two are read and the
    // last 2 bytes stay unread.
    uint64_t available = (s->size - s->position) / size;
    size_t n = count < available ? count : static_cast<size_t>(available);
    uint8_t* out = static_cast<uint8_t*>(ptr);
    for (size_t i = 0; i < n * size; i++, s->position++) {
        out[i] = s->position < s->prefix.size() ? s->prefix[s->position] : s->fill;
    }
    return n;
}

size_t EndlessWrite(SDL_RWops*, const void*, size_t, size_t) { return 0; }

int EndlessClose(SDL_RWops* ops)
{
    // The state has to go first, because it is reached through ops.
    delete State(ops);
    SDL_FreeRW(ops);
    return 0;
}

}  // namespace

SDL_RWops* OpenEndlessRWops(uint8_t fill, uint64_t size, std::vector<uint8_t> prefix)
{
    SDL_RWops* ops = SDL_AllocRW();
    ops->type = SDL_RWOPS_UNKNOWN;
    ops->size = EndlessSize;
    ops->seek = EndlessSeek;
    ops->read = EndlessRead;
    ops->write = EndlessWrite;
    ops->close = EndlessClose;
    ops->hidden.unknown.data1 = new Endless{fill, size, 0, std::move(prefix)};
    return ops;
}

}  // namespace reelkit::testkit
