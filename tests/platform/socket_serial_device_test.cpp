#include "platform/port/socket_serial_device.h"
#include "env_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "loopback_server.h"
#include "platform/port/net_address.h"
#include "platform/port/port_device.h"
#include "platform/port/tls_library.h"
#include "pty_pair.h"

namespace {

using std::chrono::steady_clock;

// Reads n bytes from the device, each waited for up to a second.
std::string readBytes(SerialDevice& device, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    int b = device.readByte(1000);
    // Stops at the first byte that fails to come, so a short answer shows up as a shorter string
    // in the comparison and costs one time-out, not n.
    if (b < 0) break;
    out += static_cast<char>(b);
  }
  return out;
}

bool send(SerialDevice& device, const std::string& text) {
  return device.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 10000) == WriteResult::Written;
}

// Answers every line with "OK <line>".
void answerLines(LoopbackPeer& peer) {
  for (;;) {
    std::string line = peer.readUntil('\r', 2000);
    // Text that does not end in CR means that no full line came, and the handler ends. A full line
    // loses its CR before the echo: ATZ and CR come back as OK ATZ, CR, LF, which is 3 + 3 + 2 = 8
    // bytes, the count the test passes to readBytes.
    if (line.empty() || line.back() != '\r') return;
    line.pop_back();
    peer.write("OK " + line + "\r\n");
  }
}

// The port range is tried at both ends: 1 and 65535 pass, 0 and 65536 do not. An IPv6 host needs
// brackets, because in ::1:4000 nothing tells the last colon of the address from the one before
// the port; the brackets are not part of the host that comes out.
TEST(NetAddressTest, ReadsTheTwoFormsAndRefusesTheRest) {
  struct Case {
    const char* path;
    bool ok;
    bool tls;
    const char* host;
    const char* port;
  } cases[] = {
      {"tcp://127.0.0.1:4000", true, false, "127.0.0.1", "4000"},
      {"tls://orders.example.com:443", true, true, "orders.example.com", "443"},
      {"tcp://[::1]:65535", true, false, "::1", "65535"},
      {"tcp://localhost:1", true, false, "localhost", "1"},
      {"tcp://127.0.0.1", false, false, "", ""},
      {"tcp://:4000", false, false, "", ""},
      {"tcp://127.0.0.1:0", false, false, "", ""},
      {"tcp://127.0.0.1:65536", false, false, "", ""},
      {"tcp://127.0.0.1:40a", false, false, "", ""},
      {"tcp://::1:4000", false, false, "", ""},
      {"tcp://[::1]4000", false, false, "", ""},
      {"tcp://[nothost]:4000", false, false, "", ""},
      {"tls://user@host:443", false, false, "", ""},
      {"tls://host:443/path", false, false, "", ""},
      {"udp://127.0.0.1:4000", false, false, "", ""},
      {"/dev/ttyS0", false, false, "", ""},
  };
  for (const Case& c : cases) {
    NetAddress address;
    ASSERT_EQ(parseNetAddress(c.path, address), c.ok) << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(address.tls, c.tls) << c.path;
    EXPECT_EQ(address.host, c.host) << c.path;
    EXPECT_EQ(address.port, c.port) << c.path;
  }
  EXPECT_TRUE(isNetworkPath("tls://x"));
  // The scheme has to stand at the start of the path; further in it does not count. The line above
  // shows that no port is needed for this test.
  EXPECT_FALSE(isNetworkPath("./tcp://x"));
}

TEST(SocketSerialDeviceTest, TcpOnLoopbackCarriesBytesBothWays) {
  LoopbackServer server(answerLines);
  SocketSerialDevice device;
  ASSERT_TRUE(device.open(server.url("tcp"), 2400)) << device.openFailure();
  EXPECT_TRUE(device.openFailure().empty());
  // A socket has no modem wires: while connected the device reports these three lines as on, and
  // after a loss it reports 0.
  EXPECT_EQ(device.modemStatus(), modem_line::Cts | modem_line::Dsr | modem_line::Dcd);
  EXPECT_FALSE(device.byteWaiting());
  EXPECT_EQ(device.readByte(30), -1);  // silence: the wait runs out
  ASSERT_TRUE(send(device, "ATZ\r"));
  EXPECT_EQ(readBytes(device, 8), "OK ATZ\r\n");
  // A second open of the same path keeps the connection.
  ASSERT_TRUE(device.open(server.url("tcp"), 1200));
  ASSERT_TRUE(send(device, "AT\r"));
  EXPECT_EQ(readBytes(device, 7), "OK AT\r\n");
  EXPECT_EQ(server.accepted(), 1);
}

