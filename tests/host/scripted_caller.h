#pragma once
// The order program's side of the line, written from its documented protocol
// for testing nebhost: Hayes commands with numeric results, FS synchronisation,
// DC1/DC2/frame/ACK per record, DC3 for the acknowledgement number, EOT, and
// the "+++" / ATH0 hang-up. Header-only so that the benchmark can use it too.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace caller {

constexpr char EOT = 4, ACK = 6, CR = 13, LF = 10, DC1 = 17, DC2 = 18, DC3 = 19, CAN = 24, FS = 28;
constexpr int timeOut = 8;  // the driver's "Time Out" result

// The widths are part of the record layout: 13 characters of ISBN and 24 of title come before the
// quantity. A quantity of 0 means the line is not used and sends no record.
struct Line {
  std::string isbn = std::string(13, ' ');
  std::string title = std::string(24, ' ');
  int qty = 0;
};

// Address lines are padded to 30 characters. The last soldTo line must hold the phone number as
// 555-123-4567, since buildRecords cuts the account digits out of it by position.
struct Order {
  std::array<std::string, 5> soldTo;
  std::array<std::string, 5> shipTo;
  int shipVia = 1, payment = 1;
  std::string cardNumber = std::string(24, ' '), cardExpiry = std::string(5, ' '), cardHolder = std::string(30, ' ');
  std::array<Line, 5> lines;
  int transmitSeq = 0;
};

