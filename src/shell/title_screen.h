#pragma once
#include <array>
#include <string>

// The 17 banner lines of the title screen, 79 CP437 characters each: a blank,
// then the block frame with its lettering in columns 1 to 78.
const std::array<std::string, 17>& titleBannerLines();

// The title line of row 23: the title centred in 80 columns.
std::string titleLine();

// Clears the screen and draws the banner on rows 4 to 20 and the title line on
// row 23.
void showTitleScreen();
