#include <cstring>
#include <functional>

#include "transmit/modem_commands.h"

#include "transmit/transmit_sequence.h"
#include "transmit_test_support.h"

namespace {

using Lines = std::vector<std::string>;

// The number is the one the peer gives while its ackReplies are left alone, so a change to that
// default has to be made here too.
const Lines kSuccess = {"Acknowledgement number is: A1B2C3", "Order successfully transmitted to NEB"};
const Lines kNoAck = {"Order transmission failed", "No acknowledgement received"};
const Lines kNoDialResponse = {"Modem failed to respond properly to dial command.",
                               "Modem may not be Hayes compatible, or not", "configured for Hayes compatibility. Order",
                               "cannot be transmitted to NEB."};
// Also expected when a record was lost to a time-out and not refused, as long as the order as a
// whole went on to its acknowledgement.
const Lines kPartRefused = {"Order transmission failed", "NEB refused part of the order"};

// Fills the screen so that anything the transmission forgets to put back shows.
void fillPattern() {
  // Letter and attribute both change from one column to the next, and each row starts three
  // letters later: cell (0,0) is 'A' on 0x10, (0,1) 'B' on 0x11, (1,0) 'D' on 0x11. A region put
  // back one row or column off therefore differs too, not just one left blank.
  for (int r = 0; r < kScreenRows; ++r)
    for (int c = 0; c < kScreenCols; ++c)
      putCell(r, c, static_cast<std::uint8_t>('A' + (r * 3 + c) % 26), static_cast<std::uint8_t>(0x10 + (r + c) % 5));
}

// Step 1 is on row 4, step 8 on row 11. The tests expect 9 for a finished step, 16 (the triangle)
// for the one under way or failed, and a blank for one not reached.
std::uint8_t markerAt(const ScreenImage& img, int step) { return img.at(3 + step, 52).ch; }

// One way for a call to end: what to change beforehand and what must be true afterwards.
struct ExitCase {
  const char* name;
  // Runs before the call and may change the order, the peer or the line; the sequence number is
  // set after it, so a row cannot choose that.
  std::function<void(OrderRecord&, ModemHostOptions&, ScriptedLine&)> setup;
  std::vector<KeyCode> keys;  // for the pop-ups; Enter after them
  // In the order they appear; an empty list means that the call must end without an alert.
  std::vector<Lines> alerts;
  // Compared with the line's count of opens, which a refused open must leave at zero
  // (Step1DeviceMissing).
  bool portOpened;
  // Says that "+++" was sent, not that the modem obeyed: ModemIgnoresTheEscape has true here.
  // Calls that end before a connection, such as Step4Busy, must not send it.
  bool hungUp;
  // True once the records have begun, even if they then fail; a call that fails while
  // synchronising keeps its number.
  bool seqAdvanced;
};

// GoogleTest finds this overload by the argument's type and uses it to print the row; otherwise it
// would print the struct's raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// Enter alone takes the first answer of the confirmation and sends nothing; Down and Enter take
// the second and go ahead, as Esc does. Rows that should reach the line therefore need one of
// those two.
const ExitCase kExits[] = {
    {"ConfirmationAnswered1", [](auto&, auto&, auto&) {}, {key::Enter}, {}, false, false, false},
    {"EscInConfirmationGoesOn", [](auto&, auto&, auto&) {}, {key::Esc}, {kSuccess}, true, true, true},
    {"IncompleteOrder",
     [](OrderRecord& o, auto&, auto&) { o.shipTo.name.fillBlanks(); },
     {key::Down, key::Enter},
     {{"Ship To information is incomplete", "Name and address required"}},
     false,
     false,
     false},
    {"Step1PortOutOfRange",
     [](OrderRecord& o, auto&, auto&) { o.setup.comPort = 5; },
     {key::Down, key::Enter},
     {{"Invalid Port Number", "Check Port number in Setup"}},
     false,
     false,
     false},
    {"Step1DeviceMissing",
     [](auto&, auto&, ScriptedLine& l) { l.refuseOpen = true; },
     {key::Down, key::Enter},
     {{"Invalid Port Number", "Check Port number in Setup", "/dev/scripted-com1: cannot be opened"}},
     false,
     false,
     false},
    {"Step1BaudChoiceOutOfRange",
     [](OrderRecord& o, auto&, auto&) { o.setup.baudChoice = 4; },
     {key::Down, key::Enter},
     {{"Com Port Initialization error", "Invalid Baud Rate", "Contact NEB for assistance"}},
     false,
     false,
     false},
    {"Step2ModemSilent",
     [](auto&, ModemHostOptions& m, auto&) { m.configReply = ""; },
     {key::Down, key::Enter},
     {{"Modem failed to accept configuration command.", "Check modem cables and power (external modem).",
       "Also check Baud Rate and Port settings in Setup."}},
     true,
     false,
     false},
    {"Step4Busy",
     [](auto&, ModemHostOptions& m, auto&) { m.dialReply = "7"; },
     {key::Down, key::Enter},
     {{"All lines are busy at this time.", "Please wait one minute before", "trying again."}},
     true,
     false,
     false},
    {"Step5NoFsAnswer",
     [](auto&, ModemHostOptions& m, auto&) { m.fsAnswerFromProbe = 0; },
     {key::Down, key::Enter},
     {{"Communication failure. Could not", "synchronize with NEB's computer."}},
     true,
     true,
     false},
    {"FailedInTheRecords",
     [](auto&, ModemHostOptions& m, auto&) { m.silentAfterFrames = 3; },
     {key::Down, key::Enter},
     {{"Order transmission failed", "Time Out"}},
     true,
     true,
     true},
    {"Succeeded", [](auto&, auto&, auto&) {}, {key::Down, key::Enter}, {kSuccess}, true, true, true},
    // A record missing from an acknowledged order: refused 16 times, or lost
    // to a time-out that the next record of its pair or group covered.
    {"RecordRefused16Times",
     [](auto&, ModemHostOptions& m, auto&) { m.refuseCode = "0101"; },
     {key::Down, key::Enter},
     {kPartRefused},
     true,
     true,
     true},
    {"LastOrderLineRefused",
     [](auto&, ModemHostOptions& m, auto&) { m.refuseCode = "0402"; },
     {key::Down, key::Enter},
     {kPartRefused},
     true,
     true,
     true},
    {"Lost0301CoveredBy0302",
     [](auto&, ModemHostOptions& m, auto&) { m.unansweredDc1 = 11; },
     {key::Down, key::Enter},
     {kPartRefused},
     true,
     true,
     true},
    {"Lost0303CoveredBy0304",
     [](auto&, ModemHostOptions& m, auto&) { m.unansweredDc1 = 13; },
     {key::Down, key::Enter},
     {kPartRefused},
     true,
     true,
     true},
    {"Lost0304CoveredBy0305",
     [](auto&, ModemHostOptions& m, auto&) { m.unansweredDc1 = 14; },
     {key::Down, key::Enter},
     {kPartRefused},
     true,
     true,
     true},
    {"RefusedRecordAndNoAcknowledgement",
     [](auto&, ModemHostOptions& m, auto&) {
       // Two failures at once: the refused record decides the alert. The same reply without a
       // refusal gives kNoAck in HostAnswersCan.
       m.refuseCode = "0100";
       m.ackReplies = {"\x18\r"};
     },
     {key::Down, key::Enter},
     {kPartRefused},
     true,
     true,
     true},
    {"LostLastCardRecordIsATimeOut",
     [](auto&, ModemHostOptions& m, auto&) { m.unansweredDc1 = 15; },
     {key::Down, key::Enter},
     {{"Order transmission failed", "Time Out"}},
     true,
     true,
     true},
    {"HostAnswersCan",
     [](auto&, ModemHostOptions& m, auto&) { m.ackReplies = {"\x18\r"}; },
     {key::Down, key::Enter},
     {kNoAck},
     true,
     true,
     true},
    {"SixteenBadAcknowledgements",
     [](auto&, ModemHostOptions& m, auto&) { m.ackReplies = {"XYZ\r"}; },
     {key::Down, key::Enter},
     {kNoAck},
     true,
     true,
     true},
    {"ModemIgnoresTheEscape",
     [](auto&, ModemHostOptions& m, auto&) { m.answerEscape = false; },
     {key::Down, key::Enter},
     {{"Modem did not respond properly to hangup command", "Status: Time Out"}, kSuccess},
     true,
     true,
     true},
};

// Adds the row to the plain fixture, which stays free of parameters so that the TEST_F tests below
// can share it.
class TransmitExit : public TransmitTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TransmitExit, EndsAsItsRowSays) {
  const ExitCase& c = GetParam();
  c.setup(order, peer.options, line);
  // Away from both 0 and 99, so that 42 can only come from one step forward and not from a reset
  // or a wrap.
  order.transmitSeq = 41;
  term.keys.assign(c.keys.begin(), c.keys.end());
  fillPattern();
  // Taken after the pattern is drawn and before the first pop-up, so it is the state the call has
  // to restore.
  const ScreenImage before = screenImage();