TEST(SocketSerialDeviceTest, LocalhostAndTheIpv6LoopbackAreAccepted) {
  // localhost may name ::1 before 127.0.0.1: the one that answers is used.
  LoopbackServer v4(answerLines);
  LoopbackServer::Options options;
  options.bindAddress = "::1";
  std::unique_ptr<LoopbackServer> v6;
  // If ::1 cannot be bound the constructor throws and v6 stays null. The skip comes only after the
  // localhost half has been tested.
  try {
    v6 = std::make_unique<LoopbackServer>(answerLines, options);
  } catch (const std::exception&) {}
  SocketSerialDevice device;
  ASSERT_TRUE(device.open(v4.url("tcp", "localhost"), 2400)) << device.openFailure();
  ASSERT_TRUE(send(device, "A\r"));
  EXPECT_EQ(readBytes(device, 6), "OK A\r\n");
  device.close();
  if (v6 == nullptr) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(device.open(v6->url("tcp", "::1"), 2400)) << device.openFailure();
  ASSERT_TRUE(send(device, "B\r"));
  EXPECT_EQ(readBytes(device, 6), "OK B\r\n");
}

TEST(SocketSerialDeviceTest, AClosedConnectionIsALostCarrier) {
  // The handler returns as soon as it has written, so the device meets the five bytes first and
  // the end of the connection after them.
  LoopbackServer server([](LoopbackPeer& peer) { peer.write("BYE\r\n"); });
  SocketSerialDevice device;
  ASSERT_TRUE(device.open(server.url("tcp"), 2400));
  EXPECT_EQ(readBytes(device, 5), "BYE\r\n");
  auto start = steady_clock::now();
  EXPECT_EQ(device.readByte(200), -1);
  // The read waits out its time-out rather than answer at once.
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(device.modemStatus(), 0);
  EXPECT_FALSE(send(device, "ATH\r"));
  // Open and connected are separate: a lost carrier clears modemStatus and fails sends, but isOpen
  // stays true until close is called.
  EXPECT_TRUE(device.isOpen());
  device.close();
  EXPECT_FALSE(device.isOpen());
  // The same path connects again after the loss.
  ASSERT_TRUE(device.open(server.url("tcp"), 2400));
  EXPECT_EQ(readBytes(device, 5), "BYE\r\n");
}

TEST(SocketSerialDeviceTest, RefusedOpensSayWhyAndKeepTheOpenLine) {
  LoopbackServer server(answerLines);
  SocketSerialDevice device;
  ASSERT_TRUE(device.open(server.url("tcp"), 2400));
  std::string refused = "tcp://127.0.0.1:" + std::to_string(closedLoopbackPort());
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      // Card numbers never cross a network in the clear: a tcp:// port that
      // is not this machine is refused before anything is sent.
      {"tcp://192.0.2.1:4000", "tcp:// is only for this machine: use tls://"},
      {"tcp://[2001:db8::1]:4000", "tcp:// is only for this machine: use tls://"},
      {refused, "connection refused"},
      {"tcp://127.0.0.1", "not a network address: want tcp://HOST:PORT or tls://HOST:PORT"},
  };
  // One device goes through all the rows on top of its first connection, so each refusal has to
  // leave that connection usable. isOpen is checked per row, and the echo after the loop shows
  // that the old host still answers.
  for (const Case& c : cases) {
    EXPECT_FALSE(device.open(c.path, 2400)) << c.path;
    EXPECT_EQ(device.openFailure(), c.reason) << c.path;
    ASSERT_TRUE(device.isOpen()) << c.path;
  }
  ASSERT_TRUE(send(device, "STILL\r"));
  EXPECT_EQ(readBytes(device, 10), "OK STILL\r\n");
}

TEST(SocketSerialDeviceTest, PacedSendsGoAtTheBaudRate) {
  LoopbackServer server(answerLines);
  EnvGuard pace("NEB_NET_PACE", "1");
  SocketSerialDevice device;
  // The pacing counts from the moment the rate is taken, inside open, so the
  // time is measured from before it.
  const auto start = steady_clock::now();
  ASSERT_TRUE(device.open(server.url("tcp"), 1200));
  const std::string line(23, 'x');
  ASSERT_TRUE(send(device, line + "\r"));
  // 24 bytes of 10 bits at 1200 bit/s: the last byte is handed over when the
  // 23 before it have gone, 23 x 8.33 ms.
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(191));
  EXPECT_EQ(readBytes(device, 28), "OK " + line + "\r\n");
}

class TlsDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs = new TestCerts(NEB_SOURCE_DIR); }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
  // The name picks a certificate and its key: other gives other.pem and other.key.
  static LoopbackServer::Options serverWith(const std::string& name) {
    LoopbackServer::Options options;
    options.certFile = certs->path(name + ".pem");
    options.keyFile = certs->path(name + ".key");
    return options;
  }
  static TestCerts* certs;
};
TestCerts* TlsDeviceTest::certs = nullptr;

