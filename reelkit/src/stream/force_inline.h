// SPDX-License-Identifier: Zlib
#ifndef REELKIT_FORCE_INLINE_H
#define REELKIT_FORCE_INLINE_H

// For the few small functions of the hot loops that must be inlined in every
// build: at -O2, and with clang, the compilers' own estimates leave some of
// them as calls, which halves decoding speed. Written before the declaration,
// in place of `inline`.
#if defined(_MSC_VER) && !defined(__clang__)
#define REELKIT_FORCE_INLINE __forceinline
#elif defined(__GNUC__) || defined(__clang__)
#define REELKIT_FORCE_INLINE __attribute__((always_inline)) inline
#else
#define REELKIT_FORCE_INLINE inline
#endif

// A branch the hot loops take nearly always, so that the compiler lays its
// code out in line and the rare case out of the way.
#if defined(__GNUC__) || defined(__clang__)
#define REELKIT_LIKELY(condition) __builtin_expect(!!(condition), 1)
#else
#define REELKIT_LIKELY(condition) (condition)
#endif

#endif
