#include "protocol/host_session.h"
#include "store/sqlite_order_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "db_query.h"
#include "scripted_caller.h"

namespace nebhost {
namespace {

using hosttest::queryInt;
using hosttest::queryText;

// Strings rather than chars, so that they can be passed to say, compared with its reply and joined
// with +, as in DC1 + "junk\r\n".
const std::string FS(1, ctl::FS), DC1(1, ctl::DC1), DC2(1, ctl::DC2), DC3(1, ctl::DC3), ACK(1, ctl::ACK),
    NAK(1, ctl::NAK), CAN(1, ctl::CAN), EOT(1, ctl::EOT);

// The program's side of a call played into a session on virtual time.
class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(const std::string& path = ":memory:")
      : opened(SqliteOrderStore::open(path).value()), log(*opened) {}

  // Builds the session on first use and reports the line as connected at the current virtual time.
  // After session.reset() the next use builds a new one on the same log.
  HostSession& host() {
    if (!session) {
      session = std::make_unique<HostSession>(log, options, [this](const std::string& n) { notes.push_back(n); });
      session->lineConnected(t);
    }
    return *session;
  }
  // The clock moves before the bytes arrive, so afterMs is the silence in front of them.
  std::string say(std::string_view bytes, int afterMs = 10) {
    t += afterMs;
    return host().receive(bytes, t);
  }
  // Lets time pass with no input and returns what the session sends of its own accord, such as a
  // result code that falls due.
  std::string wait(int ms) {
    t += ms;
    return host().tick(t);
  }
  // The first command still comes back as an echo; its E0 turns the echo off and its V0 turns
  // result codes into digits, so the later replies are bare, like 0 and CR. A failed ASSERT leaves
  // only this helper, and the test itself goes on.
  void dialIn(const char* dialReply = "1\r") {
    ASSERT_EQ(say("AT E0 Q0 V0\r"), "AT E0 Q0 V0\r0\r");
    ASSERT_EQ(say("AT M1 S0=0 S2=43 S6=2 S7=45\r", 1000), "0\r");
    ASSERT_EQ(say("ATDT,1-800-555-0100\r", 1000), dialReply);
  }
  // Needs a connected call. FS is answered with FS, then each record takes two exchanges: DC1 is
  // granted by DC2, and the framed record is accepted with ACK.
  void sendRecords(const caller::Order& o) {
    ASSERT_EQ(say(FS), FS);
    for (const std::string& r : caller::buildRecords(o)) {
      ASSERT_EQ(say(DC1), DC2);
      ASSERT_EQ(say(caller::frameOf(r)), ACK) << r;
    }
  }
  std::string askAck() {
    std::string reply = say(DC3);
    // A good reply is the number, one check character and CR: 12 + 1 + 1 = 14 bytes for
    // NEB000000001. Anything of another shape is returned as it came, without an ACK, so that the
    // test's comparison shows it.
    if (reply.size() < 2 || reply.back() != ctl::CR) return reply;
    std::string number = reply.substr(0, reply.size() - 2);
    // The cast keeps a check character of 0x80 or more from turning negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(reply[reply.size() - 2]), caller::checkChar(number));
    say(ACK);
    return number;
  }
  void hangUp() {
    say(EOT);
    EXPECT_EQ(wait(2100), "");
    // The escape needs silence on both sides. There is 2000 ms before it, and the reply is due
    // exactly 1000 ms after it: nothing at 999, then 0 one millisecond later. Only then is the
    // modem in command mode and able to take ATH0.
    EXPECT_EQ(say("+++", 2000), "");
    EXPECT_EQ(wait(999), "");
    EXPECT_EQ(wait(1), "0\r");
    EXPECT_EQ(say("ATH0\r", 3000), "0\r");
  }
  sqlite3* db() { return log.handle(); }

  std::unique_ptr<SqliteOrderStore> opened;
  SqliteOrderStore& log;
  SessionOptions options;
  std::unique_ptr<HostSession> session;
  std::vector<std::string> notes;
  // Virtual time in milliseconds, moved only by say and wait.
  std::int64_t t = 1000000;
};

TEST_F(SessionTest, FullCallIsLoggedFieldByField) {
  dialIn();
  sendRecords(caller::sampleOrder());
  EXPECT_EQ(askAck(), "NEB000000001");
  hangUp();
  EXPECT_FALSE(host().callActive());

  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM calls"), 1);
  EXPECT_EQ(queryText(db(), "SELECT outcome FROM calls"), "hang-up");
  EXPECT_EQ(queryText(db(), "SELECT dialled FROM calls"), "T,1-800-555-0100");
  EXPECT_EQ(queryInt(db(), "SELECT ended_at IS NOT NULL FROM calls"), 1);

  const auto records = caller::buildRecords(caller::sampleOrder());
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM records WHERE accepted = 1 AND check_ok = 1 AND call_id = 1"),
            static_cast<long long>(records.size()));
  EXPECT_EQ(queryText(db(), "SELECT group_concat(code, ' ') FROM records"),
            "0100 0101 0103 0104 0200 0201 0202 0203 0204 0301 0302 0303 0304 0305 0400 0402");
  // Looks through the raw record text as well as the order row: the row checked below keeps only
  // the last four card digits readable, and the run 3333 may not turn up in any record.
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM records WHERE instr(data, '3333') > 0"), 0);

