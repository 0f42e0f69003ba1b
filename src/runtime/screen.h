#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/cell.h"
#include "platform/terminal/key_code.h"
#include "platform/wait_wake.h"

// The 80x25 text screen: a buffer of CP437 characters and attributes that the
// program draws into, shown on the terminal whenever the program waits for a
// key (or calls refreshScreen). Rows 0-24, columns 0-79; rectangles are top,
// left, bottom, right, all inclusive.

inline constexpr std::uint8_t kNormalAttr = 0x07;    // light grey on black
inline constexpr std::uint8_t kEnhancedAttr = 0x70;  // black on light grey

// Puts the screen to its start state: blanks, standard 07h and enhanced 70h,
// cursor at 0,0 and visible, no saved regions, last key 0.
void resetScreen();

void setCursor(int row, int col);
int cursorRow();
int cursorCol();
void showCursor();
void hideCursor();
bool cursorVisible();

// The two colours of the screen. Text is written in the standard colour; edit
// fields and highlights use the enhanced one.
std::uint8_t standardAttr();
std::uint8_t enhancedAttr();
void setColors(std::uint8_t standard, std::uint8_t enhanced);
void swapAttributes();

// Writes CP437 text at the cursor in the standard colour and leaves the cursor
// after it. CR goes to column 0, LF one row down, 7 sounds the bell and moves
// nothing; every other byte is a character (9 is the ring glyph, not a tab).
// Past column 79 the text goes on at the start of the next row; past row 24
// the screen scrolls up.
void writeText(std::string_view text);
// Writes text at the cursor cut and blank-padded to width, in the standard
// colour, without CR/LF/bell handling; the cursor ends after the field.
void writePadded(std::string_view text, int width);
// Puts one character cell without moving the cursor.
void putCell(int row, int col, std::uint8_t ch, std::uint8_t attr);
Cell cellAt(int row, int col);
// The characters of a row segment, for tests and checks.
std::string rowText(int row, int col = 0, int length = kScreenCols);

void clearRegion(int top, int left, int bottom, int right);
// Frame of ╔╗╚╝═║ (double) or ┌┐└┘─│; the inside is untouched. top == bottom
// draws a horizontal line, left == right a vertical one.
void drawBox(int top, int left, int bottom, int right, bool doubleLine);
// frame: top-left, top, top-right, right, bottom-right, bottom, bottom-left,
// left; the inside gets the fill character.
void drawFramedBox(int top, int left, int bottom, int right, std::string_view frame, std::uint8_t fill);
// Moves the rectangle's rows by lines, the rows that come in blank in the
// standard colour.
void scrollRegionUp(int top, int left, int bottom, int right, int lines = 1);
void scrollRegionDown(int top, int left, int bottom, int right, int lines = 1);

// A stack of saved rectangles, restored last in, first out.
void pushRegion(int top, int left, int bottom, int right);
void popRegion();
int regionDepth();
// A saved rectangle by handle; restoreArea puts it back and frees it.
int saveArea(int top, int left, int bottom, int right);
void restoreArea(int handle);
int savedAreaCount();

void bell();

// Sends the buffer to the terminal (only what changed).
void refreshScreen();
const ScreenImage& screenImage();

// Keys. waitKey shows the screen, waits for a keystroke, records it as the
// last key and returns it.
KeyCode waitKey();
KeyCode lastKey();
void setLastKey(KeyCode k);
bool keyWaiting();
// What ends a wait on the line when a key comes (Terminal::keyWake).
WaitWake keyWake();
// Waits up to timeoutMs for a key; 0 when none came. Records it as the last key.
KeyCode waitKeyFor(int timeoutMs);
