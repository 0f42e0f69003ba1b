#pragma once
#include <string_view>

#include "platform/terminal/key_code.h"

// Keys that type a few characters at once: a character that code page 437
// lacks, typed as the characters nearest to it (€ as EUR). A text has one key
// for its whole run, between key::FirstText and key::LastText, so that a field
// takes it whole or not at all.

// The key of text (two or more CP437 codes); the same text gives the same
// key. NoCharacter once every key of the range is given.
KeyCode textKey(std::string_view text);
// What a text key types; empty for every other key.
std::string_view keyText(KeyCode k);
