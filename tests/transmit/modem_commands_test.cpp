#include "transmit/modem_commands.h"
#include "transmit_test_support.h"

#include "case_name.h"

namespace {

const std::vector<std::string> kConfigAlert = {"Modem failed to accept configuration command.",
                                               "Check modem cables and power (external modem).",
                                               "Also check Baud Rate and Port settings in Setup."};
const std::vector<std::string> kNoDialResponse = {
    "Modem failed to respond properly to dial command.", "Modem may not be Hayes compatible, or not",
    "configured for Hayes compatibility. Order", "cannot be transmitted to NEB."};

TEST(SecondsToTicks, DropsTheFraction) {
  EXPECT_EQ(secondsToTicks(0), 0);
  EXPECT_EQ(secondsToTicks(1), 18);
  EXPECT_EQ(secondsToTicks(2), 36);
  EXPECT_EQ(secondsToTicks(3), 54);
  EXPECT_EQ(secondsToTicks(5), 91);
  EXPECT_EQ(secondsToTicks(45), 819);
  EXPECT_EQ(secondsToTicks(3600), 65520);
}

struct PauseCase {
  const char* what;
  std::int64_t timeOfDayMs;  // where in the day the pause begins
  int seconds;
  std::int64_t lastsMs;
  std::int64_t jumpAtMs = -1;  // the clock is set at this time of the pause
  std::int64_t jumpByMs = 0;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.what; }

class PauseLength : public TransmitTest, public ::testing::WithParamInterface<PauseCase> {};

// A pause ends at the n-th change of the second of the time of day, never
// later than n seconds after it began.
TEST_P(PauseLength, CountsSecondsOfTheTimeOfDay) {
  const PauseCase& c = GetParam();
  clock.nowMs = 5000;
  clock.setTimeOfDayMs(c.timeOfDayMs);
  if (c.jumpAtMs >= 0) clock.jumpTimeOfDay(5000 + c.jumpAtMs, c.jumpByMs);
  EXPECT_FALSE(pauseForKey(c.seconds));
  EXPECT_EQ(clock.nowMs - 5000, c.lastsMs);
}

constexpr std::int64_t kNoon = 12LL * 3600 * 1000;
constexpr std::int64_t kMidnight = 86'400'000;

INSTANTIATE_TEST_SUITE_P(Cases, PauseLength,
                         ::testing::Values(PauseCase{"OneSecondOnABoundary", kNoon, 1, 1000},
                                           PauseCase{"OneSecondHalfWay", kNoon + 500, 1, 500},
                                           PauseCase{"OneSecondJustBeforeTheChange", kNoon + 999, 1, 1},
                                           PauseCase{"TwoSecondsOnABoundary", kNoon, 2, 2000},
                                           PauseCase{"TwoSecondsJustAfterABoundary", kNoon + 1, 2, 1999},
                                           PauseCase{"TwoSecondsJustBeforeTheChange", kNoon + 999, 2, 1001},
                                           PauseCase{"ZeroSecondsEndsAtOnce", kNoon + 300, 0, 0},
                                           PauseCase{"AcrossMidnight", kMidnight - 500, 1, 500},
                                           PauseCase{"TwoSecondsAcrossMidnight", kMidnight - 300, 2, 1300},
                                           PauseCase{"AtMidnight", 0, 2, 2000},
                                           // A clock set forward or back counts as one change of the second.
                                           PauseCase{"ClockSetForward", kNoon, 2, 2000, 300, 3'600'000},
                                           PauseCase{"ClockSetBack", kNoon, 2, 2000, 300, -3'600'000},
                                           PauseCase{"ClockSetBackOneSecond", kNoon + 500, 2, 2000, 300, -1000},
                                           PauseCase{"ClockSetBackAcrossMidnight", 1000, 3, 3000, 200, -2000}),
                         [](const auto& tp) { return std::string(tp.param.what); });

// A time of day that stands still: only the monotonic bound ends the pause.
class StoppedTimeOfDay final : public Clock {
 public:
  explicit StoppedTimeOfDay(VirtualClock& v) : v_(v) {}
  std::int64_t monotonicMs() override { return v_.monotonicMs(); }
  std::int64_t msSinceMidnight() override { return kNoon + 400; }
  void sleepMs(int ms) override { v_.sleepMs(ms); }

