#pragma once
#include <cstdint>
#include <string>

// The line that Abort in the critical error dialog leaves on the normal
// screen: what failed, on which file, and that the order was not saved.

// What the program is doing to a file ("writing neb20.cnf"), set around the
// file work of start-up and Exit; nullptr when none.
void setFileActivity(const char* activity);

// The critical error dialog, noting the error it shows for the line.
std::uint16_t notingCriticalErrorDialog(std::uint16_t errorCode, std::uint16_t isCharDevice, std::uint16_t canIgnore,
                                        std::uint16_t canRetry, std::uint16_t canFail, std::uint16_t isWrite,
                                        std::uint16_t drive, std::uint16_t isDisk);

// The same noting for a program on its way out, which asks nobody: the
// error fails the call.
std::uint16_t notingCriticalErrorFail(std::uint16_t errorCode, std::uint16_t isCharDevice, std::uint16_t canIgnore,
                                      std::uint16_t canRetry, std::uint16_t canFail, std::uint16_t isWrite,
                                      std::uint16_t drive, std::uint16_t isDisk);
// "neb: writing neb20.cnf failed (Device Write Fault); the order was not saved."
std::string abortReportLine();
void resetAbortReport();
