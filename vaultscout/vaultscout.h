// SPDX-License-Identifier: Zlib
// The data-archive locator: its three modes and the helper they share.
#ifndef VAULTSCOUT_VAULTSCOUT_H
#define VAULTSCOUT_VAULTSCOUT_H

// Asks the desktop's file dialog through the portal; prints the chosen
// local path. Returns 0 located, 1 cancelled, 2 failure.
int run_portal_chooser(void);

// Shows the BMP at picture_path in a window titled title. mode 0 accepts a
// dropped "UMBRDAT.MPQ" and prints its path; mode 1 waits for the user to
// acknowledge (0) or dismiss (1) the picture. 2 on failure.
int run_image_window(const char* picture_path, int mode, const char* title);

// The question the drop window and the portal's dialog both ask, as their
// title.
inline constexpr char archive_question[] = "Select UMBRDAT.MPQ from your own copy of Umbrak";

// Value 0..15 of a character already known to be a hexadecimal digit.
int hex_digit_value(char c);

#endif
