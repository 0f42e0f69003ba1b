#pragma once
#include <initializer_list>

// The one shared message array: 9 lines of at most 76 characters.
inline constexpr int kAlertLineCount = 9;
inline constexpr int kAlertLineLength = 76;
using AlertLines = char[kAlertLineCount][kAlertLineLength + 1];
extern AlertLines alertLines;

// Copies text into alertLines line (0-based), cut to 76 characters.
void setAlertLine(int index, const char* text);

// Shows lines 1..n of lines centred, sounds the bell, waits for any key
// (consumed; it becomes lastKey()) and restores the screen.
void alertBox(const AlertLines& lines, int n);

// Convenience: fills alertLines from the first line on and shows them.
void showAlert(std::initializer_list<const char*> lines);
