#pragma once
#include <cstdint>
#include <string>

// The message shown for a fatal error code.
std::string fatalErrorText(std::uint16_t code);

// The last resort: clears the screen, shows "Fatal runtime error: " and the
// code's message, releases the serial port and reports how that went. The
// process ends when it returns.
void fatalErrorHandler(std::uint16_t code);

// What the program entry installs with the runtime: the handler, then the
// three lines left on the terminal after full-screen mode ends, exit code 3.
void fatalErrorExit(std::uint16_t code);
