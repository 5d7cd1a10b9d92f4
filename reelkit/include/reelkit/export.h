// SPDX-License-Identifier: Zlib
#ifndef REELKIT_EXPORT_H
#define REELKIT_EXPORT_H

// Only what carries this mark is part of the shared library's ABI: the
// library is built with hidden visibility, and a Windows DLL exports nothing
// unmarked. On Windows the DLL's users must import, data above all (the
// registry `classInstances` is reached through the import table), so the
// mark differs between building the DLL (REELKIT_BUILDING, which the build
// defines for the DLL alone) and using it. A static build (REELKIT_STATIC,
// which the build passes on to every user of the archive) exports nothing of
// its own, so an archive linked into someone's shared library does not widen
// that library's ABI.
#if defined(REELKIT_STATIC)
#define REELKIT_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#if defined(REELKIT_BUILDING)
#define REELKIT_API __declspec(dllexport)
#else
#define REELKIT_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define REELKIT_API __attribute__((visibility("default")))
#else
#define REELKIT_API
#endif

#endif