  runTransmit();

  // Stops the test on a mismatch, because the loop below indexes the alerts by the row's count.
  ASSERT_EQ(term.alerts.size(), c.alerts.size());
  for (std::size_t i = 0; i < c.alerts.size(); ++i) EXPECT_EQ(alert(i), c.alerts[i]) << i;
  EXPECT_EQ(line.opens > 0, c.portOpened);
  EXPECT_EQ(line.written.find("+++") != std::string::npos, c.hungUp);
  EXPECT_EQ(order.transmitSeq, c.seqAdvanced ? 42 : 41);
  // Port closed, screen as it was, no region left on the stack.
  EXPECT_FALSE(line.isOpen());
  // The line's own flag was checked above; this asks the driver, which answers NotInitialized when
  // it holds no open port.
  EXPECT_EQ(comClose(), comm::NotInitialized);
  EXPECT_EQ(regionDepth(), 0);
  EXPECT_TRUE(screenImage().cells == before.cells);
  // A key left over means that the call ended before a pop-up the row counted on.
  EXPECT_TRUE(term.keys.empty());
}

// The row's name becomes part of the test's name, so it must be unique in its table and made of
// letters and digits, without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Cases, TransmitExit, ::testing::ValuesIn(kExits),
                         [](const auto& tp) { return std::string(tp.param.name); });

