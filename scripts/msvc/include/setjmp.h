/* SPDX-License-Identifier: Zlib */
/* The CRT's setjmp.h as clang's intrin.h declares it in MSVC mode (mingw-w64's
   differs). */
#ifndef REELKIT_STANDIN_SETJMP_H
#define REELKIT_STANDIN_SETJMP_H
typedef struct __declspec(align(16)) _SETJMP_FLOAT128 {
    unsigned __int64 Part[2];
} SETJMP_FLOAT128;
typedef SETJMP_FLOAT128 _JBTYPE;
typedef _JBTYPE jmp_buf[16];
#ifdef __cplusplus
extern "C" {
#endif
int __cdecl _setjmp(jmp_buf);
__declspec(noreturn) void __cdecl longjmp(jmp_buf, int);
#ifdef __cplusplus
}
#endif
#define setjmp _setjmp
#endif
