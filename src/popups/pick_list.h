#pragma once
#include <cstdint>

#include "popups/string_list.h"

// The scrolling selection window over a StringList, inside the rectangle
// given (inclusive). choice is in and out: the picked item, or 0 after Esc.
// resume 0 starts on item 1 and ignores other keys; resume 1 starts on
// choice and ends on any other key with choice unchanged. lastKey() is the
// key that ended it.
void pickList(const StringList* list, int top, int left, int bottom, int right, std::int16_t& choice, int resume);

// The item shown in the window's top row (one for the whole program).
int pickListFirstVisible();
void setPickListFirstVisible(int n);