 private:
  VirtualClock& v_;
};

using PauseTest = TransmitTest;

TEST_F(PauseTest, NeverOutlastsItsSecondsOnTheMonotonicClock) {
  StoppedTimeOfDay stopped(clock);
  setClock(&stopped);
  EXPECT_FALSE(pauseForKey(2));
  EXPECT_EQ(clock.nowMs, 2000);
  waitQuiet(1);
  EXPECT_EQ(clock.nowMs, 3000);
  setClock(&clock);
}

TEST_F(PauseTest, AKeyEndsItAndIsThrownAway) {
  setLastKey(key::F1);
  term.pressed = {{300, 'x'}};
  EXPECT_TRUE(pauseForKey(1));
  EXPECT_EQ(clock.nowMs, 300);
  EXPECT_EQ(term.pressedRead, 1);
  EXPECT_EQ(lastKey(), key::F1);
}

TEST_F(PauseTest, WaitQuietRestartsAfterEachKey) {
  term.pressed = {{500, 'a'}, {1800, 'b'}};
  waitQuiet(2);
  // Quiet from 1800 ms on, until the second has changed twice.
  EXPECT_EQ(clock.nowMs, 3000);
  EXPECT_EQ(term.pressedRead, 2);
}

struct DialCase {
  const char* name;
  const char* accessCode;
  std::int16_t dialMode;
  std::string prefix;  // before the host's number
};

void PrintTo(const DialCase& c, std::ostream* os) { *os << "[" << c.accessCode << "] mode " << c.dialMode; }

class DialCommand : public TransmitTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(DialCommand, IsSentWithTheCommaAndTheNumber) {
  openPort();
  order.setup.accessCode.assign(GetParam().accessCode);
  order.setup.dialMode = GetParam().dialMode;
  dialHost();
  EXPECT_EQ(line.written, GetParam().prefix + std::string(hostTelephoneNumber()) + "\r");
  EXPECT_EQ(lineStatus, comm::NoError);
}

INSTANTIATE_TEST_SUITE_P(Cases, DialCommand,
                         ::testing::Values(DialCase{"ToneBlankCode", "    ", 1, "ATDT,"},
                                           DialCase{"ToneEmptyCode", "", 1, "ATDT,"},
                                           DialCase{"ToneCodeInBlanks", " 9  ", 1, "ATDT9,"},
                                           DialCase{"ToneCodeWithInnerBlank", "9 1 ", 1, "ATDT9 1,"},
                                           DialCase{"PulseCode", "81", 2, "ATDP81,"},
                                           DialCase{"Mode5DialsPulse", "    ", 5, "ATDP,"},
                                           DialCase{"Mode0DialsPulse", "    ", 0, "ATDP,"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HostNumber, IsDigitsAndDashes) {
  std::string_view n = hostTelephoneNumber();
  EXPECT_FALSE(n.empty());
  EXPECT_EQ(n.find_first_not_of("0123456789-"), std::string_view::npos);
}

struct AnswerCase {
  const char* reply;  // what the modem answers to the dial command; "" says nothing
  bool connected;
  std::vector<std::string> alert;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << "reply \"" << c.reply << "\""; }

class AwaitAnswer : public TransmitTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AwaitAnswer, JudgesTheResultCode) {
  peer.options.dialReply = GetParam().reply;
  openPort();
  dialHost();
  EXPECT_EQ(awaitAnswer(), GetParam().connected);
  EXPECT_EQ(alert(0), GetParam().alert);
  EXPECT_EQ(term.alerts.size(), GetParam().connected ? 0u : 1u);
  if (*GetParam().reply == '\0') {
    EXPECT_EQ(lineStatus, comm::TimeOut);
    EXPECT_EQ(clock.nowMs, ticksToMs(819));  // the 45-second wait for the carrier
  }
  EXPECT_EQ(regionDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AwaitAnswer,
    ::testing::Values(
        AnswerCase{"1", true, {}}, AnswerCase{"2", true, {}},
        AnswerCase{"3", false, {"NEB's computer failed to answer.", "Please try again at another time."}},
        AnswerCase{"4",
                   false,
                   {"Modem reports a command error.", "Modem may not be Hayes compatible,",
                    "or not configured for Hayes compatibility.", "Order cannot be transmitted to NEB."}},
        AnswerCase{"5", true, {}},
        AnswerCase{
            "6", false, {"Modem reports no dialtone.", "Please check that phone cables", "are properly connected."}},
        AnswerCase{"7", false, {"All lines are busy at this time.", "Please wait one minute before", "trying again."}},
        AnswerCase{"10", true, {}}, AnswerCase{"12", true, {}}, AnswerCase{"8", false, kNoDialResponse},
        AnswerCase{"9", false, kNoDialResponse}, AnswerCase{"CONNECT", false, kNoDialResponse},
        AnswerCase{"", false, kNoDialResponse}),
    [](const auto& p) { return *p.param.reply == '\0' ? std::string("NoReply") : "Reply" + caseName(p.param.reply); });

using ProgramModem = TransmitTest;

TEST_F(ProgramModem, SendsBothCommandsAndAcceptsZero) {
  openPort();
  EXPECT_TRUE(programModem());
  EXPECT_EQ(line.written, "AT E0 Q0 V0\rAT M1 S0=0 S2=43 S6=2 S7=45\r");
  EXPECT_TRUE(term.alerts.empty());
  // The pause between the commands, and the quiet tick that ends the drain.
  EXPECT_EQ(clock.nowMs, 1000 + ticksToMs(1));
}

TEST_F(ProgramModem, EchoOfTheFirstCommandIsNotJudged) {
  peer.options.echo = true;
  openPort();
  EXPECT_TRUE(programModem());
  EXPECT_TRUE(term.alerts.empty());
  // Echo, result of the first command and all: nothing is left on the line.
  EXPECT_FALSE(line.byteWaiting());
}

class EchoingModemAtRate : public TransmitTest, public ::testing::WithParamInterface<int> {};

// An echoing modem at 300, 1200 and 2400 bit/s, the second of the time of day
// turning at every millisecond of the echo of "AT E0 Q0 V0" and of its result
// code: the pause before the second command may last next to nothing, and
// the drain still takes the result code whole, so the second command's "0"
// is its own answer.
TEST_P(EchoingModemAtRate, ProgramsWhereverTheSecondTurns) {
  const int baud = GetParam();
  const std::int64_t charMs = (10 * 1000 + baud - 1) / baud;
  const std::string firstCommand = "AT E0 Q0 V0\r";
  // The echo, "0" CR, and the answer to the second command.
  const std::size_t bytesSent = firstCommand.size() + 2 + 2;
  const std::int64_t span = static_cast<std::int64_t>(firstCommand.size() + 2) * charMs;
  std::vector<std::int64_t> failedAt;
  for (std::int64_t turnAt = 1; turnAt <= span + charMs; ++turnAt) {
    ModemHostOptions options;
    options.echo = true;
    options.charMs = charMs;
    peer = ModemHostPeer(options);
    line = ScriptedLine(&peer);
    resetComDriver();
    resetTransmitState();
    term.alerts.clear();
    clock.nowMs = 0;
    clock.setTimeOfDayMs(kNoon + 1000 - turnAt);  // the second turns at turnAt
    ASSERT_EQ(comOpen(1, baud, 0, 8, 1), comm::NoError);
    const bool programmed = programModem();
    if (!programmed || !term.alerts.empty() || line.bytesRead != bytesSent) failedAt.push_back(turnAt);
    comClose();
  }
  EXPECT_EQ(failedAt, std::vector<std::int64_t>{}) << "the second turning at these ms of the echo";
}

INSTANTIATE_TEST_SUITE_P(Rates, EchoingModemAtRate, ::testing::Values(300, 1200, 2400),
                         [](const auto& p) { return "Baud" + std::to_string(p.param); });

TEST_F(ProgramModem, WrongReplyToTheSecondCommandFails) {
  peer.options.configReply = "4";
  openPort();
  EXPECT_FALSE(programModem());
  EXPECT_EQ(alert(0), kConfigAlert);
}

TEST_F(ProgramModem, SilentModemFailsAfterTheTimeOuts) {
  peer.options.configReply = "";
  openPort();
  EXPECT_FALSE(programModem());
  EXPECT_EQ(alert(0), kConfigAlert);
  EXPECT_EQ(lineStatus, comm::TimeOut);
}

TEST_F(ProgramModem, EmptyFirstLineIsReadOnce) {
  // A modem that puts a bare CR before its result code.
  peer.options.configReply = "";
  openPort();
  line.preload("\r0\r");
  EXPECT_FALSE(programModem());  // the second command has no answer
  // The empty line and "0" were both taken by the first step's two reads.
  EXPECT_EQ(line.bytesRead, 3u);
}

TEST_F(ProgramModem, SendErrorGivesTheSameAlert) {
  // No port open: the first send fails with 1.
  EXPECT_FALSE(programModem());
  EXPECT_EQ(alert(0), kConfigAlert);
  EXPECT_STREQ(replyBuffer.data, "setup failed");
}

using DrainInput = TransmitTest;

TEST_F(DrainInput, ThrowsAwayWhatHasArrived) {
  openPort();
  line.preload("0\r\n0\r");
  line.deliver("late", 10'000);
  drainInput();
  EXPECT_EQ(line.bytesRead, 5u);
  // It ends after a quiet tick (three characters at 1200 bit/s fit in one).
  EXPECT_EQ(clock.nowMs, ticksToMs(1));
}

TEST_F(DrainInput, TakesWhatIsStillArrivingAndKeepsTheTimeOut) {
  openPort();
  setLineTimeout(secondsToTicks(3));
  lineStatus = comm::NoError;
  line.preload("0");
  line.deliver("\r", 30);
  line.deliver("0\r", 60);
  line.deliver("late", 60 + ticksToMs(1) + 1);
  drainInput();
  EXPECT_EQ(line.bytesRead, 4u);
  EXPECT_EQ(clock.nowMs, 60 + ticksToMs(1));
  EXPECT_EQ(lineTimeout(), secondsToTicks(3));
  EXPECT_EQ(lineStatus, comm::NoError);
}

TEST_F(DrainInput, StopsAtItsBoundOnAFloodingLine) {
  openPort();
  line.preload(std::string(5000, 'x'));
  drainInput();
  EXPECT_LT(line.bytesRead, 5000u);
  EXPECT_TRUE(line.byteWaiting());
}

class HangUp : public TransmitTest {
 protected:
  // A call in progress: the modem is on line with the host.
  void connect() {
    openPort();
    dialHost();
    ASSERT_TRUE(awaitAnswer());
    line.written.clear();
  }
};

TEST_F(HangUp, SendsEotEscapeAndHangUp) {
  connect();
  const std::int64_t start = clock.nowMs;
  hangUp();
  EXPECT_EQ(line.written, "\x04+++ATH0\r");
  EXPECT_TRUE(term.alerts.empty());
  EXPECT_EQ(peer.escapes, 1);
  EXPECT_FALSE(peer.onLine);
  // Silence wait (2 s time-out, to 1978 ms), guard until the second has
  // changed twice (3000), "0" after the modem's 1 s guard, guard 2 s, pause 1 s.
  EXPECT_EQ(start, 0);
  EXPECT_EQ(clock.nowMs - start, 3000 + 1000 + 2000 + 1000);
}

TEST_F(HangUp, ModemNotAnsweringTheEscapeGetsNoAth0) {
  peer.options.answerEscape = false;
  connect();
  hangUp();
  EXPECT_EQ(line.written, "\x04+++");
  EXPECT_EQ(alert(0),
            (std::vector<std::string>{"Modem did not respond properly to hangup command", "Status: Time Out"}));
}

TEST_F(HangUp, WrongAnswerToTheEscapeReportsNoError) {
  peer.options.escapeReply = "4";
  connect();
  hangUp();
  EXPECT_EQ(line.written, "\x04+++");
  EXPECT_EQ(alert(0),
            (std::vector<std::string>{"Modem did not respond properly to hangup command", "Status: No Error"}));
}

TEST_F(HangUp, WrongAnswerToAth0IsReported) {
  peer.options.hangupReply = "3";
  connect();
  hangUp();
  EXPECT_EQ(line.written, "\x04+++ATH0\r");
  EXPECT_EQ(alert(0),
            (std::vector<std::string>{"Modem did not respond properly to hangup command", "Status: No Error"}));
}

TEST_F(HangUp, WhatTheHostStillSendsIsThrownAway) {
  peer.options.afterEot = "BYE\r\nSEE YOU\r";
  connect();
  hangUp();
  EXPECT_EQ(line.written, "\x04+++ATH0\r");
  EXPECT_TRUE(term.alerts.empty());
}

TEST_F(HangUp, KeysDuringAGuardTimeLengthenIt) {
  connect();
  term.pressed = {{2500, 'k'}};
  hangUp();
  // The guard starts again at 2500 and ends at the second change after it.
  EXPECT_EQ(clock.nowMs, 4000 + 1000 + 2000 + 1000);
}

// However the time of day runs, "+++" follows the last byte sent (EOT) by at
// least 2 s, more than a modem's escape guard time; here the host keeps
// talking, so the silence wait ends at its line bound at once, and the clock
// is set forward during the guard.
TEST_F(HangUp, EscapeKeepsItsGuardTimeOnATalkingLine) {
  connect();
  std::string chatter;
  for (int i = 0; i < 200; ++i) chatter += "X\r";
  peer.options.afterEot = chatter;
  clock.jumpTimeOfDay(clock.nowMs + 100, 3'600'000);
  hangUp();
  ASSERT_GE(line.written.size(), 4u);
  EXPECT_EQ(line.written.substr(0, 4), "\x04+++");
  EXPECT_GE(peer.plusAtMs - peer.eotAtMs, 2000);
}

TEST_F(HangUp, SilenceWaitEndsOnAChatteringLine) {
  connect();
  // A host that sends a line every second, for ever (two hours here).
  for (int i = 0; i < 7200; ++i) line.deliver("NOISE\r", clock.nowMs + 1000LL * i);
  const std::int64_t start = clock.nowMs;
  hangUp();
  EXPECT_LE(clock.nowMs - start, 40'000);
  EXPECT_EQ(line.written.substr(0, 4), "\x04+++");
}

}  // namespace
