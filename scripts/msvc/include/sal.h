/* SPDX-License-Identifier: Zlib */
/* The SAL annotations SDL's headers use under MSVC, over mingw-w64's sal.h. */
#include_next <sal.h>
#ifndef _Scanf_format_string_impl_
#define _Scanf_format_string_impl_
#endif
/* SAL's __in and __out are names of arguments in the standard library. */
#undef __in
#undef __out
