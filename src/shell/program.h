#pragma once

// The program entry: wires the real terminal, runs the start-up sequence and
// the menu loop. Returns only when no terminal can be had; otherwise the
// process ends through Exit or the fatal error handler.
int runProgram();

// The start-up steps after the terminal is there: runtime modes, the two error
// handlers, the cursor hidden, the order file and the catalogue read, the
// title screen and the menu labels, menuChoice 1.
void startProgram();

// Runs the menu bar and the chosen selection, for the rest of the process.
[[noreturn]] void runMenuLoop();
