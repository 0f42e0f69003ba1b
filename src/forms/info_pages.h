#pragma once
#include "platform/terminal/key_code.h"

// Shows the ten information pages below the menu bar until Esc, or until the
// keys step before page 1 or past page 10; rows 2-24 are restored afterwards.
void runInfoPages();

// The page to show after key (not Esc) on page: Up or PgUp one back; Down,
// PgDn or Enter one on; any other key the same page.
int nextInfoPage(int page, KeyCode key);
