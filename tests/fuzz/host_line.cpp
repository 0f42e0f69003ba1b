// Bytes from the line into nebhost's modem and seller host, with an order log
// in memory and a trace of both directions. Escape bytes give the fuzzer reach:
// 0xFF n lets n x 50 ms pass; 0xFE n sends a valid frame of a sample order;
// 0xFD n m sends that frame damaged: byte m (of the frame) lost, or with m >= 128
// a noise byte in front of it; 0xFC n m k sends it with a noise byte put in
// before byte m: the control byte k when k < 32 (CR and LF too), else k | 0x80;
// 0xFB n m k sends it with bit k % 8 of byte m flipped; 0xFA ends a read (other
// bytes go in together, as one read gives them, up to an escape). Checked after each run: nothing
// crashed, every stored order is whole and numbered, output is bounded, and no stored or traced text holds more than
// four digits of the card number that went in.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../host/card_check.h"
#include "../host/db_query.h"
#include "../host/scripted_caller.h"
#include "line/host_log.h"
#include "protocol/host_session.h"
#include "store/sqlite_order_store.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

// A number none of whose five-digit pieces the account, the dial string or the
// lead hold.
const char* const cardNumber = "4929 1836 7702 5914";

// The text with the host's own numbers (a call's, an order's "NEB000012345") as '#', whose
// digits are no card's, though over many runs one may match five of its digits. So is the
// lead every record opens with, which the masks keep readable: typed digits just before
// it that match the card's would go on with its first digit.
std::string withoutHostNumbers(std::string text) {
  for (const char* before : {"call ", "NEB"}) {
    for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
      for (std::size_t i = at + std::strlen(before); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        text[i] = '#';
    }
  }
  constexpr std::string_view recordLead = "0000000010000018";
  for (std::size_t at = text.find(recordLead); at != std::string::npos; at = text.find(recordLead, at + 1))
    text.replace(at, recordLead.size(), recordLead.size(), '#');
  return text;
}

// The digits the fuzzer typed itself (not from the frames) do not count as the card's:
// `typedShown` is how many of the card's digits the typed bytes hold. Typed digits just
// before a frame go on with its lead, which the masks keep readable, even where noise
// garbled the lead so that it is not found: its first 0, and a byte of it that a flipped
// bit made another digit, may match the card's next two. The exhaustive fault sweep of
// the store tests checks the rule itself, digit by digit.
bool cardShown(const std::string& text, std::size_t typedShown) {
  const std::size_t shown = hosttest::cardDigitsShown(text, cardNumber);
  return shown > 4 && shown > typedShown + 2;
}

