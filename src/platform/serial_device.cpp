#include "platform/serial_device.h"

#include "platform/termios_serial_device.h"

namespace {
TermiosSerialDevice termiosDevice;
SerialDevice* current = &termiosDevice;
}  // namespace

SerialDevice& serialDevice() { return *current; }
void setSerialDevice(SerialDevice* d) { current = d != nullptr ? d : &termiosDevice; }
