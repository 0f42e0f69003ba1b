#pragma once
#include <cstdint>
#include <string_view>

// The Hayes modem dialogue of a transmission, on the open port. Failures are
// shown in an alert before the operation returns false.

// Whole timer ticks in a number of seconds (18.2 a second, fraction dropped).
std::uint16_t secondsToTicks(std::uint16_t seconds);

// Waits until the time of day has advanced by the whole seconds (between n-1
// and n seconds), never longer than n seconds, or until a key is pressed (that
// key is read and thrown away). True when a key ended the wait.
bool pauseForKey(int seconds);
// Returns once the seconds have passed without a keystroke (or after Esc that
// cancels the call).
void waitQuiet(int seconds);
// Reads and throws away what the port has received and what is still
// arriving, until the line has been quiet for three character times at its
// rate; the time-out and lineStatus are left as they were.
void drainInput();

bool programModem();
void dialHost();
bool awaitAnswer();
void hangUp();
// Ends a dial that was cancelled before the answer was judged: sends a
// character, which stops a dialling Hayes modem, and hangs up (as hangUp) a
// call that connected in the meantime. True when it hung up.
bool abortDial();

// The seller's telephone number that dialHost dials.
std::string_view hostTelephoneNumber();
