#include "transmit/transmit_state.h"

CommError lineStatus = comm::NoError;
FixedText<80> sendBuffer;
FixedText<80> replyBuffer;

bool replyBeginsWith(std::string_view text) {
  std::string_view reply = replyBuffer.view();
  return !reply.empty() && !text.empty() && reply.starts_with(text);
}

void resetTransmitState() {
  lineStatus = comm::NoError;
  sendBuffer.clear();
  replyBuffer.clear();
}
