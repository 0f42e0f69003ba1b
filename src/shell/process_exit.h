#pragma once

// Ends the process with a code (the Exit selection itself is
// exit_selection.h). Tests install a replacement that throws, so
// that a routine which ends the program can be run inside a test.
using ProcessExit = void (*)(int code);
void setProcessExit(ProcessExit replacement);

// Runs the replacement when one is installed; otherwise, and if it returns,
// the terminal is given back and the process ends.
[[noreturn]] void exitProcess(int code);
// The same for a program that a signal ends: the replacement gets 128 + sig;
// otherwise the terminal is given back and the process ends by sig.
[[noreturn]] void endProcessBySignal(int sig);

// What gives the terminal back before the process ends (installed by the
// program entry; nothing in tests). With keepText the screen's text is left
// readable on the normal terminal after full-screen mode ends.
using TerminalRelease = void (*)(bool keepText);
void setTerminalRelease(TerminalRelease release);
void releaseTerminal(bool keepText = false);
