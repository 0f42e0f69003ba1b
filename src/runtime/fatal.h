#pragma once
#include <cstdint>

// The one route of unrecoverable errors. Codes 1-34 are the system's (DOS)
// error codes of a failed file or memory call; 256 and up are internal.
inline constexpr std::uint16_t kErrorNoMemory = 273;     // no memory for a block
inline constexpr std::uint16_t kErrorTextTooLong = 303;  // a joined text over 255

using FatalHandler = void (*)(std::uint16_t code);

// Installs the handler that every unrecoverable error ends in.
void installFatalErrorHandler(FatalHandler handler);

// Raises an unrecoverable error. The installed handler runs at most once per
// run and then the process ends; a second error raised while it runs is
// ignored and the raising operation carries on.
void raiseFatalError(std::uint16_t code);

// For tests: forget that the handler ran.
void resetFatalErrorState();
