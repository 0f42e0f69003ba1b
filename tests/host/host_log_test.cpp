#include "line/host_log.h"
#include "protocol/seller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace nebhost {
namespace {

TEST(DescribeBytes, ControlCharactersByNameElseHex) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"AT E0 Q0 V0\r", "AT E0 Q0 V0<CR>"},
      {"\x1c\x11\x12\x13\x06\x15\x18\x04\r\n", "<FS><DC1><DC2><DC3><ACK><NAK><CAN><EOT><CR><LF>"},
      {std::string("\0\x01\x7f\xe4<", 5), "<00><01><7F><E4><3C>"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeBytes(c.in), c.out);
}

}  // namespace
}  // namespace nebhost

namespace nebhost {
namespace {

// DC1, then the record's frame.
std::string framed(const std::string& record) {
  return "\x11" + record + static_cast<char>(checkCharacter(record)) + "\r\n";
}

// The caller's side of a call, cut into pieces where reads may cut it.
std::string maskedInPieces(const std::string& bytes, std::size_t pieceSize) {
  StreamMask mask;
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += pieceSize) out += mask.add(bytes.substr(at, pieceSize));
  return out + mask.flush(true);
}

TEST(CardMaskTest, HidesTheCardNumberOfA0303RecordWhereverTheReadsCutIt) {
  const std::string prefix = std::string("000000001") + "0000018" + "2175550123" + "00";
  const std::string card = framed(prefix + "0303" + "4111 1111 1111 1234     ");
  const std::string other = framed(prefix + "0304" + "12/29");
  for (std::size_t pieceSize : {1u, 7u, 40u, 200u}) {
    const std::string out = maskedInPieces(card + other, pieceSize);
    EXPECT_NE(out.find(prefix + "0303**** **** **** 1234     "), std::string::npos) << pieceSize;
    EXPECT_EQ(out.find("4111"), std::string::npos) << pieceSize;
    EXPECT_NE(out.find(prefix + "030412/29"), std::string::npos) << "other records stay readable";
  }
}

// A caller that sends its card record while the modem is in command mode gets
// it echoed back: the trace of what the host sends hides it as well.
TEST(CardMaskTest, TraceHidesTheCardNumberInBothDirections) {
  const std::string prefix = std::string("000000001") + "0000018" + "2175550123" + "00";
  const std::string card = framed(prefix + "0303" + "4111 1111 1111 1234     ");
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    HostLog log(out, true);
    LineLog line(log, "line1");
    // Cut in the middle of the number: the pieces are masked as one.
    line.traceBytes(true, card.substr(0, 40));
    line.traceBytes(true, card.substr(40));
    line.traceBytes(false, "0\r" + card);
    line.message("dialled 4111-1111-1111-1234");
  }
  std::fclose(out);
  const std::string trace(text, size);
  std::free(text);
  EXPECT_EQ(trace.find("1111"), std::string::npos) << trace;
  EXPECT_NE(trace.find("line1: rx " + prefix + "0303**** **** **** 1234"), std::string::npos) << trace;
  EXPECT_NE(trace.find("line1: tx 0<CR><DC1>"), std::string::npos) << trace;
  EXPECT_NE(trace.find("line1: dialled ****-****-****-1234"), std::string::npos) << trace;
}

// A call dropped in the middle of a card frame whose rest the modem, back in command
// mode, echoes alone after its OK: the echo is masked as the rest is where it came in.
TEST(CardMaskTest, EchoOfTheRestOfACutFrameIsMasked) {
  const std::string prefix = std::string("000000001") + "0000018" + "2175550123" + "00";
  const std::string rest = " 7702 5914     \x88\r\n";
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    HostLog log(out, true);
    LineLog line(log, "line1");
    line.traceBytes(true, "\x11" + prefix + "0303" + "4929 1836\r" + rest);
    line.traceBytes(false, "\r\nOK\r\n" + rest);
    line.flushTrace(true);
  }
  std::fclose(out);
  const std::string trace(text, size);
  std::free(text);
  EXPECT_EQ(trace.find("7702"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("5914"), std::string::npos) << trace;
  EXPECT_NE(trace.find("line1: tx <CR><LF>OK<CR><LF>"), std::string::npos) << trace;
}

// Lines are buffered, but none is lost: all are out once the log is gone, in order.
TEST(HostLogTest, BufferedLinesFromManyThreadsAllArrive) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    HostLog log(out, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 500; ++i) log.message("t" + std::to_string(t) + " line " + std::to_string(i));
      });
    for (auto& th : threads) th.join();
  }
  std::fclose(out);
  const std::string all(text, size);
  std::free(text);
  for (int t = 0; t < 4; ++t) {
    std::size_t at = 0;
    for (int i = 0; i < 500; ++i) {
      at = all.find(" t" + std::to_string(t) + " line " + std::to_string(i) + "\n", at);
      ASSERT_NE(at, std::string::npos) << t << " " << i;
    }
  }
}

// flush() returns with every line logged before it written, also when the log's own
// writer had taken lines out of the buffer and was still writing them.
TEST(HostLogTest, FlushReturnsWithEveryEarlierLineWritten) {
  std::string written;
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* bytes, std::size_t size) -> ssize_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow disk
    static_cast<std::string*>(cookie)->append(bytes, size);
    return static_cast<ssize_t>(size);
  };
  std::FILE* out = fopencookie(&written, "w", io);
  ASSERT_NE(out, nullptr);
  {
    HostLog log(out, false);
    for (int i = 0; i < 50; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      log.message(line.substr(0, line.size() - 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the writer may take it meanwhile
      log.flush();
      ASSERT_NE(written.find(line), std::string::npos) << i;
    }
  }
  std::fclose(out);
}

}  // namespace
}  // namespace nebhost
