// The driver over a network port (NEB_COM1 a tcp:// or tls:// address) with a
// small server on loopback playing the modem.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "env_guard.h"
#include "loopback_server.h"
#include "platform/clock.h"
#include "platform/port/serial_device.h"
#include "program_state.h"
#include "serial/com_driver.h"

namespace {

// Answers AT commands as a modem would until told to hang up, then closes.
void modem(LoopbackPeer& peer) {
  for (;;) {
    std::string line = peer.readUntil('\r', 3000);
    if (line.empty() || line.back() != '\r') return;
    if (line == "ATDT5550100\r")
      peer.write("\r\nCONNECT 2400\r\n");
    else if (line == "HANGUP\r")
      return;
    else
      peer.write("\r\nOK\r\n");
  }
}

class ComDriverNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setClock(nullptr);
    setSerialDevice(nullptr);
    resetProgramState();
  }
  void TearDown() override { resetComDriver(); }
  // The next reply line that is not empty.
  static std::string reply() {
    char buffer[81];
    for (int i = 0; i < 4; ++i) {
      if (comReceiveLine(buffer, 80) != comm::NoError) return "(error)";
      if (buffer[0] != '\0') return buffer;
    }
    return "(only empty lines)";
  }
  // One call over the port: dial, carrier, hang-up by the host.
  static void call() {
    ASSERT_EQ(comOpen(1, 2400, 0, 8, 1), comm::NoError) << serialDevice().openFailure();
    comRequireStatus(0);
    comSetTimeout(18);
    ASSERT_EQ(comSendString("ATZ\r"), comm::NoError);
    EXPECT_EQ(reply(), "OK");
    ASSERT_EQ(comSendString("ATDT5550100\r"), comm::NoError);
    EXPECT_EQ(reply(), "CONNECT 2400");
    EXPECT_EQ(comDataWaiting(), comm::DataWaiting);  // the LF after the CR
    comRequireStatus(4);                             // carrier detect: on while connected
    EXPECT_EQ(comDataWaiting(), comm::DataWaiting);
    ASSERT_EQ(comSendString("HANGUP\r"), comm::NoError);
    // The host has closed: the carrier drops.
    char buffer[81];
    EXPECT_EQ(comReceiveLine(buffer, 80), comm::CarrierDetectFalse);
    comRequireStatus(0);
    EXPECT_EQ(comSendString("AT\r"), comm::CarrierDetectFalse);
    EXPECT_EQ(comReceiveLine(buffer, 80), comm::TimeOut);
    EXPECT_EQ(comClose(), comm::NoError);
  }

  EnvGuard com1{"NEB_COM1", std::nullopt};
  EnvGuard tlsCa{"NEB_TLS_CA", std::nullopt};
};

TEST_F(ComDriverNetTest, ACallOverTcpOnLoopback) {
  LoopbackServer server(modem);
  com1.set(server.url("tcp"));
  call();
}

TEST_F(ComDriverNetTest, ACallOverTls) {
  TestCerts certs(NEB_SOURCE_DIR);
  LoopbackServer::Options options;
  options.certFile = certs.path("localhost.pem");
  options.keyFile = certs.path("localhost.key");
  LoopbackServer server(modem, options);
  tlsCa.set(certs.path("ca.pem"));
  com1.set(server.url("tls", "localhost"));
  call();
}

TEST_F(ComDriverNetTest, APortThatCannotConnectIsAnInvalidPortWithItsReason) {
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {"tcp://192.0.2.1:4000", "tcp:// is only for this machine: use tls://"},
      {"tcp://127.0.0.1:" + std::to_string(closedLoopbackPort()), "connection refused"},
  };
  for (const Case& c : cases) {
    com1.set(c.path);
    EXPECT_EQ(comOpen(1, 2400, 0, 8, 1), comm::InvalidPort) << c.path;
    EXPECT_EQ(serialDevice().openFailure(), c.reason) << c.path;
    EXPECT_EQ(comClose(), comm::NotInitialized) << c.path;
  }
}

}  // namespace
