#pragma once

// The menu bar's Transmit: confirmation, completeness check, then the eight
// steps in the progress box, the result alert and the next transmitSeq.
void runTransmit();