// Gives exactly width characters: longer text is cut, shorter text is filled with spaces.
inline std::string pad(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

inline Order sampleOrder() {
  Order o;
  o.soldTo = {pad("Ada Lovelace", 30), pad("12 St James's Square", 30), pad("", 30), pad("London, UK  SW1Y 4JH", 30),
              pad("555-123-4567", 30)};
  o.shipTo = {pad("Charles Babbage", 30), pad("1 Dorset Street", 30), pad("Marylebone", 30),
              pad("London, UK  W1U 4EG", 30), pad("555-765-4321", 30)};
  o.shipVia = 2;
  o.payment = 1;
  o.cardNumber = pad("5555 4444 3333 1111", 24);
  o.cardExpiry = "09/27";
  o.cardHolder = pad("A A LOVELACE", 30);
  o.lines[0] = {"0-201-89683-4", pad("The Art of Programming", 24), 2};
  o.lines[2] = {"0-13-110362-8", pad("The C Programming Lang", 24), 7};
  return o;
}

// The low eight bits of the byte sum with bit 7 set, so the result is at least 0x80 and cannot be
// mistaken for a control character. For "zzz" the sum is 366 = 0x16E, which leaves 0x6E and gives
// 0xEE.
inline unsigned char checkChar(std::string_view s) {
  unsigned sum = 0;
  for (char c : s) sum += static_cast<unsigned char>(c);
  return static_cast<unsigned char>((sum & 0xFF) | 0x80);
}

// Only the first two characters count, so text indented by two spaces is blank too. A string
// shorter than two characters is not blank.
inline bool blankLine(const std::string& s) { return s.size() >= 2 && s[0] == ' ' && s[1] == ' '; }

// A record is 16 fixed digits, 10 account digits, 2 sequence digits and a 4-digit code, so the
// code starts at index 28 and the data at 32. Blank address lines and order lines without a
// quantity are left out. shipVia and payment must be at least 1, as they index the tables less
// one.
inline std::vector<std::string> buildRecords(const Order& o) {
  static const char* const shipVias[] = {"1: United Parcel Service", "2: U.S. Postal Service", "3: Federal Express"};
  static const char* const payments[] = {"1: MasterCard", "2: Visa", "3: C.O.D."};
  const std::string& phone = o.soldTo[4];
  char seq[4];
  // The sequence wraps after 99 to stay two digits wide: 100 is sent as 00.
  std::snprintf(seq, sizeof seq, "%02d", o.transmitSeq % 100);
  const std::string prefix =
      "000000001"
      "0000018" +
      phone.substr(0, 3) + phone.substr(4, 3) + phone.substr(8, 4) + seq;
  std::vector<std::string> records;
  for (int i = 0; i < 5; ++i)
    if (!blankLine(o.soldTo[i])) records.push_back(prefix + "010" + std::to_string(i) + o.soldTo[i]);
  for (int i = 0; i < 5; ++i)
    if (!blankLine(o.shipTo[i])) records.push_back(prefix + "020" + std::to_string(i) + o.shipTo[i]);
  records.push_back(prefix + "0301" + shipVias[(o.shipVia - 1) % 3]);
  records.push_back(prefix + "0302" + payments[(o.payment - 1) % 3]);
  if (o.payment == 1 || o.payment == 2) {
    records.push_back(prefix + "0303" + o.cardNumber);
    records.push_back(prefix + "0304" + o.cardExpiry);
    records.push_back(prefix + "0305" + o.cardHolder);
  }
  for (int i = 0; i < 5; ++i) {
    const Line& l = o.lines[static_cast<std::size_t>(i)];
    if (l.qty <= 0) continue;
    char qty[4];
    // Two digits only: 7 gives 07, and 100 passes the test above but is sent as 00.
    std::snprintf(qty, sizeof qty, "%02d", (l.qty + 100) % 100);
    records.push_back(prefix + "040" + std::to_string(i) + l.isbn + l.title + qty);
  }
  return records;
}

// The check character covers the record alone and ends up third from the end of the frame, before
// CR and LF.
inline std::string frameOf(const std::string& record) {
  return record + static_cast<char>(checkChar(record)) + CR + LF;
}

// A serial line with the driver's receive semantics: a per-byte time-out, LF skipped, CR ends a line.
class Port {
 public:
  // The descriptor is borrowed: Port does not close it.
  explicit Port(int fd) : fd_(fd) {}

  bool send(std::string_view s) {
    while (!s.empty()) {
      // A socket the host has closed fails the write with EPIPE rather than raising SIGPIPE,
      // which would end the whole test program; a pseudo-terminal takes a plain write.
      ssize_t n = socket_ ? ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) : -1;
      if (socket_ && n < 0 && errno == ENOTSOCK) socket_ = false;
      if (!socket_) n = ::write(fd_, s.data(), s.size());
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;  // the line is gone
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Hands out buffered bytes first and polls only when there are none. A closed or failed line
  // also reports timeOut, so callers cannot tell it from silence.
  int receiveByte(int timeoutMs, char& c) {
    if (pos_ < buf_.size()) {
      c = buf_[pos_++];
      return 0;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return timeOut;
    char tmp[512];
    const ssize_t n = ::read(fd_, tmp, sizeof tmp);
    if (n <= 0) return timeOut;
    buf_.assign(tmp, static_cast<std::size_t>(n));
    pos_ = 0;
    c = buf_[pos_++];
    return 0;
  }

  // Ends at CR or at maxLength characters, whichever comes first; with a length of 1 it returns a
  // single answer character without waiting for CR. The time-out starts anew with each byte, and
  // on a time-out the characters read so far stay in line.
  int receiveLine(std::string& line, std::size_t maxLength, int timeoutMs) {
    line.clear();
    while (line.size() < maxLength) {
      char c;
      if (const int rc = receiveByte(timeoutMs, c); rc != 0) return rc;
      if (c == LF) continue;
      if (c == CR) return 0;
      line += c;
    }
    return 0;
  }

  // Throws away what has arrived by now; the zero time-out means it does not wait for more.
  void drain() {
    char c;
    while (receiveByte(0, c) == 0) {}
  }

 private:
  int fd_;
  bool socket_ = true;  // until a send says otherwise
  std::string buf_;
  std::size_t pos_ = 0;
};

struct Timing {
  bool realPauses = true;  // the program's 1-second pauses and drains
  bool hangUp = true;      // "+++" and ATH0 at the end (else the caller just drops the line)
  int guardMs = 1100;      // quiet time around "+++"
};

// refusals adds up over the whole order, while the limit of 16 applies to one record. A failed
// hang-up clears ok even when ackNumber is set.
struct Result {
  bool ok = false;
  std::string ackNumber;
  std::string failure;
  int refusals = 0;
};

// A caller's connection to a host listening on loopback `port`, with Nagle off
// as a modem line would be (every byte goes out at once); -1 if refused.
// A connection to `port` on 127.0.0.1, from the loopback address `from` (127.0.0.1 unless given).
inline int connectLoopback(int port, const char* from = nullptr) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(s);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An early return before synchronisation sends neither EOT nor the hang-up. Once dialling has
// succeeded, EOT is sent whatever became of the order.
inline Result placeOrder(Port& port, const Order& order, const Timing& t = {},
                         const std::string& dial = "ATDT,1-800-555-0100\r") {
  Result r;
  std::string reply;
  port.send("AT E0 Q0 V0\r");
  // An empty first line is the CR that precedes a reply or an echo, so the next line is read
  // instead.
  if (port.receiveLine(reply, 80, 3000) == 0 && reply.empty()) port.receiveLine(reply, 80, 3000);
  if (t.realPauses) {
    sleepMs(1000);
    port.drain();
  } else {
    // The echo came first; read on to the result code.
    while (reply.rfind('0', 0) != 0 && port.receiveLine(reply, 80, 3000) == 0) {}
  }
  port.send("AT M1 S0=0 S2=43 S6=2 S7=45\r");
  port.receiveLine(reply, 80, 3000);
  if (reply.rfind('0', 0) != 0) {
    r.failure = "configuration: " + reply;
    return r;
  }
  if (t.realPauses) {
    sleepMs(1000);
    port.drain();
  }
  port.send(dial);
  port.receiveLine(reply, 80, 45000);
  // rfind with position 0 looks only at the first character, so "1" and "10" both count as
  // connected, while "7" (busy) ends the call.
  if (!(reply.rfind('1', 0) == 0 || reply.rfind('2', 0) == 0 || reply.rfind('5', 0) == 0)) {
    r.failure = "dial: " + reply;
    return r;
  }

  bool synced = false;
  // Nine probes of up to 3 seconds each give the host about 27 seconds to answer. Any other
  // character just uses up a probe.
  for (int probe = 0; probe < 9 && !synced; ++probe) {
    port.send(std::string(1, FS));
    port.receiveLine(reply, 1, 3000);
    synced = !reply.empty() && reply[0] == FS;
  }
  int status = 0;
  if (!synced) {
    r.failure = "sync";
  } else {
    for (const std::string& record : buildRecords(order)) {
      int refusals = 0;
      // Each round asks with DC1 and sends the frame only after DC2. Any answer but DC2 or ACK
      // counts as a refusal; after 16 the record is given up with status still 0, so the next
      // record follows. A time-out leaves both loops.
      for (;;) {
        port.send(std::string(1, DC1));
        status = port.receiveLine(reply, 1, 5000);
        if (status == 0 && !reply.empty() && reply[0] == DC2) {
          port.send(frameOf(record));
          status = port.receiveLine(reply, 1, 5000);
        }
        if (status != 0) break;
        if (!reply.empty() && reply[0] == ACK) break;
        ++r.refusals;
        if (++refusals == 16) break;
      }
      if (status != 0) break;
    }
    if (status != 0) {
      r.failure = "records: time out";
    } else {
      for (int failures = 0; failures < 16;) {
        port.send(std::string(1, DC3));
        if (port.receiveLine(reply, 80, 5000) != 0) {
          r.failure = "ack: time out";
          break;
        }
        if (!reply.empty() && reply[0] == CAN) {
          r.failure = "ack: CAN";
          break;
        }
        if (reply.empty()) {
          ++failures;
          continue;
        }
        // The last character is the check and the number is at most 12 characters. A longer line
        // is cut to 12 before the check is computed.
        const std::string number = reply.substr(0, reply.size() - 1).substr(0, 12);
        if (checkChar(number) == static_cast<unsigned char>(reply.back())) {
          port.send(std::string(1, ACK));
          r.ackNumber = number;
          r.ok = true;
          break;
        }
        // CAN tells the host that the number was not accepted.
        if (++failures == 16) {
          port.send(std::string(1, CAN));
          r.failure = "ack: bad check";
        }
      }
    }
  }
  port.send(std::string(1, EOT));
  if (!t.hangUp) return r;
  // The modem takes "+++" as an escape only after a quiet guard time, so this reads on until
  // guardMs passes without a byte.
  while (port.receiveLine(reply, 80, t.guardMs) != timeOut) {}
  port.send("+++");
  const int escaped = port.receiveLine(reply, 80, 2000);
  sleepMs(t.guardMs);
  if (escaped != 0 || reply.rfind('0', 0) != 0) {
    r.ok = false;
    r.failure += " hang-up: +++ answered '" + reply + "'";
    return r;
  }
  port.send("ATH0\r");
  if (port.receiveLine(reply, 80, 2000) != 0 || reply.rfind('0', 0) != 0) {
    r.ok = false;
    r.failure += " hang-up: ATH0 answered '" + reply + "'";
  }
  return r;
}

}  // namespace caller
