// SPDX-License-Identifier: Zlib
/* Makes the process believe that libdbus is not installed. On this
 * platform SDL2 already pulls libdbus into every process through the sound
 * server's client library, so the file cannot really be taken away; failing
 * the locator's own dlopen is what an absent library looks like to it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen(const char* file, int mode)
{
    static void* (*next_dlopen)(const char*, int);
    if (file != NULL && strcmp(file, "libdbus-1.so.3") == 0) return NULL;
    if (next_dlopen == NULL) next_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    return next_dlopen(file, mode);
}
