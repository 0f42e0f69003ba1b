#pragma once

// The program's end on SIGHUP (its window closed, the connection dropped) or
// SIGTERM: a call under way is dropped and its port closed, the field being
// edited keeps what was typed as leaving it would, the order is saved with
// the same atomic writer as Exit, the terminal is given back where it is
// still there, and the process ends by the signal. A failed save leaves one
// line on standard error.
void saveOnEndingSignal(int sig);

// Makes SIGHUP and SIGTERM end the program through saveOnEndingSignal, run
// by the key and line waits (ending_signal.h). Once the order has been read.
void armEndingSave();
