/* SPDX-License-Identifier: Zlib */
#ifndef REELKIT_VERSION_H
#define REELKIT_VERSION_H

/*
 * The version of the headers a program was compiled against, and the
 * version of the library it runs with (ReelkitPlayback_GetVersion). Within one major
 * version the library takes what an older minor version's caller gives it:
 * structures carry their size, and a caller compiled against 1.0 keeps
 * working with every 1.x.
 */

#include <reelkit/export.h>

#define REELKIT_VERSION_MAJOR 1
#define REELKIT_VERSION_MINOR 0
#define REELKIT_VERSION_PATCH 0

/* One number for a version, 1.2.3 giving 1002003: versions compare as numbers. */
#define REELKIT_VERSIONNUM(major, minor, patch) ((major)*1000000 + (minor)*1000 + (patch))
/* The headers' version as one number. */
#define REELKIT_COMPILEDVERSION REELKIT_VERSIONNUM(REELKIT_VERSION_MAJOR, REELKIT_VERSION_MINOR, REELKIT_VERSION_PATCH)
/* True when the headers are at least this version. */
#define REELKIT_VERSION_ATLEAST(major, minor, patch) \
    (REELKIT_COMPILEDVERSION >= REELKIT_VERSIONNUM(major, minor, patch))

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library running, as REELKIT_VERSIONNUM gives it (which
   may be newer than REELKIT_COMPILEDVERSION). Any thread, at any time. */
REELKIT_API int ReelkitPlayback_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