TEST_F(TlsDeviceTest, AVerifiedHostCarriesBytesByNameAndByAddress) {
  EnvGuard ca("NEB_TLS_CA", certs->path("ca.pem"));
  LoopbackServer server(answerLines, serverWith("localhost"));
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SocketSerialDevice device;
    ASSERT_TRUE(device.open(server.url("tls", host), 2400)) << host << ": " << device.openFailure();
    EXPECT_EQ(device.modemStatus(), modem_line::Cts | modem_line::Dsr | modem_line::Dcd);
    ASSERT_TRUE(send(device, "ATDT5550100\r"));
    EXPECT_EQ(readBytes(device, 16), "OK ATDT5550100\r\n") << host;
    EXPECT_EQ(device.readByte(30), -1);
  }
}

TEST_F(TlsDeviceTest, ATlsConnectionClosedByTheHostIsALostCarrier) {
  EnvGuard ca("NEB_TLS_CA", certs->path("ca.pem"));
  LoopbackServer server([](LoopbackPeer& peer) { peer.write("NO CARRIER\r\n"); }, serverWith("localhost"));
  SocketSerialDevice device;
  ASSERT_TRUE(device.open(server.url("tls", "localhost"), 2400)) << device.openFailure();
  EXPECT_EQ(readBytes(device, 12), "NO CARRIER\r\n");
  EXPECT_EQ(device.readByte(50), -1);
  EXPECT_EQ(device.modemStatus(), 0);
  EXPECT_FALSE(send(device, "ATH\r"));
}

TEST_F(TlsDeviceTest, HostsThatCannotBeTrustedAreRefused) {
  LoopbackServer localhost(answerLines, serverWith("localhost"));
  LoopbackServer::Options elsewhere = serverWith("localhost");
  elsewhere.bindAddress = "127.0.0.2";
  LoopbackServer otherAddress(answerLines, elsewhere);
  LoopbackServer other(answerLines, serverWith("other"));
  LoopbackServer self(answerLines, serverWith("self"));
  LoopbackServer::Options old = serverWith("localhost");
  // Offers nothing above TLS 1.1, which the device does not accept.
  old.maxTlsVersion = TLS1_1_VERSION;
  LoopbackServer tls11(answerLines, old);
  LoopbackServer plain([](LoopbackPeer& peer) { peer.write("CONNECT 2400\r\n"); });
  struct Case {
    std::string path;
    const char* ca;  // NEB_TLS_CA, or "" for the system's trust store
    const char* reason;
  } cases[] = {
      {other.url("tls", "localhost"), "ca.pem", "certificate is for another name"},
      {otherAddress.url("tls", "127.0.0.2"), "ca.pem", "certificate is for another name"},
      {self.url("tls", "localhost"), "", "certificate not trusted"},
      {self.url("tls", "localhost"), "ca.pem", "certificate not trusted"},
      {localhost.url("tls", "localhost"), "", "certificate not trusted"},
      {localhost.url("tls", "localhost"), "missing.pem", "cannot read the CA file in NEB_TLS_CA"},
      {tls11.url("tls", "localhost"), "ca.pem", "TLS handshake failed"},
      {plain.url("tls", "localhost"), "ca.pem", "TLS handshake failed"},
  };
  // The guard lives for one pass of the loop, so a row's CA is removed before the next row sets
  // its own or goes without. The device is new each time too: with no earlier line to keep, a
  // refused open leaves it closed.
  for (const Case& c : cases) {
    std::unique_ptr<EnvGuard> ca;
    if (*c.ca != '\0') ca = std::make_unique<EnvGuard>("NEB_TLS_CA", certs->path(c.ca));
    SocketSerialDevice device;
    EXPECT_FALSE(device.open(c.path, 2400)) << c.path << " with " << c.ca;
    EXPECT_EQ(device.openFailure(), c.reason) << c.path << " with " << c.ca;
    EXPECT_FALSE(device.isOpen());
  }
}

