#pragma once

// A self-pipe that the program's signal handlers write to, so that a wait in
// poll ends for a signal also when the signal came just before the wait
// began (poll's EINTR alone misses those). A handler sets its own flag first
// and then calls wakeFromSignal; a wait polls signalWakeFd beside what it
// waits for and, when that is readable, calls drainSignalWake before it looks
// at the flags.

// Makes the pipe, once; call before installing a handler that wakes.
void openSignalWake();
// The pipe's read end, or -1 before openSignalWake.
int signalWakeFd();
// Async-signal-safe: makes signalWakeFd readable.
void wakeFromSignal();
// Empties the pipe.
void drainSignalWake();
