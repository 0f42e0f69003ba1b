#pragma once
#include <string_view>

#include "runtime/fixed_text.h"
#include "serial/comm_error.h"

// State shared by the steps of a transmission; it keeps its last contents
// between transmissions.
extern CommError lineStatus;        // result of the last recorded send or receive
extern FixedText<80> sendBuffer;    // the command or frame about to be sent
extern FixedText<80> replyBuffer;   // the line most recently received

// True when replyBuffer begins with text; an empty reply matches nothing.
bool replyBeginsWith(std::string_view text);

// For tests: status 0, both buffers empty.
void resetTransmitState();