using Transmit = TransmitTest;

TEST_F(Transmit, SendsTheWholeDialogueInOrder) {
  term.keys = {key::Down, key::Enter};
  runTransmit();
  const std::string& w = line.written;
  // Both configuration commands, the dial command and the first FS probe, with nothing in between.
  // The records vary with the order, so just the two ends of the dialogue are compared byte for
  // byte.
  const std::string head =
      "AT E0 Q0 V0\rAT M1 S0=0 S2=43 S6=2 S7=45\rATDT," + std::string(hostTelephoneNumber()) + "\r\x1c";
  // Guards the tail as well: the head is longer than the tail's 11 bytes, so the subtraction below
  // cannot wrap round.
  ASSERT_GE(w.size(), head.size());
  EXPECT_EQ(w.substr(0, head.size()), head);
  // DC3, ACK and EOT close the exchange with the host, then the modem is called back and hung up.
  // The escape has no carriage return after it; ATH0 has one.
  const std::string tail = "\x13\x06\x04+++ATH0\r";
  EXPECT_EQ(w.substr(w.size() - tail.size()), tail);
  EXPECT_EQ(peer.frames.size(), 17u);
  EXPECT_EQ(line.openedBaud, 300);
  EXPECT_EQ(line.openedPath, "/dev/scripted-com1");
}

TEST_F(Transmit, ProgressBoxShowsTheStepsAndMarkers) {
  peer.options.silentAfterFrames = 3;
  term.keys = {key::Down, key::Enter};
  runTransmit();
  ASSERT_EQ(term.alerts.size(), 1u);
  // The image kept with the alert is needed here, since the progress box is gone from the screen
  // once runTransmit() has returned.
  const ScreenImage& img = term.alerts[0].screen;
  const char* texts[] = {"Initialize Com Port",  "Program Modem",       "Dial 800 Number",         "Wait For Answer",
                         "Synchronize With NEB", "Transmit Order Data", "Receive Acknowledgement", "Disconnect"};
  // The alert box lies over row 11 and below; steps 1 to 7 show, all done,
  // steps 6 and 7 included although the records failed.
  for (int step = 1; step <= 7; ++step) {
    std::string row;
    // The text begins in the column right after the marker's.
    for (int c = 53; c < 53 + static_cast<int>(std::strlen(texts[step - 1])); ++c)
      row.push_back(static_cast<char>(img.at(3 + step, c).ch));
    EXPECT_EQ(row, texts[step - 1]) << step;
    EXPECT_EQ(markerAt(img, step), 9) << step;
  }
  // The two corners fix the box at rows 3 to 12 and columns 51 to 77: eight steps and two frame
  // rows. The lower corner is still visible, so the alert does not reach that far right.
  EXPECT_EQ(img.at(3, 51).ch, 0xDA);  // single frame
  EXPECT_EQ(img.at(12, 77).ch, 0xD9);
  EXPECT_EQ(img.at(4, 52).attr, kNormalAttr);
}

