// Runs one save of the order file through the real file layer, for the test
// that kills it at every system call of the save (tests/order/save_kill.sh).
//   order_save_driver start        takes the order file as the program does at start-up
//   order_save_driver save         then reads it, changes the order and saves it
//   order_save_driver save-named   the same where the file system has no unnamed files
// The save begins after a getppid() call, so that a trace shows where.
// Exit 0 when done, 1 when the file is in use, 3 when an alert was shown.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fake_files.h"
#include "fake_terminal.h"
#include "order/order_file.h"
#include "platform/terminal/terminal.h"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "start" && mode != "save" && mode != "save-named") {
    std::fprintf(stderr, "usage: order_save_driver start|save|save-named\n");
    return 2;
  }
  FakeTerminal terminal;
  setTerminal(&terminal);
  std::string busy;
  if (!claimOrderFile(busy)) {
    std::fprintf(stderr, "%s\n", busy.c_str());
    return 1;
  }
  if (mode == "start") return 0;
  FakeFiles namedOnly;
  if (mode == "save-named") {
    namedOnly.failCall(FakeFiles::Sys::Tmpfile, EOPNOTSUPP, 1000);
    setFiles(&namedOnly);
  }
  try {
    readOrderFile();
    order.transmitSeq = static_cast<std::int16_t>(order.transmitSeq + 1);
    order.ackNumber.assign("ACK" + std::to_string(order.transmitSeq));
    ::getppid();
    writeOrderFile();
  } catch (const KeysExhausted&) {
    std::fprintf(stderr, "an alert was shown\n");
    return 3;
  }
  setFiles(nullptr);
  return 0;
}
