#include "transmit/transmit_state.h"

#include "serial/com_driver.h"
#include "transmit/call_keys.h"

CommError lineStatus = comm::NoError;
FixedText<80> sendBuffer;
FixedText<80> replyBuffer;

namespace {

std::uint16_t timeoutTicks = 0;

}  // namespace

void setLineTimeout(std::uint16_t ticks) {
  timeoutTicks = ticks;
  comSetTimeout(ticks);
}

std::uint16_t lineTimeout() { return timeoutTicks; }

CommError receiveReply(std::uint16_t maxLength) {
  if (maxLength > 80) maxLength = 80;
  // Esc pressed before the receive cancels without reading; during it, the
  // driver's wait hook (callWaitHook) ends the receive.
  if (watchingForCancel() && maxLength > 0 && cancelKeyPressed()) {
    replyBuffer.clear();
    lineStatus = comm::TimeOut;
  } else {
    lineStatus = comReceiveLine(replyBuffer.data, maxLength);
  }
  return lineStatus;
}

bool replyBeginsWith(std::string_view text) {
  std::string_view reply = replyBuffer.view();
  return !reply.empty() && !text.empty() && reply.starts_with(text);
}

void resetTransmitState() {
  lineStatus = comm::NoError;
  sendBuffer.clear();
  replyBuffer.clear();
  timeoutTicks = 0;
  watchForCancel(false);
}
