#pragma once

// A transmission that the program's end cuts short (its window closed, a
// request to stop): the call is dropped at once and the order keeps what the
// call got as far as it went.

// Advances transmitSeq by one; past 99 it becomes 0.
void advanceTransmitSeq();

// From the end of a call's synchronisation to the advance of its transmitSeq,
// records with that number may have reached the host; the transmission marks
// the span.
void setSequenceOwed(bool owed);

// Drops the line (no modem dialogue: DTR off where there is one) and closes
// the port, its lock files with it; transmitSeq advances when the call had got
// past its synchronisation, as the end of the transmission would have done.
// ackNumber holds whatever acknowledgement came. Nothing when no port is open.
void endInterruptedCall();
