#pragma once
#include <cstdint>
#include <string_view>

// The Hayes modem dialogue of a transmission, on the open port. Failures are
// shown in an alert before the operation returns false.

// Whole timer ticks in a number of seconds (18.2 a second, fraction dropped).
std::uint16_t secondsToTicks(std::uint16_t seconds);

// Waits the seconds, or until a key is pressed (that key is read and thrown
// away). True when a key ended the wait.
bool pauseForKey(int seconds);
// Returns once the seconds have passed without a keystroke.
void waitQuiet(int seconds);
// Reads and throws away what the port has already received.
void drainInput();

bool programModem();
void dialHost();
bool awaitAnswer();
void hangUp();

// The seller's telephone number that dialHost dials.
std::string_view hostTelephoneNumber();
