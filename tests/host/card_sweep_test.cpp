// Every single fault of a card frame, through the host's real session code: each
// bit of each byte flipped, each byte lost, and a handful of bytes put in before
// each byte, for the number written in five groupings. Each fault is a call of its
// own that then offers the frame again as the order program does, and goes on to
// the acknowledgement. Whatever the host made of the fault, no stored record (in
// either store, read back through its own code), trace line, log line, report or
// inbox page shows a digit of the number other than its last four, and those only
// where the good frame shows them.
//
// Stored texts and the trace are checked by position: masking never moves a byte,
// so each masked byte is matched with the byte sent, and a card digit counts as
// shown when its place holds anything but '*' (a digit with a flipped bit gives the
// digit back as surely as the digit itself).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "card_check.h"
#include "common/cp437.h"
#include "inbox/html.h"
#include "inbox/inbox_pages.h"
#include "line/host_log.h"
#include "pg_server.h"
#include "protocol/host_session.h"
#include "scripted_caller.h"
#include "store/order_report.h"
#include "store/order_store.h"
#include "store/sqlite_order_store.h"
#include "temp_work_dir.h"

namespace nebhost {
namespace {

const std::string FS(1, ctl::FS), DC1(1, ctl::DC1), DC2(1, ctl::DC2), DC3(1, ctl::DC3), ACK(1, ctl::ACK),
    EOT(1, ctl::EOT);

// Its digits hold no five of a number the host writes itself (a call number, an
// acknowledgement number "NEB000001234" up to the sweep's count).
const char* const groupings[] = {"4929371856209847", "4929 3718 5620 9847", "4929-3718-5620-9847",
                                 "4929.3718.5620.9847", "4929+3718+5620+9847"};
// Noise put in: the protocol's bytes that break a frame, line ends, a separator, a
// digit, a letter, and bytes from 128 up (0x80 leaves the check character as it was).
const unsigned char putIn[] = {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x18, ' ', '.', '7', 'x', 0x80, 0xFF};
constexpr int lastFourFrom = 12;  // the number's digits from this one on may be shown

// One fault of a unit (DC1 and the card frame): the bytes sent, and for each of them
// the place in the unit of the byte it came from (-1: a byte put in).
struct Fault {
  std::string name;
  std::string bytes;
  std::vector<int> origin;
};

std::vector<Fault> faultsOf(const std::string& unit) {
  std::vector<int> same(unit.size());
  std::iota(same.begin(), same.end(), 0);
  std::vector<Fault> out;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Fault f{"bit " + std::to_string(bit) + " of byte " + std::to_string(i) + " flipped", unit, same};
      f.bytes[i] = static_cast<char>(f.bytes[i] ^ (1 << bit));
      out.push_back(std::move(f));
    }
  }
  for (std::size_t i = 0; i < unit.size(); ++i) {
    Fault f{"byte " + std::to_string(i) + " lost", unit, same};
    f.bytes.erase(i, 1);
    f.origin.erase(f.origin.begin() + static_cast<std::ptrdiff_t>(i));
    out.push_back(std::move(f));
  }
  for (std::size_t i = 0; i <= unit.size(); ++i) {
    for (unsigned char v : putIn) {
      Fault f{"byte " + std::to_string(v) + " put in before byte " + std::to_string(i), unit, same};
      f.bytes.insert(i, 1, static_cast<char>(v));
      f.origin.insert(f.origin.begin() + static_cast<std::ptrdiff_t>(i), -1);
      out.push_back(std::move(f));
    }
  }
  return out;
}

// The bytes of a trace line as describeBytes wrote them.
std::string undescribe(std::string_view text) {
  static const std::map<std::string, char, std::less<>> names = {{"EOT", 4},  {"ACK", 6},  {"LF", 10},  {"CR", 13},
                                                                 {"DC1", 17}, {"DC2", 18}, {"DC3", 19}, {"NAK", 21},
                                                                 {"CAN", 24}, {"FS", 28}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      out += text[i++];
      continue;
    }
    const std::size_t end = text.find('>', i);
    const std::string name(text.substr(i + 1, end - i - 1));
    const auto named = names.find(name);
    out += named != names.end() ? named->second : static_cast<char>(std::stoi(name, nullptr, 16));
    i = end + 1;
  }
  return out;
}