TEST_F(Transmit, FailedStepKeepsItsTriangle) {
  peer.options.configReply = "";
  term.keys = {key::Down, key::Enter};
  runTransmit();
  ASSERT_EQ(term.alerts.size(), 1u);
  const ScreenImage& img = term.alerts[0].screen;
  EXPECT_EQ(markerAt(img, 1), 9);
  EXPECT_EQ(markerAt(img, 2), 16);
  EXPECT_EQ(markerAt(img, 3), ' ');
  // The two configuration commands; the dial command must not follow them.
  EXPECT_EQ(peer.commands.size(), 2u);
}

TEST_F(Transmit, InvalidPortShowsTheTriangleOnStep1) {
  // The box is already drawn when the port number is checked, so this failure shows on step 1,
  // unlike the incomplete order in the next test.
  order.setup.comPort = 5;
  term.keys = {key::Down, key::Enter};
  runTransmit();
  ASSERT_EQ(term.alerts.size(), 1u);
  const ScreenImage& img = term.alerts[0].screen;
  EXPECT_EQ(markerAt(img, 1), 16);
  EXPECT_EQ(markerAt(img, 2), ' ');
  EXPECT_EQ(img.at(3, 51).ch, 0xDA);  // over the progress box
}

TEST_F(Transmit, IncompleteOrderShowsNoProgressBox) {
  order.soldTo.phone.fillBlanks();
  term.keys = {key::Down, key::Enter};
  runTransmit();
  ASSERT_EQ(term.alerts.size(), 1u);
  // No corner of the progress box: the order is checked before the box is drawn and before the
  // port is touched.
  EXPECT_NE(term.alerts[0].screen.at(3, 51).ch, 0xDA);
  EXPECT_EQ(line.opens, 0);
}

TEST_F(Transmit, Seq99WrapsTo0AndTheNextRecordsCarry00) {
  order.transmitSeq = 99;
  term.keys = {key::Down, key::Enter};
  runTransmit();
  EXPECT_EQ(order.transmitSeq, 0);
  ASSERT_FALSE(peer.frames.empty());
  // Characters 26 and 27 of a frame hold the sequence number as two digits. The call sends the
  // number as it stood at the start, so this one still carries 99 although the order already holds
  // 0.
  EXPECT_EQ(peer.frames[0].substr(26, 2), "99");

  // Clears the frames and options of the first call. The object is assigned in place, so whatever
  // refers to it stays valid.
  peer = ModemHostPeer();
  term.keys = {key::Down, key::Enter};
  runTransmit();
  ASSERT_FALSE(peer.frames.empty());
  for (const auto& f : peer.frames) EXPECT_EQ(f.substr(26, 2), "00");
  EXPECT_EQ(order.transmitSeq, 1);
}

TEST_F(Transmit, NumberOfAnOrderWithARefusedRecordIsStillStored) {
  peer.options.refuseCode = "0204";
  // An old number that must be replaced, so the check below cannot pass on a value left from
  // before.
  order.ackNumber.assign("OLD");
  term.keys = {key::Down, key::Enter};
  runTransmit();
  ASSERT_EQ(term.alerts.size(), 1u);
  // The alert reports the refusal, yet the exchange runs to its end: the host's number is stored
  // and the system acknowledges it once.
  EXPECT_EQ(alert(0), kPartRefused);
  EXPECT_EQ(order.ackNumber.view(), "A1B2C3");
  EXPECT_EQ(peer.frames.size(), 16u + 16u);  // 0204 offered 16 times, the 16 others once
  EXPECT_EQ(peer.acksFromSystem, 1);
}