  // The status is accepted because askAck answered with ACK. Before that answer the row reads
  // sent, as the durable test shows.
  EXPECT_EQ(queryText(db(), "SELECT ack_number || '|' || status || '|' || account || '|' || transmit_seq FROM orders"),
            "NEB000000001|accepted|5551234567|0");
  // In SQL, joining with || gives NULL as soon as one column is NULL, so the empty second address
  // line has to be stored as an empty string. It shows as two bars in a row.
  EXPECT_EQ(queryText(db(),
                      "SELECT sold_to_name || '|' || sold_to_address1 || '|' || sold_to_address2 || '|' || "
                      "sold_to_city_st_zip || '|' || sold_to_phone FROM orders"),
            "Ada Lovelace|12 St James's Square||London, UK  SW1Y 4JH|555-123-4567");
  EXPECT_EQ(queryText(db(), "SELECT ship_to_name || '|' || ship_to_address2 FROM orders"),
            "Charles Babbage|Marylebone");
  EXPECT_EQ(queryText(db(),
                      "SELECT ship_via || '|' || payment || '|' || card_number || '|' || card_expiry || '|' || "
                      "card_holder FROM orders"),
            "2: U.S. Postal Service|1: MasterCard|************1111|09/27|A A LOVELACE");
  // The stored line numbers keep their gap, 1 and then 3, so they are not a running count of the
  // rows.
  EXPECT_EQ(queryText(db(),
                      "SELECT group_concat(line_no || ':' || isbn || ':' || title || ':' || qty, ';') "
                      "FROM order_lines"),
            "1:0-201-89683-4:The Art of Programming:2;3:0-13-110362-8:The C Programming Lang:7");
}

TEST_F(SessionTest, NextCallStartsFromAResetModem) {
  dialIn();
  sendRecords(caller::sampleOrder());
  askAck();
  hangUp();
  EXPECT_TRUE(host().modem().atDefaults());
  // The same order goes again with only transmitSeq changed, and gets a row and the next number of
  // its own.
  caller::Order o = caller::sampleOrder();
  o.transmitSeq = 1;
  dialIn();  // echo is on again, as after a reset
  sendRecords(o);
  EXPECT_EQ(askAck(), "NEB000000002");
  hangUp();
  EXPECT_EQ(queryText(db(), "SELECT group_concat(transmit_seq) FROM (SELECT transmit_seq FROM orders ORDER BY id)"),
            "0,1");
}

TEST_F(SessionTest, HangUpMidRecordLeavesNoOrder) {
  dialIn();
  say(FS);
  const auto records = caller::buildRecords(caller::sampleOrder());
  for (int i = 0; i < 3; ++i) {
    say(DC1);
    ASSERT_EQ(say(caller::frameOf(records[static_cast<std::size_t>(i)])), ACK);
  }
  ASSERT_EQ(say(DC1), DC2);
  // At most 30 bytes of the fourth record arrive before the line drops. The three complete records
  // stay in the log, the partial one leaves no row, and without DC3 there is no order.
  say(caller::frameOf(records[3]).substr(0, 30));
  host().lineEnded("line-closed");
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM orders"), 0);
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM records"), 3);
  EXPECT_EQ(queryText(db(), "SELECT outcome FROM calls"), "line-closed");
}

TEST_F(SessionTest, EscapeAndHangUpBeforeDc3LeavesNoOrder) {
  dialIn();
  say(FS);
  say(DC1);
  say(caller::frameOf(caller::buildRecords(caller::sampleOrder())[0]));
  hangUp();
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM orders"), 0);
  EXPECT_EQ(queryText(db(), "SELECT outcome FROM calls"), "hang-up");
}

