/* SPDX-License-Identifier: Zlib */
/* POSIX, not in the Windows SDK (mingw-w64 has it). */
#error "<sys/time.h> is POSIX: a Windows build has none"
