#pragma once
#include <string_view>

struct termios;

// Giving the user's terminal back on every way out of the program: normal
// exit (atexit), the fatal error handler, and the signals that end or stop a
// process. Only prepared bytes and saved modes are used, so this is safe in a
// signal handler.

// Puts the terminal back: normal attributes, cursor visible, keypad and
// alternate screen left, the modes it had before. Does nothing the second
// time, or when no terminal was taken over.
void restoreTerminal();

// Called by the terminal backend once it has taken the terminal over: fd is
// the terminal, saved and raw its modes before and after, leave and enter the
// bytes that leave and re-enter full-screen mode (at most 480 bytes each).
void armTerminalRestore(int fd, const termios& saved, const termios& raw, std::string_view leave,
                        std::string_view enter);
// Replaces the leave bytes (the terminal's size changed).
void updateLeaveBytes(std::string_view leave);

// SIGTERM, SIGHUP, SIGINT and SIGQUIT restore and then end the process by the
// same signal (SIGTERM and SIGHUP go to the program's ending route instead
// once it has set one, see ending_signal.h); SIGTSTP restores, stops, and on continuing takes the terminal
// again and asks for a full redraw; crash signals restore where nobody else
// handles them; and an atexit hook restores. Installed once.
void installTerminalRestoreHandlers();

// Adds a clean-up run when a signal ends the process, before the terminal is put
// back (up to four; the same one once). It runs in a signal handler: it may only
// call async-signal-safe functions.
void atEndingSignal(void (*cleanup)());

// The program is ending after Exit: SIGINT and SIGQUIT (Ctrl-C and Ctrl-\,
// which only kill can send while the terminal is raw) are ignored from now on,
// so that they cannot end it half-way through the save.
void ignoreInterruptSignals();

// SIGWINCH (and a resume after a stop) ask for a full redraw and wake the
// wait under way (signal_wake.h); the backend takes the request when it next
// draws or reads.
void installResizeHandler();
bool takeRedrawRequest();