TEST_F(SessionTest, CallerThatFallsSilentIsTimedOut) {
  // Has to come before dialIn, which builds the session.
  options.callTimeoutMs = 60000;
  dialIn();
  say(FS);
  // The time-out runs from the last bytes received, here the FS at t.
  EXPECT_EQ(host().nextDeadline(), t + 60000);
  EXPECT_EQ(wait(59999), "");
  EXPECT_TRUE(host().callActive());
  EXPECT_EQ(wait(1), "3\r") << "NO CARRIER, as the modem reports a lost carrier";
  EXPECT_FALSE(host().callActive());
  EXPECT_EQ(queryText(db(), "SELECT outcome FROM calls"), "time-out");
  EXPECT_TRUE(host().modem().atDefaults());
  // The echo and the worded OK show that the E0 and V0 set by dialIn went with the reset.
  EXPECT_EQ(say("AT\r"), "AT\r\r\nOK\r\n") << "back to waiting for the next call";
}

// A call may not grow without end: past its bounds it is refused, the modem
// drops the carrier and a TCP line is closed.
TEST_F(SessionTest, CallPastItsBoundsIsRefused) {
  // Each case sets one bound low and keeps the other out of reach: 3000 bytes against 2000, or 30
  // records against 20, which at 7 bytes each make only 210 bytes.
  const struct {
    const char* name;
    std::int64_t maxBytes;
    int maxRecords;
    std::string flood;  // sent once connected, in pieces of at most 100 bytes
    const char* outcome;
  } cases[] = {
      {"bytes", 2000, 1000, std::string(3000, 'x'), "refused: more than 2000 bytes"},
      {"records", 1 << 20, 20,
       [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += DC1 + "junk\r\n";
         return s;
       }(),
       "refused: more than 20 records"},
  };
  for (const auto& c : cases) {
    // A new session is needed for the new bounds, but the log is kept, so each case reads the call
    // with the highest id.
    session.reset();
    notes.clear();
    options.maxCallBytes = c.maxBytes;
    options.maxCallRecords = c.maxRecords;
    options.closeWhenIdle = true;
    dialIn();
    std::string out;
    for (std::size_t at = 0; at < c.flood.size() && !host().hangUpWanted(); at += 100)
      out += say(c.flood.substr(at, 100));
    EXPECT_TRUE(host().hangUpWanted()) << c.name;
    EXPECT_FALSE(host().callActive()) << c.name;
    EXPECT_EQ(out.substr(out.size() - 2), "3\r") << c.name << ": NO CARRIER";
    EXPECT_EQ(queryText(db(), "SELECT outcome FROM calls ORDER BY id DESC LIMIT 1"), c.outcome) << c.name;
    EXPECT_EQ(say("AT\r"), "") << c.name << ": nothing more is taken on a line being closed";
  }
}

