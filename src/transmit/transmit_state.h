#pragma once
#include <cstdint>
#include <string_view>

#include "runtime/fixed_text.h"
#include "serial/comm_error.h"

// State shared by the steps of a transmission; it keeps its last contents
// between transmissions.
extern CommError lineStatus;       // result of the last recorded send or receive
extern FixedText<80> sendBuffer;   // the command or frame about to be sent
extern FixedText<80> replyBuffer;  // the line most recently received

// comSetTimeout, remembering the ticks for receiveReply.
void setLineTimeout(std::uint16_t ticks);
std::uint16_t lineTimeout();

// comReceiveLine into replyBuffer under the time-out set with setLineTimeout,
// its result recorded in lineStatus and returned. While the watch for Esc is
// on (call_keys.h) an Esc already pressed ends it before it reads, and one
// pressed during the wait ends the wait (callWaitHook), both with Time Out and
// callCancelled() true; the reply holds what had arrived.
CommError receiveReply(std::uint16_t maxLength);

// True when replyBuffer begins with text; an empty reply matches nothing.
bool replyBeginsWith(std::string_view text);

// For tests: status 0, both buffers empty.
void resetTransmitState();