TEST_F(Transmit, BaudChoicesGiveTheirRates) {
  // The first pair is spelled out because the list takes its element type from it; the others are
  // converted to that type.
  for (auto [choice, rate] : {std::pair{1, 300}, {2, 1200}, {3, 2400}}) {
    peer = ModemHostPeer();
    order.setup.baudChoice = static_cast<std::int16_t>(choice);
    term.keys = {key::Down, key::Enter};
    runTransmit();
    EXPECT_EQ(line.openedBaud, rate);
    // The alerts of the three calls pile up in the same terminal, so the last one belongs to this
    // round.
    EXPECT_EQ(alert(term.alerts.size() - 1), kSuccess);
  }
}

TEST_F(Transmit, AcknowledgementDrawnAsGlyphs) {
  // A number with a bell and other control bytes stays in the alert as characters.
  const std::string number = "\x07\x1b[2J\x01";
  peer.options.ackReplies = {ModemHostOptions::ackLine(number)};
  term.keys = {key::Down, key::Enter};
  runTransmit();
  ASSERT_EQ(term.alerts.size(), 1u);
  EXPECT_EQ(alert(0)[0], "Acknowledgement number is: " + number);
  // The order stores the same bytes as received; nothing is filtered on the way in.
  EXPECT_EQ(order.ackNumber.view(), number);
}

TEST_F(Transmit, WholeTransmissionTakesThePrescribedPauses) {
  term.keys = {key::Down, key::Enter};
  runTransmit();
  // Starting on a second's boundary: 1 s in programModem and the drain's
  // quiet tick (1054 ms), the pause before dialling to the next second
  // (2000) and another quiet tick; hang-up from 2054: 2 s silence (to 4032)
  // and the guard to the second change after it (6000), 1 s modem guard, 2 s
  // guard, 1 s pause.
  EXPECT_EQ(clock.nowMs, 1000 + 1000 + 4000 + 1000 + 2000 + 1000);
}

// Notes when each byte from the program arrived, and passes everything on to
// the scripted modem and host.
class ArrivalTimes final : public LinePeer {
 public:
  // Keeps a reference, so the wrapped peer must outlive this one; its frames and counters are
  // still read from the original object.
  explicit ArrivalTimes(ModemHostPeer& inner) : inner_(inner) {}
  void received(std::uint8_t b, std::int64_t now, ReplySink& out) override {
    arrivals.push_back({now, b});
    inner_.received(b, now, out);
  }
  std::vector<std::pair<std::int64_t, std::uint8_t>> arrivals;

 private:
  ModemHostPeer& inner_;
};

TEST_F(Transmit, HostSilentInTheRecordsTimesOut) {
  peer.options.silentAfterFrames = 3;
  ArrivalTimes timed(peer);
  ScriptedLine timedLine(&timed);
  setSerialDevice(&timedLine);
  term.keys = {key::Down, key::Enter};
  runTransmit();
  // Put back before the first ASSERT, which would leave the test early, so that the driver does
  // not keep a pointer to the local line.
  setSerialDevice(&line);
  ASSERT_EQ(term.alerts.size(), 1u);
  EXPECT_EQ(term.alerts[0].lines, (std::vector<std::string>{"Order transmission failed", "Time Out"}));
  EXPECT_EQ(peer.frames.size(), 3u);
  // Each record is offered with a DC1 and sent after the host's answer: three answered offers give
  // three frames, and the fourth stays unanswered.
  EXPECT_EQ(peer.dc1Count, 4);
  // No DC3, so no acknowledgement was asked for after the failure; the EOT still ends the
  // exchange.
  EXPECT_EQ(peer.dc3Count, 0);
  EXPECT_EQ(peer.eots, 1);
  EXPECT_EQ(order.transmitSeq, 1);
  // The unanswered DC1 waited the 5 s record time-out before the EOT went out.
  std::int64_t lastDc1 = -1, eot = -1;
  // Keeps the last of each byte, 17 being DC1 and 4 EOT. A value still at -1 means the byte never
  // came, which the asserts below catch before the times are subtracted.
  for (auto [t, b] : timed.arrivals) {
    if (b == 17) lastDc1 = t;
    if (b == 4) eot = t;
  }
  ASSERT_GE(lastDc1, 0);
  ASSERT_GE(eot, 0);
  // 91 timer ticks are about 5 s, so the gap has to lie between roughly 4.98 and 5.5 s.
  EXPECT_GE(eot - lastDc1, ticksToMs(91) - 20);
  EXPECT_LT(eot - lastDc1, ticksToMs(91) + 500);
}