// A text without its times ("2027-01-02T09:36:02.591Z", "2027-01-02 09:36:02"), whose
// digits are no card's.
std::string withoutTimes(const std::string& text) {
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  auto digits = [&](std::size_t i, std::size_t n) {
    for (std::size_t k = i; k < i + n; ++k)
      if (at(k) < '0' || at(k) > '9') return false;
    return true;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (digits(i, 4) && at(i + 4) == '-' && digits(i + 5, 2) && at(i + 7) == '-' && digits(i + 8, 2) &&
        (at(i + 10) == ' ' || at(i + 10) == 'T') && digits(i + 11, 2) && at(i + 13) == ':' && digits(i + 14, 2)) {
      std::size_t end = i + 16;
      while (end < text.size() &&
             ((text[end] >= '0' && text[end] <= '9') || text[end] == ':' || text[end] == '.' || text[end] == 'Z'))
        ++end;
      out += "<time>";
      i = end;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// One call: the caller's side played into a session on virtual time.
struct Call {
  std::string label;
  const Fault* fault = nullptr;
  std::string sent;  // every byte the caller sent
  std::size_t faultAt = 0, goodAt = 0;
  std::int64_t callId = 0;
  std::vector<std::string> problems;
};

class Sweep {
 public:
  Sweep(OrderStore& store, HostLog& log) : store_(store), log_(log) {}

  // The calls of one grouping, one after the other, as one line takes them.
  void run(std::size_t grouping, std::vector<Call>& calls) {
    caller::Order order = caller::sampleOrder();
    order.cardNumber = caller::pad(groupings[grouping], 24);
    const std::vector<std::string> records = caller::buildRecords(order);
    for (std::size_t k = 0; k < calls.size(); ++k) {
      Call& c = calls[k];
      c.label = "g" + std::to_string(grouping) + "-" + std::to_string(k);
      LineLog trace(log_, c.label);
      SessionOptions options;
      options.lineName = c.label;
      HostSession session(store_, options, [&](const std::string& note) {
        trace.message(note);
        const std::string opening = "call ";
        if (note.compare(0, opening.size(), opening) == 0 &&
            note.find(" on " + c.label + ": dialled") != std::string::npos)
          c.callId = std::stoll(note.substr(opening.size()));
      });
      std::int64_t t = 1000000;
      session.lineConnected(t);
      auto say = [&](const std::string& bytes, int afterMs = 10) {
        t += afterMs;
        trace.traceBytes(true, bytes);
        c.sent += bytes;
        std::string reply = session.receive(bytes, t);
        trace.traceBytes(false, reply);
        return reply;
      };
      auto wait = [&](int ms) {
        t += ms;
        std::string reply = session.tick(t);
        trace.traceBytes(false, reply);
        return reply;
      };
      auto expect = [&](bool ok, const std::string& what) {
        if (!ok) c.problems.push_back(what);
      };
      say("AT E0 Q0 V0\r");
      say("AT M1 S0=0 S2=43 S6=2 S7=45\r", 1000);
      expect(say("ATDT,1-800-555-0100\r", 1000) == "1\r", "no connection");
      expect(say(FS) == FS, "no FS");
      for (const std::string& r : records) {
        if (r.compare(28, 4, "0303") == 0) {
          c.faultAt = c.sent.size();
          say(c.fault->bytes);
          c.goodAt = c.sent.size();
        }
        const std::string ready = say(DC1);
        expect(!ready.empty() && ready.back() == ctl::DC2, "no DC2 for " + r.substr(28, 4));
        expect(say(caller::frameOf(r)) == ACK, "record " + r.substr(28, 4) + " not accepted");
      }
      const std::string ack = say(DC3);
      expect(ack.size() > 2 && ack.back() == ctl::CR, "no acknowledgement");
      say(ACK);
      say(EOT);
      wait(2100);
      say("+++", 2000);
      wait(1000);
      say("ATH0\r", 3000);
      session.lineEnded("line-closed");
      trace.flushTrace(true);
    }
  }

 private:
  OrderStore& store_;
  HostLog& log_;
};

// What one call's texts show of the number, by position.
class Shown {
 public:
  explicit Shown(const std::string& unit) : unit_(unit), cardIndex_(unit.size(), -1) {
    int n = 0;
    for (std::size_t i = 1 + 32; i < 1 + 32 + 24; ++i)
      if (unit[i] >= '0' && unit[i] <= '9') cardIndex_[i] = n++;
  }

  // The number's digits that `masked` shows where it lies at `at` over `bytes`, whose
  // places in the unit are `origin`.
  std::set<int> at(const std::string& masked, const std::string& bytes, const std::vector<int>& origin,
                   std::size_t at) const {
    std::set<int> out;
    for (std::size_t j = 0; j < masked.size() && at + j < bytes.size(); ++j) {
      const int from = origin[at + j];
      if (from >= 0 && cardIndex_[static_cast<std::size_t>(from)] >= 0 && masked[j] != '*')
        out.insert(cardIndex_[static_cast<std::size_t>(from)]);
    }
    return out;
  }

  // Where a stored record may lie over `bytes`: every place its unmasked bytes match.
  static std::vector<std::size_t> placesOf(const std::string& masked, const std::string& bytes) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k + masked.size() <= bytes.size(); ++k) {
      bool fits = true;
      for (std::size_t j = 0; j < masked.size() && fits; ++j) fits = masked[j] == '*' || masked[j] == bytes[k + j];
      if (fits) out.push_back(k);
    }
    return out;
  }

  const std::string& unit() const { return unit_; }

 private:
  std::string unit_;
  std::vector<int> cardIndex_;
};

std::string describe(const std::set<int>& digits) {
  std::string out;
  for (int d : digits) out += std::to_string(d) + " ";
  return out;
}

// The sweep on one store: every fault of every grouping, checked in every text.
void sweep(OrderStore& store, const std::string& storeName) {
  TempWorkDir dir("card-sweep");
  const std::string logPath = (dir.path() / "host.log").string();
  std::vector<std::string> units;
  std::vector<std::vector<Fault>> faults;
  std::vector<std::vector<Call>> calls;
  for (const char* g : groupings) {
    caller::Order order = caller::sampleOrder();
    order.cardNumber = caller::pad(g, 24);
    for (const std::string& r : caller::buildRecords(order))
      if (r.compare(28, 4, "0303") == 0) units.push_back(DC1 + caller::frameOf(r));
    faults.push_back(faultsOf(units.back()));
    calls.emplace_back(faults.back().size());
    for (std::size_t k = 0; k < faults.back().size(); ++k) calls.back()[k].fault = &faults.back()[k];
  }
  {
    std::FILE* file = std::fopen(logPath.c_str(), "w");
    ASSERT_NE(file, nullptr);
    HostLog log(file, true);
    Sweep s(store, log);
    // The groupings on lines of their own, side by side, as the host serves its lines.
    std::vector<std::thread> lines;
    for (std::size_t g = 0; g < calls.size(); ++g) lines.emplace_back([&, g] { s.run(g, calls[g]); });
    for (auto& l : lines) l.join();
    log.flush();
    std::fclose(file);
  }
  store.flush();

  // The log's lines by call: the trace of each direction, and the rest.
  std::map<std::string, std::string> rx, tx;
  std::map<std::string, std::vector<std::string>> notes;
  {
    std::ifstream in(logPath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t labelAt = line.find(' ') + 1, colon = line.find(": ", labelAt);  // past the time
      ASSERT_NE(colon, std::string::npos) << line;
      const std::string label = line.substr(labelAt, colon - labelAt), text = line.substr(colon + 2);
      if (text.compare(0, 3, "rx ") == 0) {
        rx[label] += undescribe(text.substr(3));
      } else if (text.compare(0, 3, "tx ") == 0) {
        tx[label] += undescribe(text.substr(3));
      } else {
        notes[label].push_back(text);
      }
    }
  }
  std::map<std::int64_t, StoredOrder> orders;
  EXPECT_TRUE(store.forEachOrder({}, [&](const StoredOrder& o) { orders[o.callId] = o; }));

  std::size_t cases = 0, rowsOfFaults = 0;
  for (std::size_t g = 0; g < calls.size(); ++g) {
    const Shown shown(units[g]);
    std::vector<int> same(units[g].size());
    std::iota(same.begin(), same.end(), 0);
    for (const Call& c : calls[g]) {
      ++cases;
      const Fault& f = *c.fault;
      const std::string where = storeName + ", " + groupings[g] + ", " + f.name;
      for (const std::string& p : c.problems) ADD_FAILURE() << where << ": " << p;
      std::set<int> all;
      auto add = [&](const std::set<int>& s, const std::string& what) {
        all.insert(s.begin(), s.end());
        for (int d : s)
          if (d < lastFourFrom) ADD_FAILURE() << where << ": " << what << " shows digit " << d << " of the number";
      };

      // The trace: every byte sent, masked in place.
      const std::string& traced = rx[c.label];
      ASSERT_EQ(traced.size(), c.sent.size()) << where << ": the trace holds every byte, none moved";
      add(shown.at(traced.substr(c.faultAt, f.bytes.size()), f.bytes, f.origin, 0), "the trace of the fault");
      const std::set<int> good = shown.at(traced.substr(c.goodAt, units[g].size()), units[g], same, 0);
      add(good, "the trace of the good frame");
      EXPECT_EQ(good, (std::set<int>{12, 13, 14, 15})) << where << ": the good frame shows its last four digits";
      EXPECT_EQ(traced[c.goodAt + units[g].size() - 3], '*')
          << where << ": the good frame's check character, which would give away the sum of the digits masked";
      EXPECT_LE(hosttest::cardDigitsShown(tx[c.label], groupings[g]), 4u) << where << ": what the host sent";
      for (const std::string& n : notes[c.label])
        EXPECT_LE(hosttest::cardDigitsShown(withoutTimes(n), groupings[g]), 4u) << where << ": " << n;

      // The records, read back through the store's own code.
      ASSERT_NE(c.callId, 0) << where;
      const std::vector<StoredRecord> rows = store.callRecords(c.callId).value();
      for (const StoredRecord& row : rows) {
        const std::string& text = row.record.record;
        EXPECT_LE(hosttest::cardDigitsShown(text, groupings[g]), 4u) << where << ": " << describeBytes(text);
        std::set<int> fromFault;
        for (std::size_t k : Shown::placesOf(text, f.bytes)) {
          const std::set<int> s = shown.at(text, f.bytes, f.origin, k);
          fromFault.insert(s.begin(), s.end());
          // The code is read from the frame's place for it: never a digit of the number.
          if (!row.record.code.empty()) {
            const std::set<int> code = shown.at(row.record.code, f.bytes, f.origin, k + 28);
            EXPECT_TRUE(code.empty()) << where << ": code " << row.record.code;
          }
        }
        if (!Shown::placesOf(text, f.bytes).empty() && Shown::placesOf(text, units[g].substr(1)).empty())
          ++rowsOfFaults;
        if (!Shown::placesOf(text, f.bytes).empty() || !Shown::placesOf(text, units[g]).empty()) {
          EXPECT_LT(row.record.checkChar, 0) << where << ": a card record's check character is not kept";
        }
        add(fromFault, "a stored record (" + describeBytes(text) + ")");
        for (std::size_t k : Shown::placesOf(text, units[g]))
          add(shown.at(text, units[g], same, k), "a stored record (" + describeBytes(text) + ")");
      }
      EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](int d) { return d >= lastFourFrom; }))
          << where << ": the texts of the call show " << describe(all);

      // The order, its reports and its page.
      const auto found = orders.find(c.callId);
      ASSERT_NE(found, orders.end()) << where << ": one fault and the order still arrives";
      EXPECT_EQ(found->second.order.cardNumber, "************9847") << where;
      for (ReportFormat format : {ReportFormat::Table, ReportFormat::Json, ReportFormat::Csv}) {
        const std::string report = withoutTimes(formatOrders(format, {found->second}));
        EXPECT_LE(hosttest::cardDigitsShown(report, groupings[g]), 4u) << where << ": " << report;
      }
      const std::string page = renderOrderPage(found->second, rows);
      EXPECT_LE(hosttest::cardDigitsShown(withoutTimes(page), groupings[g]), 4u) << where;
      for (const StoredRecord& row : rows)
        EXPECT_NE(page.find(htmlEscape(common::cp437ToUtf8(row.record.record))), std::string::npos)
            << where << ": the page shows the record as stored";
    }
  }
  std::printf("card sweep on %s: %zu faults (%zu groupings), %zu records stored from the faults\n", storeName.c_str(),
              cases, calls.size(), rowsOfFaults);
}

TEST(CardSweep, EverySingleFaultOfACardFrameOnSqlite) {
  const auto store = SqliteOrderStore::open(":memory:").value();
  sweep(*store, "SQLite");
}

TEST(CardSweep, EverySingleFaultOfACardFrameOnPostgresql) {
  auto& server = pgtest::Server::shared();
  if (!server.available()) GTEST_SKIP() << "PostgreSQL server not available: " << server.whyNot();
  auto store = openOrderStore(server.createDatabase()).value();
  sweep(*store, "PostgreSQL");
}

}  // namespace
}  // namespace nebhost
