#pragma once
#include <chrono>
#include <functional>

// Waiting on a line and on what else may need the program at the same time,
// so that a wait sleeps until one of them comes instead of waking now and
// then to look.

// What ends a wait besides the line: input on a descriptor (the keyboard's),
// a time (a key that falls due, the end of an Esc delay), and always a signal
// that the program handles (signal_wake.h).
struct WaitWake {
  int fd = -1;          // readable (or hung up): the wait ends; -1 none
  int withinMs = -1;    // the wait ends after this long at the latest; -1 no limit
  bool signals = true;  // a signal ends the wait; false for a wait whose
                        // caller would not look at why (it would take the
                        // signal's wake from the wait that would)
};

// Who waits on the line besides the line's reader: wake is asked before each
// wait what else ends it; awake runs when a wait ended so (or for a signal)
// and returns true to give the wait up. Empty functions: nothing else ends a
// wait but a signal, and nothing gives one up.
struct WaitHook {
  std::function<WaitWake()> wake;
  std::function<bool()> awake;
};

// A read's answer when its wait ended for the wake rather than the line.
inline constexpr int kWoken = -2;

enum class PollResult {
  Ready,     // fd has an event (or an error, which the next call on it reports)
  TimedOut,  // the deadline passed
  Woken,     // the wake came first
  GaveUp,    // the hook gave the wait up (pollWatched only)
};

// One wait in poll for events on fd (-1: none, only the wake and the
// deadline), until the deadline or the wake. A deadline that has passed
// looks without waiting, and then a signal does not count. EINTR counts as
// the wake only when wake.signals.
PollResult pollWithWake(int fd, short events, std::chrono::steady_clock::time_point deadline, const WaitWake& wake);

// Waits for events on fd until the deadline, with the hook: each wake runs
// hook.awake, and the wait goes on unless that gives it up.
PollResult pollWatched(int fd, short events, std::chrono::steady_clock::time_point deadline, const WaitHook& hook);
