// SPDX-License-Identifier: Zlib
#include <cstdio>
#include <cstring>

#include "vaultscout.h"

namespace {

// Picks one mode by the first argument and returns its result as the exit status; a wrong word or
// number of arguments prints the usage to standard error and returns 2.
const char usage_text[] = "usage: vaultscout --portal | --drop IMAGE.bmp | --info IMAGE.bmp\n";

const char info_title[] = "Gloamwalk - First-time setup";

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--portal") == 0) return run_portal_chooser();
    if (argc == 3 && strcmp(argv[1], "--drop") == 0) return run_image_window(argv[2], 0, archive_question);
    if (argc == 3 && strcmp(argv[1], "--info") == 0) return run_image_window(argv[2], 1, info_title);
    fputs(usage_text, stderr);
    return 2;
}
