#pragma once
// A terminal line's settings for the host's lines: raw 8N1, the modem lines
// ignored, not hung up on close, reads that return each byte as it comes.

#include <termios.h>

namespace nebhost {

void makeRaw(termios& t);

}  // namespace nebhost
