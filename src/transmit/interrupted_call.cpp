#include "transmit/interrupted_call.h"

#include "order/order_record.h"
#include "platform/port/serial_device.h"
#include "serial/com_driver.h"

namespace {
bool sequenceOwed = false;
}  // namespace

void advanceTransmitSeq() {
  const int next = order.transmitSeq + 1;
  order.transmitSeq = static_cast<std::int16_t>(next > 99 ? 0 : next);
  sequenceOwed = false;
}

void setSequenceOwed(bool owed) { sequenceOwed = owed; }

void endInterruptedCall() {
  if (serialDevice().isOpen()) serialDevice().hangUp();
  comClose();
  if (sequenceOwed) advanceTransmitSeq();
}