// Presses a key the moment the program has sent a text (once), and passes
// everything on to the scripted modem and host.
class KeyWhenSent final : public LinePeer {
 public:
  KeyWhenSent(ModemHostPeer& inner, FakeTerminal& keys, std::string trigger, KeyCode k)
      : inner_(inner), keys_(keys), trigger_(std::move(trigger)), key_(k) {}
  // The byte goes to the modem first, so the peer has already dealt with the end of the trigger
  // when the key is pressed.
  void received(std::uint8_t b, std::int64_t now, ReplySink& out) override {
    inner_.received(b, now, out);
    sent_.push_back(static_cast<char>(b));
    // Bytes come one at a time, so the whole stream is kept and its end compared. For "ATH0\r" the
    // key falls on the carriage return. The flag matters because a trigger may be sent again, and
    // the test expects one key.
    if (!pressed_ && sent_.ends_with(trigger_)) {
      pressed_ = true;
      keys_.pressed.push_back({now, key_});
    }
  }

 private:
  ModemHostPeer& inner_;
  FakeTerminal& keys_;
  std::string trigger_;
  KeyCode key_;
  std::string sent_;
  bool pressed_ = false;
};

// One moment for typing ahead, and the alerts that must each stay up until Enter.
struct TypeAheadCase {
  const char* name;
  const char* trigger;  // the key is typed when the program has sent this
  std::function<void(ModemHostOptions&)> setup;
  std::vector<Lines> alerts;
};

void PrintTo(const TypeAheadCase& c, std::ostream* os) { *os << c.name; }

// Followed by kSuccess in the row that uses it: the order was acknowledged before the hang-up, so
// a modem that does not answer changes nothing about the result.
const Lines kHangUpTimeOut = {"Modem did not respond properly to hangup command", "Status: Time Out"};

// clang-format off
const TypeAheadCase kTypeAhead[] = {
    {"DuringTheLastHangUpCommand", "ATH0\r", [](ModemHostOptions&) {}, {kSuccess}},
    {"DuringAnUnansweredHangUp", "ATH0\r", [](ModemHostOptions& m) { m.hangupReply = ""; }, {kHangUpTimeOut, kSuccess}},
    {"DuringASilentModem", "S7=45\r", [](ModemHostOptions& m) { m.configReply = ""; },
     {{"Modem failed to accept configuration command.", "Check modem cables and power (external modem).",
       "Also check Baud Rate and Port settings in Setup."}}},
    {"DuringTheAcknowledgement", "\x13", [](ModemHostOptions& m) { m.ackReplies = {"\x18\r"}; }, {kNoAck}},
};
// clang-format on

class TypeAhead : public TransmitTest, public ::testing::WithParamInterface<TypeAheadCase> {};

// A key typed while the line is busy does not close the alert that follows:
// each alert waits for a key pressed while it is shown.
TEST_P(TypeAhead, DoesNotCloseTheAlert) {
  const TypeAheadCase& c = GetParam();
  c.setup(peer.options);
  // The typed key differs from the Enter that answers the alerts, so closedBy can tell which of
  // them closed an alert.
  KeyWhenSent presser(peer, term, c.trigger, 'x');
  ScriptedLine pressingLine(&presser);
  setSerialDevice(&pressingLine);
  term.keys = {key::Down, key::Enter};
  runTransmit();
  ASSERT_EQ(term.alerts.size(), c.alerts.size());
  for (std::size_t i = 0; i < c.alerts.size(); ++i) {
    EXPECT_EQ(alert(i), c.alerts[i]) << i;
    EXPECT_EQ(term.alerts[i].closedBy, key::Enter) << i;
  }
  EXPECT_EQ(term.pressedRead, 1);  // the typed key was read and thrown away
  setSerialDevice(&line);
}

