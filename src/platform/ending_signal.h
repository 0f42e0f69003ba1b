#pragma once

// Ending the program on SIGHUP (its terminal gone) or SIGTERM through a route
// of its own that saves the order first. The route runs in the program's
// normal flow, not in the signal handler: once it is set, the handler only
// notes the signal and wakes the waits (signal_wake.h), and the key, line and
// clock waits run the route when they see it. Until a route is set, these
// signals end the process at once.

using EndingRoute = void (*)(int sig);

// Sets the route (never returns when run), or none.
void setEndingRoute(EndingRoute route);

// For the signal handler: notes sig and wakes the waits. False when no route
// is set, and the process is to end at once. Async-signal-safe.
bool noteEndingSignal(int sig);

// The signal noted, or 0.
int endingSignal();

// True once the route has begun: a wait then ends at once without a key or a
// byte, since the program is on its way out and nobody answers.
bool endingUnderway();

// Runs the route when a signal has been noted and the route has not begun.
// For the waits (never a signal handler): call before waiting and on waking.
void serviceEndingSignal();

// Ends the process by sig as its default action would, so that whoever
// waits for it sees it killed by sig.
[[noreturn]] void endBySignal(int sig);

// For tests: no route, nothing noted.
void resetEndingSignal();
