// SPDX-License-Identifier: Zlib
#ifndef REELKIT_EXPORT_H
#define REELKIT_EXPORT_H

// The shared library is built with hidden visibility; only what carries this
// mark is part of its ABI. A static build (REELKIT_STATIC, which the build
// passes on to every user of the archive) exports nothing of its own, so an
// archive linked into someone's shared library does not widen that
// library's ABI.
#if defined(REELKIT_STATIC)
#define REELKIT_API
#else
#define REELKIT_API __attribute__((visibility("default")))
#endif

#endif