// A port that takes its time to fail (a network host that never answers):
// keys typed meanwhile neither end the wait nor close the alert.
TEST_F(Transmit, APortThatFailsSlowlyShowsItsAlertWhateverWasTyped) {
  line.openTakesMs = 10'000;
  line.refuseOpen = true;
  term.keys = {key::Down, key::Enter};
  term.pressed = {{1000, 'x'}, {3000, key::Enter}};
  runTransmit();
  ASSERT_EQ(term.alerts.size(), 1u);
  EXPECT_EQ(alert(0),
            (Lines{"Invalid Port Number", "Check Port number in Setup", "/dev/scripted-com1: cannot be opened"}));
  EXPECT_EQ(term.alerts[0].closedBy, key::Enter);
  EXPECT_EQ(term.pressedRead, 2);  // both typed keys were read and thrown away
  EXPECT_GE(clock.nowMs, 10'000);
  EXPECT_EQ(regionDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeAhead, ::testing::ValuesIn(kTypeAhead),
                         [](const auto& tp) { return std::string(tp.param.name); });

const Lines kCancelled = {"Transmission cancelled", "The order was not sent"};

struct CancelCase {
  const char* name;
  std::function<void(ModemHostOptions&)> setup;
  std::int64_t escAtMs;
  KeyCode key;
  int stepWithTriangle;  // the step under way when the call ended
  bool dialled;          // the dial command went out
  bool dialAborted;      // a character followed the dial command
  bool hungUp;           // "+++" went out
  std::int64_t endsBeforeMs;
  std::vector<Lines> alerts;
  bool seqAdvanced = false;
  std::int64_t openTakesMs = 0;  // a port that takes this long to open (a network connection)
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const CancelCase kCancels[] = {
    {"EscWhileThePortConnects", [](ModemHostOptions&) {}, 2000, key::Esc, 1, false, false, false, 2100, {kCancelled},
     false, 10'000},
    {"OtherKeyWhileThePortConnects", [](ModemHostOptions&) {}, 2000, 'x', 0, true, false, true, 40'000, {kSuccess},
     true, 10'000},
    {"EscWhileProgramming", [](ModemHostOptions& m) { m.configReply = ""; }, 1500, key::Esc, 2, false, false, false,
     1700, {kCancelled}},
    {"EscInThePauseBeforeDialling", [](ModemHostOptions&) {}, 1500, key::Esc, 0, false, false, false, 1600,
     {kCancelled}},
    {"EscWhileWaitingForTheAnswer", [](ModemHostOptions& m) { m.dialReply = ""; }, 10'000, key::Esc, 4, true, true,
     false, 12'200, {kCancelled}},
    {"EscJustBeforeTheCarrier",
     [](ModemHostOptions& m) {
       m.dialReply = "1";
       m.dialDelayMs = 7000;  // CONNECT at 9000, while the dial is being stopped
     },
     8500, key::Esc, 4, true, true, true, 20'000, {kCancelled}},
    {"EscWhileSynchronising", [](ModemHostOptions& m) { m.fsAnswerFromProbe = 0; }, 7000, key::Esc, 5, true, false,
     true, 16'000, {kCancelled}},
    {"OtherKeyDoesNotCancel", [](ModemHostOptions& m) { m.dialReply = ""; }, 10'000, 'x', 4, true, false, false,
     48'000, {kNoDialResponse}},
    {"EscWhileSendingTheOrderDoesNotCancel", [](ModemHostOptions& m) { m.silentAfterFrames = 3; }, 4000, key::Esc, 0,
     true, false, true, 30'000, {{"Order transmission failed", "Time Out"}}, true},
};
// clang-format on

class CancelCall : public TransmitTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelCall, EscEndsTheCallUntilTheOrderIsSent) {
  const CancelCase& c = GetParam();
  c.setup(peer.options);
  line.openTakesMs = c.openTakesMs;
  order.transmitSeq = 41;
  term.keys = {key::Down, key::Enter};
  term.pressed = {{c.escAtMs, c.key}};
  fillPattern();
  const ScreenImage before = screenImage();

  runTransmit();

  ASSERT_EQ(term.alerts.size(), c.alerts.size());
  for (std::size_t i = 0; i < c.alerts.size(); ++i) EXPECT_EQ(alert(i), c.alerts[i]) << i;
  EXPECT_EQ(term.pressedRead, 1);
  if (c.stepWithTriangle > 0) {
    const ScreenImage& img = term.alerts.back().screen;
    for (int step = 1; step < c.stepWithTriangle; ++step) EXPECT_EQ(markerAt(img, step), 9) << step;
    EXPECT_EQ(markerAt(img, c.stepWithTriangle), 16);
  }
  const std::string dial = "ATDT," + std::string(hostTelephoneNumber()) + "\r";
  const std::size_t dialAt = line.written.find(dial);
  EXPECT_EQ(dialAt != std::string::npos, c.dialled);
  if (c.dialled) {
    const std::string after = line.written.substr(dialAt + dial.size());
    EXPECT_EQ(after.starts_with("\r"), c.dialAborted) << after;
  }
  EXPECT_EQ(line.written.find("+++") != std::string::npos, c.hungUp);
  if (c.hungUp) {
    EXPECT_EQ(peer.commands.back(), "ATH0");
  }
  EXPECT_LT(clock.nowMs, c.endsBeforeMs);
  EXPECT_EQ(order.transmitSeq, c.seqAdvanced ? 42 : 41);
  EXPECT_FALSE(line.isOpen());
  EXPECT_EQ(comClose(), comm::NotInitialized);
  EXPECT_EQ(regionDepth(), 0);
  EXPECT_TRUE(screenImage().cells == before.cells);
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelCall, ::testing::ValuesIn(kCancels),
                         [](const auto& tp) { return std::string(tp.param.name); });

// The 45 s wait for the answer to the dial is one wait on the line, which a
// key ends when it comes, not a wait of a tick at a time.
TEST_F(Transmit, TheWaitForTheAnswerWaitsOnceAndWakesOnlyForAKey) {
  peer.options.dialReply = "";
  term.keys = {key::Down, key::Enter};
  term.pressed = {{20'000, 'x'}};
  int waitsBefore = -1, wakesBefore = -1;
  // Counted from the dial on: the peer notes the command, the line its waits.
  struct CountFromDial final : LinePeer {
    CountFromDial(ModemHostPeer& inner, ScriptedLine*& line, int& waits, int& wakes)
        : inner_(inner), line_(line), waits_(waits), wakes_(wakes) {}
    void received(std::uint8_t b, std::int64_t now, ReplySink& out) override {
      inner_.received(b, now, out);
      if (b == '\r' && !inner_.commands.empty() && inner_.commands.back().starts_with("ATD") && waits_ < 0) {
        waits_ = line_->waits;
        wakes_ = line_->wakes;
      }
    }
    ModemHostPeer& inner_;
    ScriptedLine*& line_;
    int& waits_;
    int& wakes_;
  };
  ScriptedLine* counted = nullptr;
  CountFromDial counter(peer, counted, waitsBefore, wakesBefore);
  ScriptedLine countingLine(&counter);
  counted = &countingLine;
  setSerialDevice(&countingLine);
  runTransmit();
  setSerialDevice(&line);
  ASSERT_EQ(term.alerts.size(), 1u);
  EXPECT_EQ(alert(0), kNoDialResponse);
  ASSERT_GE(waitsBefore, 0);
  // One wait to the key, one from it to the end of the 45 s.
  EXPECT_EQ(countingLine.waits - waitsBefore, 2);
  EXPECT_EQ(countingLine.wakes - wakesBefore, 1);
  EXPECT_EQ(term.pressedRead, 1);
}

TEST_F(Transmit, CancelledCallCanBeMadeAgain) {
  peer.options.dialReply = "";
  term.keys = {key::Down, key::Enter};
  // Falls after the dial command at 2000, while the modem gives no answer.
  term.pressed = {{5000, key::Esc}};
  runTransmit();
  ASSERT_EQ(term.alerts.size(), 1u);
  EXPECT_EQ(alert(0), kCancelled);

  // A fresh peer answers the dial again. The clock is not reset, and the timed Esc has been used
  // up, so the second call meets no key.
  peer = ModemHostPeer();
  term.keys = {key::Down, key::Enter};
  runTransmit();
  ASSERT_EQ(term.alerts.size(), 2u);
  EXPECT_EQ(alert(1), kSuccess);
  // Opened once per call: the cancelled one had to release the port first.
  EXPECT_EQ(line.opens, 2);
  // The cancelled call used up no sequence number; the one step comes from the second call.
  EXPECT_EQ(order.transmitSeq, 1);
}

}  // namespace