// A stream whose writes are appended to `text`.
std::FILE* traceStream(std::string& text) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* bytes, std::size_t size) -> ssize_t {
    static_cast<std::string*>(cookie)->append(bytes, size);
    return static_cast<ssize_t>(size);
  };
  return fopencookie(&text, "w", io);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> frames = [] {
    std::vector<std::string> f;
    caller::Order o = caller::sampleOrder();
    o.cardNumber = caller::pad(cardNumber, 24);
    for (const auto& r : caller::buildRecords(o)) f.push_back(caller::frameOf(r));
    o.payment = 3;
    o.transmitSeq = 42;
    for (const auto& r : caller::buildRecords(o)) f.push_back(caller::frameOf(r));
    return f;
  }();

  // One store for every run, emptied after each: opening one (its schema, its committer
  // thread) cost more than most runs.
  static const auto opened = nebhost::SqliteOrderStore::open(":memory:").value();
  nebhost::SqliteOrderStore& log = *opened;
  nebhost::SessionOptions options;
  options.callTimeoutMs = 5000;
  if (size > 0) {
    options.seller.refuseFrames = (data[0] & 0x10) != 0;
    options.seller.answerProbe = 1 + (data[0] & 0x03);
    if (data[0] & 0x20) options.seller.ackReply = nebhost::SellerOptions::AckReply::BadCheck;
    if (data[0] & 0x40) options.answer = *nebhost::parseDialAnswer("10");
  }
  // One log too, its lines gathered in `traced` (its writer thread cost a millisecond a run).
  static std::string traced;
  static nebhost::HostLog hostLog(traceStream(traced), true);
  traced.clear();
  std::size_t in = 0, out = 0;
  std::string typed;
  {
    nebhost::LineLog trace(hostLog, "fuzz");
    nebhost::HostSession session(log, options, [&](const std::string& text) { trace.message(text); });
    std::int64_t now = 0;
    session.lineConnected(now);
    auto say = [&](const std::string& bytes) {
      trace.traceBytes(true, bytes);
      const std::string reply = session.receive(bytes, now);
      trace.traceBytes(false, reply);
      out += reply.size();
      in += bytes.size();
    };

    // Plain bytes go in together, as one read of the line gives them, up to the next
    // escape (0xFA alone ends a read).
    std::string read;
    auto endRead = [&] {
      if (read.empty()) return;
      say(read);
      read.clear();
    };

    // An odd first byte starts on line, so that the seller is reached at once.
    if (size > 0 && (data[0] & 1)) say("ATE0V0\rATDT1\r");
    for (std::size_t i = 1; i < size; ++i) {
      if (data[i] < 0xFA) {
        typed += static_cast<char>(data[i]);
        read += static_cast<char>(data[i]);
        continue;
      }
      endRead();
      if (data[i] == 0xFF && i + 1 < size) {
        now += std::int64_t{data[++i]} * 50;
        const std::string reply = session.tick(now);
        trace.traceBytes(false, reply);
        out += reply.size();
      } else if (data[i] == 0xFE && i + 1 < size) {
        say(frames[data[++i] % frames.size()]);
      } else if (data[i] == 0xFD && i + 2 < size) {
        std::string f = frames[data[i + 1] % frames.size()];
        const std::uint8_t how = data[i + 2];
        i += 2;
        if (how >= 128) {
          f.insert(f.begin(), static_cast<char>(how & 0x7F));
        } else {
          f.erase(how % f.size(), 1);
        }
        say(f);
      } else if (data[i] == 0xFC && i + 3 < size) {
        std::string f = frames[data[i + 1] % frames.size()];
        const std::uint8_t noise = data[i + 3] < 32 ? data[i + 3] : static_cast<std::uint8_t>(data[i + 3] | 0x80);
        f.insert(f.begin() + static_cast<std::ptrdiff_t>(data[i + 2] % f.size()), static_cast<char>(noise));
        i += 3;
        say(f);
      } else if (data[i] == 0xFB && i + 3 < size) {
        std::string f = frames[data[i + 1] % frames.size()];
        char& flipped = f[data[i + 2] % f.size()];
        flipped = static_cast<char>(flipped ^ (1 << (data[i + 3] % 8)));
        i += 3;
        say(f);
      }
      if (auto d = session.nextDeadline()) require(*d >= now - options.callTimeoutMs, "deadline in the past");
    }
    endRead();
    now += 120000;
    trace.traceBytes(false, session.tick(now));
    session.lineEnded("line-closed");
    trace.flushTrace(true);
  }
  hostLog.flush();

  // Replies are echo, result codes and one answer per protocol byte: bounded by the input.
  require(out <= 16 * in + 64, "output out of proportion");
  const std::size_t typedShown = hosttest::cardDigitsShown(typed, cardNumber);
  sqlite3* db = log.handle();
  using hosttest::queryInt;
  require(queryInt(db,
                   "SELECT count(*) FROM orders WHERE ack_number IS NULL OR ack_number NOT GLOB "
                   "'NEB[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'") == 0,
          "order without a proper number");
  require(queryInt(db,
                   "SELECT count(*) FROM orders o WHERE NOT EXISTS "
                   "(SELECT 1 FROM order_lines l WHERE l.order_id = o.id)") == 0,
          "order without lines");
  require(queryInt(db, "SELECT count(*) FROM records WHERE length(data) > 160") == 0, "record not bounded");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT data FROM records UNION ALL SELECT dialled FROM calls UNION ALL "
                     "SELECT coalesce(card_number, '') FROM orders",
                     -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const std::string stored = text ? text : "";
    if (cardShown(stored, typedShown)) std::fprintf(stderr, "stored: %s\n", nebhost::describeBytes(stored).c_str());
    require(!cardShown(stored, typedShown), "card number in the clear in the order log");
  }
  sqlite3_finalize(st);
  std::size_t lineStart = 0;
  while (lineStart < traced.size()) {
    const std::size_t lineEnd = std::min(traced.find('\n', lineStart), traced.size());
    // Past the line's time ("2027-01-02T09:36:02.591Z "), whose digits are no card's.
    const std::size_t space = traced.find(' ', lineStart), textAt = space < lineEnd ? space + 1 : lineEnd;
    const std::string line = withoutHostNumbers(traced.substr(textAt, lineEnd - textAt));
    if (cardShown(line, typedShown)) std::fprintf(stderr, "traced: %s\n", line.c_str());
    require(!cardShown(line, typedShown), "card number in the clear in the trace");
    lineStart = lineEnd + 1;
  }
  require(queryInt(db, "SELECT count(*) FROM calls WHERE ended_at IS NULL") == 0, "call left open");
  require(sqlite3_exec(db, "DELETE FROM order_lines; DELETE FROM orders; DELETE FROM records; DELETE FROM calls",
                       nullptr, nullptr, nullptr) == SQLITE_OK,
          "store emptied");
  return 0;
}
