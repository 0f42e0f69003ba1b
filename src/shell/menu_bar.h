#pragma once
#include <array>
#include <cstdint>

#include "platform/terminal/key_code.h"

// One item of the menu bar on row 1.
struct MenuPrompt {
  std::int16_t number;
  int row;
  int col;
  const char* label;
  const char* message;
};

inline constexpr int kMenuItems = 8;
const std::array<MenuPrompt, kMenuItems>& menuPrompts();

// The row where the highlighted item's message is written.
inline constexpr int kMessageRow = 2;

// The highlighted item, 1..8; it lives for the whole run.
extern std::int16_t menuChoice;

// Draws the eight labels in the normal attribute.
void drawMenuLabels();

// Highlights item menuChoice, lets the user move the highlight and returns on
// Enter with menuChoice set to the highlighted item.
void runMenuBar(std::int16_t& choice);

// The item that a key moves the highlight to from item `current`; `current`
// itself when the key changes nothing. Enter is not handled here.
std::int16_t menuKeyTarget(std::int16_t current, KeyCode key);
