#include "platform/port/serial_device.h"

#include "platform/port/port_device.h"

namespace {
PortDevice portDevice;
SerialDevice* current = &portDevice;
}  // namespace

SerialDevice& serialDevice() { return *current; }
void setSerialDevice(SerialDevice* d) { current = d != nullptr ? d : &portDevice; }
