#include "transmit/interrupted_call.h"

#include <csignal>

#include "platform/ending_signal.h"
#include "transmit/transmit_sequence.h"
#include "transmit_test_support.h"

namespace {

struct CallEnded {};

// Where in the call the signal comes: on the byte the host receives.
enum class At { FirstCommand, FirstFrame, Eot };

// The scripted modem and host, with an ending signal noted when the program
// sends the byte that marks the moment.
class SignalAt final : public LinePeer {
 public:
  SignalAt(ModemHostPeer& inner, At at) : inner_(inner), at_(at) {}
  void received(std::uint8_t b, std::int64_t now, ReplySink& out) override {
    inner_.received(b, now, out);
    const bool due = (at_ == At::FirstCommand && b == '\r' && inner_.commands.size() == 1) ||
                     (at_ == At::FirstFrame && inner_.frames.size() == 1) || (at_ == At::Eot && inner_.eots == 1);
    if (due && !noted_) noted_ = noteEndingSignal(SIGTERM);
  }

 private:
  ModemHostPeer& inner_;
  At at_;
  bool noted_ = false;
};

struct InterruptCase {
  const char* name;
  At at;
  bool seqAdvanced;  // the records of the call's number may be at the host
  const char* ackNumber;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedCall : public TransmitTest, public ::testing::WithParamInterface<InterruptCase> {};

// SIGTERM during a call: the next wait on the line ends it at once, the port
// is closed, and the order keeps what the call got as far as it went.
TEST_P(InterruptedCall, DropsTheLineAndKeepsWhatTheCallGot) {
  const InterruptCase& c = GetParam();
  setEndingRoute([](int) {
    endInterruptedCall();
    throw CallEnded{};
  });
  SignalAt signalling(peer, c.at);
  ScriptedLine signalLine(&signalling);
  setSerialDevice(&signalLine);
  order.transmitSeq = 41;
  order.ackNumber.assign("OLD");
  term.keys = {key::Down, key::Enter};
  EXPECT_THROW(runTransmit(), CallEnded);
  EXPECT_FALSE(signalLine.isOpen());
  EXPECT_EQ(signalLine.closes, 1);
  EXPECT_FALSE(comTimerHookInstalled());
  EXPECT_EQ(order.transmitSeq, c.seqAdvanced ? 42 : 41);
  EXPECT_EQ(order.ackNumber.view(), c.ackNumber);
  // No modem dialogue on the way out: nothing more was sent once the signal came.
  EXPECT_EQ(peer.escapes, 0);
  EXPECT_TRUE(term.alerts.empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptedCall,
                         ::testing::Values(InterruptCase{"ProgrammingTheModem", At::FirstCommand, false, "OLD"},
                                           InterruptCase{"SendingTheRecords", At::FirstFrame, true, "OLD"},
                                           InterruptCase{"HangingUp", At::Eot, true, "A1B2C3"}),
                         [](const auto& p) { return std::string(p.param.name); });

using EndInterruptedCall = TransmitTest;

TEST_F(EndInterruptedCall, WithoutACallLeavesTheOrderAlone) {
  order.transmitSeq = 7;
  endInterruptedCall();
  EXPECT_EQ(order.transmitSeq, 7);
  EXPECT_EQ(line.closes, 0);
}

}  // namespace
