// SPDX-License-Identifier: Zlib
// getpid, setenv, popen and pclose under their POSIX names, on Windows too,
// where the CRT has them under its own.
#ifndef REELKIT_TESTS_POSIX_NAMES_H
#define REELKIT_TESTS_POSIX_NAMES_H

#if defined(_WIN32)
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#define getpid _getpid
#define popen _popen
#define pclose _pclose
// The CRT's setenv always overwrites.
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
#else
#include <unistd.h>
#endif

#endif