// Without a libssl that can be loaded, a tls:// port says so and no
// connection is tried; tcp:// needs none. The system's library then loads.
TEST_F(TlsDeviceTest, WithoutLibsslATlsPortNamesTheLibraryAndTriesNoConnection) {
  EnvGuard ca("NEB_TLS_CA", certs->path("ca.pem"));
  LoopbackServer tls(answerLines, serverWith("localhost"));
  LoopbackServer plain(answerLines);
  struct Case {
    const char* soname;
    const char* reason;
  } cases[] = {
      {"libneb-no-such-ssl.so.3", "TLS needs libneb-no-such-ssl.so.3, which is not installed"},
      {"libc.so.6", "libc.so.6 lacks BIO_clear_flags: TLS is not available"},
  };
  struct Restore {
    ~Restore() { setTlsLibraryName(nullptr); }
  } restore;
  for (const Case& c : cases) {
    setTlsLibraryName(c.soname);
    SocketSerialDevice device;
    EXPECT_FALSE(device.open(tls.url("tls", "localhost"), 2400)) << c.soname;
    EXPECT_EQ(device.openFailure(), c.reason);
    EXPECT_TRUE(device.open(plain.url("tcp"), 2400)) << device.openFailure();
  }
  EXPECT_EQ(tls.accepted(), 0);
  setTlsLibraryName(nullptr);
  SocketSerialDevice device;
  ASSERT_TRUE(device.open(tls.url("tls", "localhost"), 2400)) << device.openFailure();
  ASSERT_TRUE(send(device, "AT\r"));
  EXPECT_EQ(readBytes(device, 7), "OK AT\r\n");
}

TEST(PortDeviceTest, ThePathChoosesTheDeviceAndAFailedOpenKeepsTheLine) {
  PtyPair pty;
  LoopbackServer server(answerLines);
  PortDevice device;
  ASSERT_TRUE(device.open(pty.slavePath(), 2400));
  EXPECT_FALSE(device.open("tcp://192.0.2.1:4000", 2400));
  EXPECT_EQ(device.openFailure(), "tcp:// is only for this machine: use tls://");
  ASSERT_TRUE(device.isOpen());
  // After the refused open the byte must still reach the pty, which shows that the old line works
  // and is not merely reported open.
  ASSERT_TRUE(send(device, "P"));
  EXPECT_EQ(pty.readExactly(1, 1000), "P");

  // From the pty to the network: the pty is given back once connected.
  ASSERT_TRUE(device.open(server.url("tcp"), 2400)) << device.openFailure();
  ASSERT_TRUE(send(device, "N\r"));
  EXPECT_EQ(readBytes(device, 6), "OK N\r\n");
  // A second device can open the pty only if PortDevice has let go of it. It is closed again so
  // that the move back finds the pty free.
  TermiosSerialDevice other;
  EXPECT_TRUE(other.open(pty.slavePath(), 2400));  // no longer held
  other.close();

  // And back.
  ASSERT_TRUE(device.open(pty.slavePath(), 2400));
  ASSERT_TRUE(send(device, "Q"));
  EXPECT_EQ(pty.readExactly(1, 1000), "Q");
  device.close();
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(device.readByte(0), -1);
  EXPECT_EQ(device.modemStatus(), 0);
}

// A host that stops reading: once the connection's buffers are full a send
// ends as a time-out instead of waiting for ever, plain or under TLS.
void sendIntoAHostThatDoesNotRead(const std::string& url, std::atomic<bool>& done) {
  // Declared before the device and so destroyed after it: the host goes on holding the connection
  // until the device is gone.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }  // lets the host's handler end, also after a failed assertion
  } release{done};
  SocketSerialDevice device;
  ASSERT_TRUE(device.open(url, 2400)) << device.openFailure();
  // Blocks of 1 MiB, at most 256 of them, so 256 MiB is the upper limit. Each write has 300 ms,
  // and the loop stops at the first result that is not Written.
  const std::string block(1 << 20, 'x');
  WriteResult result = WriteResult::Written;
  // Far more than loopback buffers hold, sent until the line stops taking it.
  for (int i = 0; i < 256 && result == WriteResult::Written; ++i)
    result = device.write(reinterpret_cast<const std::uint8_t*>(block.data()), block.size(), 300);
  EXPECT_EQ(result, WriteResult::TimedOut) << url;
  EXPECT_TRUE(device.isOpen());
  device.close();
}

// Keeps the connection open by not returning and leaves the received bytes unread, so the buffers
// fill up. The flag is atomic because the test sets it while this loop runs on another thread.
void holdWithoutReading(LoopbackPeer&, std::atomic<bool>& done) {
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(SocketSerialDeviceTest, ASendToAHostThatDoesNotReadTimesOut) {
  // Declared before the server, whose handler refers to it, so that it outlives the server.
  std::atomic<bool> done{false};
  LoopbackServer server([&](LoopbackPeer& peer) { holdWithoutReading(peer, done); });
  sendIntoAHostThatDoesNotRead(server.url("tcp"), done);
}

TEST_F(TlsDeviceTest, ASendToAHostThatDoesNotReadTimesOut) {
  EnvGuard ca("NEB_TLS_CA", certs->path("ca.pem"));
  std::atomic<bool> done{false};
  LoopbackServer server([&](LoopbackPeer& peer) { holdWithoutReading(peer, done); }, serverWith("localhost"));
  sendIntoAHostThatDoesNotRead(server.url("tls", "localhost"), done);
}

}  // namespace
