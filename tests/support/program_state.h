#pragma once

// The program's globals as a fresh start has them: the screen buffer, the
// form runtime, the fatal-error route, the ending signal, the com driver, the
// transmission's state, the abort report and the order (cleared). Every
// fixture that runs program code calls it before a test; the seams (terminal,
// clock, line, files) are the fixture's own to set.
void resetProgramState();
