// The host's and the modem's replies as any bytes: a whole transmission runs
// on them, on virtual time, and must end with an alert, the port closed and
// the screen's region stack empty, whatever the line delivers.
// Input: a stage byte (a good dialogue up to that stage comes first), then the
// replies, separated by 0xFF; each reply is sent back when the program ends a
// message (a CR, FS, DC1, DC3, ACK, CAN or EOT, or the third '+' of "+++"), as
// a modem and a host answer, so that the program's drains and waits between
// commands do not swallow replies meant for later.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "env_guard.h"
#include "fake_terminal.h"
#include "order/order_record.h"
#include "program_state.h"
#include "runtime/screen.h"
#include "sample_order.h"
#include "scripted_line.h"
#include "serial/com_driver.h"
#include "transmit/transmit_sequence.h"
#include "transmit/transmit_state.h"
#include "virtual_clock.h"

namespace {

// A good dialogue up to a stage, so that the fuzzer's bytes also start deep
// in the exchange: modem programmed, connected, synchronised, records taken.
std::vector<std::string> goodStart(std::uint8_t stage) {
  std::vector<std::string> r;
  if (stage >= 1) r.insert(r.end(), {"0\r", "0\r"});
  if (stage >= 2) r.push_back("1\r");
  if (stage >= 3) r.push_back("\x1c");
  if (stage >= 4)
    for (int i = 0; i < 10; ++i) r.insert(r.end(), {"\x12", "\x06"});
  return r;
}

// Gives the next reply each time the program has ended a message.
class ReplyPeer final : public LinePeer {
 public:
  explicit ReplyPeer(std::vector<std::string> replies) : replies_(std::move(replies)) {}
  void received(std::uint8_t byte, std::int64_t nowMs, ReplySink& out) override {
    pluses_ = byte == '+' ? pluses_ + 1 : 0;
    const bool ends =
        byte == '\r' || byte == 28 || byte == 17 || byte == 19 || byte == 6 || byte == 24 || byte == 4 || pluses_ == 3;
    if (ends && next_ < replies_.size()) out.deliver(replies_[next_++], nowMs + 10);
  }

 private:
  std::vector<std::string> replies_;
  std::size_t next_ = 0;
  int pluses_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  VirtualClock clock;
  // Esc for every pop-up (it goes on in the confirmation and closes an
  // alert); timed waits pass on the virtual clock without a key. A
  // transmission asks for a handful of keys: past 100, KeysExhausted ends the
  // run as a failure.
  FakeTerminal term;
  term.promptsOnly = true;
  term.keys.assign(100, key::Esc);
  std::vector<std::string> replies = goodStart(static_cast<std::uint8_t>(data[0] % 5));
  std::string reply;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF) {
      replies.push_back(reply);
      reply.clear();
    } else {
      reply.push_back(static_cast<char>(data[i]));
    }
  }
  replies.push_back(reply);
  ReplyPeer peer(std::move(replies));
  ScriptedLine line(&peer);
  setClock(&clock);
  setTerminal(&term);
  setSerialDevice(&line);
  resetProgramState();
  fillCompleteOrder(order);
  const EnvGuard com1("NEB_COM1", "/dev/fuzz-com1");

  runTransmit();

  if (term.bells < 1) std::abort();                      // no alert ended it
  if (comClose() != comm::NotInitialized) std::abort();  // port left open
  if (line.isOpen()) std::abort();
  if (regionDepth() != 0) std::abort();  // screen not restored
  if (order.transmitSeq < 0 || order.transmitSeq > 99) std::abort();

  setSerialDevice(nullptr);
  setTerminal(nullptr);
  setClock(nullptr);
  return 0;
}
