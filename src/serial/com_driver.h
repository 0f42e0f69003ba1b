#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wait_wake.h"
#include "serial/comm_error.h"

// The serial port driver: one port open at a time, over the SerialDevice seam.
// COMn is the device path in the environment variable NEB_COMn (default
// /dev/ttyS0 to /dev/ttyS3).
CommError comOpen(int port, int baud, int parity, int dataBits, int stopBits);
// After a comOpen whose device would not open (result 10 for a port number
// in 1..4): the device path and why, "/dev/ttyS0: no such device", at most
// width characters (a long path loses its front). Empty after any other open.
std::string comOpenFailure(std::size_t width);
CommError comClose();
// Every send is bounded: twice the time its bytes take at the line rate,
// plus 3 seconds. A line that does not take them by then gives 8 (Time Out).
CommError comSendString(const char* text);
// buffer must hold maxLength + 1 bytes.
CommError comReceiveLine(char* buffer, std::uint16_t maxLength);
CommError comDataWaiting();
CommError comSetTimeout(std::uint16_t ticks);
// How long one character takes on the open line at its rate (start, data,
// parity and stop bits), in milliseconds rounded up; 0 with no port open.
int comCharacterMs();
CommError comRequireStatus(std::uint16_t statusLines);
std::uint16_t comChecksum(const char* text);
// What the waits of the driver watch besides the line (platform/wait_wake.h).
// A receive waits for a byte, hook.wake, or a signal, all at once: when one
// of the last two comes first, hook.awake runs; if it returns true the
// receive ends at once with 8 (Time Out), else the wait goes on to its
// time-out. comOpen hands the hook to the device, whose open gives up (10)
// when awake returns true. The transmission shows the screen again there
// (a resized terminal) and looks at the keyboard while Esc can cancel the
// call. An empty hook: the line and its time-out alone.
void comSetWaitHook(WaitHook hook);

// For tests: whether the driver holds the timer, from the first successful
// open to the close.
bool comTimerHookInstalled();
// For tests: the driver back to its start state (closed, time-out 0, no wait hook).
void resetComDriver();
