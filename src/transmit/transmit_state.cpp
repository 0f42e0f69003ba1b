#include "transmit/transmit_state.h"

#include <cstring>

#include "platform/clock.h"
#include "serial/com_driver.h"
#include "transmit/call_keys.h"

CommError lineStatus = comm::NoError;
FixedText<80> sendBuffer;
FixedText<80> replyBuffer;

namespace {

std::uint16_t timeoutTicks = 0;

// The line is read a tick at a time so that a key is seen within a tick; the
// bytes are taken as soon as they arrive. A line is put together from the
// parts that the short receives return, and the time-out counts from the
// last part, as the driver counts it from the last byte.
CommError receiveWatchingKeys(std::uint16_t maxLength) {
  Clock& clock = systemClock();
  const std::int64_t limitMs = ticksToMs(timeoutTicks);
  std::int64_t lastArrivalMs = clock.monotonicMs();
  std::size_t stored = 0;
  replyBuffer.data[0] = '\0';
  comSetTimeout(1);
  CommError result = comm::TimeOut;
  while (!cancelKeyPressed()) {
    char part[sizeof replyBuffer.data] = {};
    const CommError e = comReceiveLine(part, static_cast<std::uint16_t>(maxLength - stored));
    const std::size_t n = std::strlen(part);
    std::memcpy(replyBuffer.data + stored, part, n + 1);
    stored += n;
    if (e != comm::TimeOut || stored == maxLength) {
      result = e;
      break;
    }
    if (n > 0) lastArrivalMs = clock.monotonicMs();
    if (clock.monotonicMs() - lastArrivalMs >= limitMs) break;
  }
  comSetTimeout(timeoutTicks);
  return result;
}

}  // namespace

void setLineTimeout(std::uint16_t ticks) {
  timeoutTicks = ticks;
  comSetTimeout(ticks);
}

std::uint16_t lineTimeout() { return timeoutTicks; }

CommError receiveReply(std::uint16_t maxLength) {
  if (maxLength > 80) maxLength = 80;
  if (watchingForCancel() && maxLength > 0) {
    lineStatus = receiveWatchingKeys(maxLength);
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
