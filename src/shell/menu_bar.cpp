/*
 * Draws a one-row bar of eight items and moves a highlight over it until Enter. Every other key
 * goes through menuKeyTarget, which only works out the next item; runMenuBar then redraws and
 * stores it in the caller's variable. The labels must already be on screen, because runMenuBar
 * paints just the items the highlight enters or leaves.
 */
#include "shell/menu_bar.h"

#include <cctype>
#include <cstring>

#include "runtime/screen.h"

std::int16_t menuChoice = 1;

namespace {

constexpr std::array<MenuPrompt, kMenuItems> kPrompts{{
    {1, 1, 2, "Info", "Program Information"},
    {2, 1, 9, "Setup", "Program Configuration Settings"},
    {3, 1, 17, "Sold To", "Enter Buyer's Name and Address"},
    {4, 1, 27, "Ship To", "Enter Ship To Name and Address"},
    {5, 1, 37, "Spec Instr", "Select Carrier and Method of Payment"},
    {6, 1, 50, "Selections", "Enter Items to be Ordered"},
    {7, 1, 63, "Transmit", "Transmit Order to NEB"},
    {8, 1, 74, "Exit", "Exit Program and Return to DOS"},
}};

// Items count from 1 and the index is not checked, so n must be 1 to 8.
const MenuPrompt& prompt(std::int16_t n) { return kPrompts[static_cast<std::size_t>(n - 1)]; }

void drawLabel(std::int16_t n, bool highlighted) {
  const MenuPrompt& p = prompt(n);
  if (highlighted) swapAttributes();
  setCursor(p.row, p.col);
  writeText(p.label);
  if (highlighted) swapAttributes();
}

void showMessage(std::int16_t n) {
  // The whole row is cleared, or a shorter message would leave the tail of a longer one.
  clearRegion(kMessageRow, 0, kMessageRow, kScreenCols - 1);
  setCursor(kMessageRow, 0);
  writeText(prompt(n).message);
}

char firstLetter(const char* label) {
  while (*label == ' ') ++label;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(*label)));
}

}  // namespace

const std::array<MenuPrompt, kMenuItems>& menuPrompts() { return kPrompts; }

void drawMenuLabels() {
  for (const auto& p : kPrompts) drawLabel(p.number, false);
}

std::int16_t menuKeyTarget(std::int16_t current, KeyCode k) {
  switch (k) {
    case key::Right:
    case key::Down: return static_cast<std::int16_t>(current == kMenuItems ? 1 : current + 1);
    case key::Left:
    case key::Up: return static_cast<std::int16_t>(current == 1 ? kMenuItems : current - 1);
    case key::Home:
    case key::Esc: return 1;
    case key::End: return kMenuItems;
    default: break;
  }
  // Larger codes must not reach the cast, which would fold 339 onto 83, the letter S.
  if (k < 255 && k != key::Enter) {
    char typed = static_cast<char>(std::toupper(static_cast<unsigned char>(k)));
    // The first match in table order wins, so S gives 2 from every item.
    for (const auto& p : kPrompts)
      if (firstLetter(p.label) == typed) return p.number;
  }
  return current;
}

void runMenuBar(std::int16_t& choice) {
  // Any other value would make prompt() index outside the table.
  if (choice < 1 || choice > kMenuItems) choice = 1;
  drawLabel(choice, true);
  showMessage(choice);
  for (;;) {
    KeyCode k = waitKey();
    if (k == key::Enter) return;
    std::int16_t next = menuKeyTarget(choice, k);
    if (next == choice) continue;
    drawLabel(choice, false);
    choice = next;
    drawLabel(choice, true);
    showMessage(choice);
  }
}
