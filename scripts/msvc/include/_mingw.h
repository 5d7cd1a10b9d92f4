/* SPDX-License-Identifier: Zlib */
/* Stands in for the Windows CRT's headers: mingw-w64's, made fit for MSVC
   mode. Its attributes come after the declarator, where MSVC's __declspec
   may not stand (clang takes GCC's there), and it defines __attribute__ away, which clang's own
   intrinsic headers need. */
#include_next <_mingw.h>
#undef __MINGW_ATTRIB_NORETURN
#define __MINGW_ATTRIB_NORETURN __attribute__((__noreturn__))
#undef __MINGW_ATTRIB_DEPRECATED
#define __MINGW_ATTRIB_DEPRECATED __attribute__((__deprecated__))
#undef __MINGW_NOTHROW
#define __MINGW_NOTHROW __attribute__((__nothrow__))
#undef __attribute__
