/* SPDX-License-Identifier: Zlib */
/* What SDL's configuration header says on Windows with the MSVC runtime, as
   far as SDL's public headers read it. */
#ifndef REELKIT_STANDIN_SDL_CONFIG_H
#define REELKIT_STANDIN_SDL_CONFIG_H
#include "SDL_platform.h"
#define HAVE_LIBC 1
#define HAVE_STDARG_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDIO_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_WCHAR_H 1
#define HAVE_CTYPE_H 1
#define HAVE_MATH_H 1
#define HAVE_FLOAT_H 1
#define HAVE_LIMITS_H 1
#define HAVE_MALLOC 1
#endif