TEST_F(SessionTest, IdleLineInCommandModeIsLetGo) {
  options.idleTimeoutMs = 5000;
  options.closeWhenIdle = true;
  EXPECT_EQ(say("AT\r"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(host().nextDeadline(), t + 5000);
  wait(4999);
  EXPECT_FALSE(host().hangUpWanted());
  wait(1);
  EXPECT_TRUE(host().hangUpWanted());
  // ASSERT, as calling back() on an empty vector is undefined.
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes.back().find("idle in command mode for 5 s"), std::string::npos) << notes.back();
}

// A caller that never falls silent still cannot keep a line: a TCP line that has
// not dialled some time after its connection is closed, and a call that goes on
// too long is refused, however often bytes arrive. A fixed line is not closed.
TEST_F(SessionTest, ACallerThatKeepsSendingStillLetsTheLineGo) {
  const struct {
    const char* name;
    bool closeWhenIdle, dial;
    std::int64_t endsAtMs;  // after the start of the trickle; 0: it never ends
    const char* says;
  } cases[] = {
      {"no dial on a TCP line", true, false, 30000, "no dial in 30 s, line closed"},
      {"a call too long", false, true, 60000, "refused: longer than 60 s"},
      {"no dial on a fixed line", false, false, 0, ""},
  };
  for (const auto& c : cases) {
    session.reset();
    notes.clear();
    options.closeWhenIdle = c.closeWhenIdle;
    options.dialTimeoutMs = 30000;
    options.maxCallMs = 60000;
    host();
    if (c.dial) dialIn();
    const std::int64_t trickle = t;  // the connection, or the dial
    std::string out;
    bool ended = false;
    while (t - trickle < 120000 && !ended) {
      out += say(" ", 2000);  // one byte every two seconds: never silent for long
      out += host().tick(t);
      ended = host().hangUpWanted() || (c.dial && !host().callActive());
    }
    EXPECT_EQ(ended, c.endsAtMs != 0) << c.name;
    if (c.endsAtMs == 0) continue;
    EXPECT_EQ(t - trickle, c.endsAtMs) << c.name;
    ASSERT_FALSE(notes.empty()) << c.name;
    EXPECT_NE(notes.back().find(c.says), std::string::npos) << c.name << ": " << notes.back();
    if (c.dial) {
      EXPECT_EQ(out.substr(out.size() - 2), "3\r") << c.name << ": NO CARRIER";
      EXPECT_EQ(queryText(db(), "SELECT outcome FROM calls ORDER BY id DESC LIMIT 1"), c.says) << c.name;
    }
  }
}

// Digits a caller sent apart, with control characters between them, are not
// joined into one longer number in the call log: the line is refused instead.
TEST_F(SessionTest, DialStringCutByControlCharactersIsRefused) {
  ASSERT_EQ(say("AT E0 Q0 V0\r"), "AT E0 Q0 V0\r0\r");
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, at which a plain C string would end. Zeros between digits
  // give 4 and log no call; a single zero after the last digit joins nothing, so the second string
  // is dialled as 1.
  EXPECT_EQ(say("ATDT,1\0\0"s + "836770\0\x10\r"s, 1000), "4\r");
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM calls"), 0);
  EXPECT_EQ(say("ATDT,1\0\r"s, 1000), "1\r");
  EXPECT_EQ(queryText(db(), "SELECT dialled FROM calls"), "T,1");
}

TEST_F(SessionTest, BusyLineIsLoggedAsACall) {
  // The call gets its row and its end time at once, although no carrier ever came up.
  options.answer = *parseDialAnswer("busy");
  dialIn("7\r");
  EXPECT_FALSE(host().callActive());
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM calls WHERE ended_at IS NOT NULL"), 1);
  EXPECT_EQ(queryText(db(), "SELECT outcome FROM calls"), "busy");
}

TEST_F(SessionTest, DatabaseFailureMeansNoAcknowledgement) {
  // The trigger fails only the inserts into order_lines, so the records are still accepted and the
  // failure falls at DC3, in the middle of storing the order.
  ASSERT_EQ(
      sqlite3_exec(db(),
                   "CREATE TRIGGER no_lines BEFORE INSERT ON order_lines BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  dialIn();
  sendRecords(caller::sampleOrder());
  EXPECT_EQ(say(DC3), CAN + "\r");
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM orders"), 0) << "the half-written order was rolled back";
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM order_lines"), 0);
}

TEST_F(SessionTest, HostileBytesNeitherCrashNorMakeOrders) {
  // A fixed seed lets a failing run be repeated.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string junk;
  for (int round = 0; round < 200; ++round) {
    junk.clear();
    const int n = byte(rng) * 4;
    for (int i = 0; i < n; ++i) junk += static_cast<char>(byte(rng));
    // Dialling every tenth round lets the junk reach a connected call as well as the command
    // parser.
    if (round % 10 == 0) junk += "ATDT1\r";
    if (round % 15 == 0) junk += DC1 + std::string(5000, '\xE4') + "\0\r\n";
    const std::string out = say(junk, byte(rng) * 20);
    // The bound grows with the input, which leaves room for the echo, and a round with no bytes
    // may draw at most 64.
    EXPECT_LE(out.size(), 2 * junk.size() + 64);
    wait(byte(rng) * 40);
  }
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM orders"), 0);
  EXPECT_EQ(queryInt(db(), "SELECT count(*) FROM records WHERE length(data) > 160"), 0);
}

// The same fixture over a database file, since a second connection could not see a database held
// in memory. path is static because it is called before the base class is built.
class DurableSessionTest : public SessionTest {
 protected:
  DurableSessionTest() : SessionTest(path()) {}
  // The log is a member of the base class and is destroyed after this body, so the names are
  // removed while the database is still open. The two suffixes are the files SQLite keeps beside a
  // database in WAL mode.
  ~DurableSessionTest() override {
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path() + suffix).c_str());
  }
  static std::string path() { return ::testing::TempDir() + "nebhost_durable_" + std::to_string(::getpid()) + ".db"; }
};

TEST_F(DurableSessionTest, AcknowledgedOrderIsCommittedBeforeItsNumberIsSent) {
  dialIn();
  sendRecords(caller::sampleOrder());
  // Sends DC3 directly and not through askAck, which would also send the ACK. The order is thus
  // seen between the sending of its number and the caller's answer, with the status sent.
  const std::string reply = say(DC3);
  ASSERT_EQ(reply.substr(0, 12), "NEB000000001");
  // Another connection, as after a crash of the host right now, sees the order.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path().c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(queryText(other, "SELECT ack_number || ' ' || status FROM orders"), "NEB000000001 sent");
  EXPECT_EQ(queryInt(other, "SELECT count(*) FROM order_lines"), 2);
  sqlite3_close(other);
  EXPECT_EQ(queryText(db(), "PRAGMA journal_mode"), "wal");
}

}  // namespace
}  // namespace nebhost
