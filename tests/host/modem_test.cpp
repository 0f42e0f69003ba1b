#include "protocol/modem.h"

#include <gtest/gtest.h>

#include <string>

namespace nebhost {
namespace {

// What the modem put out during one feed() or tick(), with the events in the order they came.
// Every call returns a new Feed, so an event seen in one is not counted again in the next.
struct Feed {
  std::string toCaller, toHost;
  std::vector<ModemEvent> events;
};

// Sends the bytes one at a time, all at the same time t, and joins what each produced. No time
// passes inside one call, so a pause is made by giving the next call a later t.
Feed feed(Modem& m, std::string_view bytes, std::int64_t t = 0) {
  Feed f;
  ModemOutput out;
  for (char c : bytes) {
    // Emptied before each byte, so that what one byte produced is added to f only once.
    out.clear();
    // char may be signed; the cast keeps bytes above 0x7F in the range 128 to 255.
    m.receive(static_cast<std::uint8_t>(c), t, out);
    f.toCaller += out.toCaller;
    f.toHost += out.toHost;
    f.events.insert(f.events.end(), out.events.begin(), out.events.end());
  }
  return f;
}

// Moves the clock to t without sending a byte, which is how a guard time runs out.
Feed tick(Modem& m, std::int64_t t) {
  ModemOutput out;
  m.tick(t, out);
  return {out.toCaller, out.toHost, out.events};
}

// One command line and its exact reply, echo included where echo is on.
struct CommandCase {
  const char* name;
  const char* setup;  // sent first, its replies ignored
  const char* command;
  const char* reply;
};

class HayesCommands : public ::testing::TestWithParam<CommandCase> {};

// Each case gets a fresh Modem, so no setting leaks from one case to another. A setup with ATE0
// leaves only the result in the reply; with an empty setup the command itself comes back first.
TEST_P(HayesCommands, AnswerAsTheSettingsSay) {
  const CommandCase& c = GetParam();
  Modem m;
  feed(m, c.setup);
  EXPECT_EQ(feed(m, c.command).toCaller, c.reply);
}

// 103 characters with the carriage return. It must stay above commandCases, which keeps a pointer
// into it: objects of one source file are initialised in the order they are written.
const std::string overlongLine = "AT" + std::string(100, 'E') + "\r";

// Numeric results are a code and a carriage return, verbal ones a word between CR LF pairs.
// Settings apply before the line's own result is sent, so ATZ after V0 answers with a verbal OK.
// In ATM5\b1 the backspace removes the 5 and leaves ATM1. A/ runs at once, without a carriage
// return. Some literals are split after \x01 or \x02 because a hex escape takes in all hex digits
// that follow it: unsplit, the 836770 would become part of the escape.
const CommandCase commandCases[] = {
    {"plain_at_verbal", "ATE0\r", "AT\r", "\r\nOK\r\n"},
    {"lower_case_and_blanks", "ATE0\r", "a t  e 0\r", "\r\nOK\r\n"},
    {"echo_on_after_reset", "", "AT\r", "AT\r\r\nOK\r\n"},
    {"program_setup_echoed_then_numeric", "", "AT E0 Q0 V0\r", "AT E0 Q0 V0\r0\r"},
    {"second_setup_command_numeric", "AT E0 Q0 V0\r", "AT M1 S0=0 S2=43 S6=2 S7=45\r", "0\r"},
    {"quiet_suppresses_results", "ATE0Q1\r", "AT\r", ""},
    {"quiet_suppresses_errors_too", "ATE0Q1\r", "ATY\r", ""},
    {"numeric_error", "ATE0V0\r", "ATY\r", "4\r"},
    {"verbal_error", "ATE0\r", "ATY\r", "\r\nERROR\r\n"},
    {"speaker_out_of_range", "ATE0V0\r", "ATM4\r", "4\r"},
    {"register_write_then_query", "ATE0V0\r", "ATS12=25S12?\r", "025\r\n0\r"},
    {"register_query_verbal", "ATE0\r", "ATS7?\r", "\r\n050\r\n\r\nOK\r\n"},
    {"register_value_too_big", "ATE0V0\r", "ATS12=256\r", "4\r"},
    {"register_number_too_big", "ATE0V0\r", "ATS100=1\r", "4\r"},
    {"junk_before_at_ignored", "ATE0V0\r", "xyz+++AT\r", "0\r"},
    {"backspace_edits_the_line", "ATE0V0\r", "ATM5\b1\r", "0\r"},
    {"overlong_line_is_an_error", "ATE0V0\r", overlongLine.c_str(), "4\r"},
    // A stray control character is dropped, but not where it would join two digits.
    {"control_char_between_letters_ignored", "ATE0V0\r", "AT\x01M1\x7f\r", "0\r"},
    {"control_char_after_last_digit_ignored", "ATE0V0\r", "ATS7=45\x10\r", "0\r"},
    {"control_char_between_digits_is_an_error", "ATE0V0\r",
     "ATDT,1\x01"
     "836770\r",
     "4\r"},
    {"control_char_and_blank_between_digits", "ATE0V0\r", "ATDT555\x7f 0100\r", "4\r"},
    {"control_chars_around_a_dash_between_digits", "ATE0V0\r",
     "ATDT,1\x01-\x02"
     "836770\r",
     "4\r"},
    {"control_char_after_a_dash_between_digits", "ATE0V0\r",
     "ATDT,1-\x01"
     "836770\r",
     "4\r"},
    {"control_char_before_a_dash_between_digits", "ATE0V0\r", "ATDT,1\x01-836770\r", "4\r"},
    {"hang_up_on_hook_is_ok", "ATE0V0\r", "ATH0\r", "0\r"},
    {"online_without_call", "ATE0V0\r", "ATO\r", "3\r"},
    {"answer_without_ring", "ATE0V0\r", "ATA\r", "3\r"},
    {"reset_answers_with_defaults", "ATE0V0\r", "ATZ\r", "\r\nOK\r\n"},
    {"ampersand_f_restores_defaults", "ATE0V0\r", "AT&F\r", "\r\nOK\r\n"},
    {"dial_tone_with_dashes", "ATE0V0\r", "ATDT,1-800-555-0100\r", "1\r"},
    {"dial_pulse_with_access_code", "ATE0V0\r", "ATDP9,1-800-555-0100\r", "1\r"},
    {"dial_verbal", "ATE0\r", "ATDT5550100\r", "\r\nCONNECT 2400\r\n"},
    {"dial_verbal_x0_no_speed", "ATE0X0\r", "ATDT5550100\r", "\r\nCONNECT\r\n"},
    {"dial_numeric_x4_stays_1", "ATE0V0X4\r", "ATDT5550100\r", "1\r"},
    {"identify_product", "ATE0\r", "ATI\r", "\r\n2400\r\n\r\nOK\r\n"},
    {"identify_i0_numeric", "ATE0V0\r", "ATI0\r", "2400\r\n0\r"},
    {"identify_rom_test", "ATE0V0\r", "ATI2\r", "0\r"},
    {"identify_settings", "ATE0V0\r", "ATI4\r", "E0 L2 M1 Q0 V0 X4 &C1 &D2 &K3\r\n0\r"},
    {"identify_out_of_range", "ATE0V0\r", "ATI5\r", "4\r"},
    {"fax_class_data", "ATE0V0\r", "AT+FCLASS=0\r", "0\r"},
    {"fax_class_query", "ATE0V0\r", "AT+FCLASS?\r", "0\r\n0\r"},
    {"fax_class_fax_refused", "ATE0V0\r", "AT+FCLASS=1\r", "4\r"},
    {"other_extended_refused", "ATE0V0\r", "AT+MS=V34\r", "4\r"},
    {"init_string", "ATE0V0\r", "AT&F E0 V1 Q0 X4 &C1 &D2 &K3 S0=0 L1 M1 W0 B0 N1 \\N3 %C0 &S0 &W0\r", "\r\nOK\r\n"},
    {"kept_settings_shown", "ATE0V0&C0&D3&K0L3M2X1\r", "ATI4\r", "E0 L3 M2 Q0 V0 X1 &C0 &D3 &K0\r\n0\r"},
    {"flow_control_out_of_range", "ATE0V0\r", "AT&K7\r", "4\r"},
    {"profile_view", "ATE0V0\r", "AT&V\r",
     "ACTIVE PROFILE:\r\nE0 L2 M1 Q0 V0 X4 &C1 &D2 &K3\r\n"
     "S00:000 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:050\r\n"
     "S08:002 S09:006 S10:014 S11:095 S12:050\r\n0\r"},
    {"repeat_last_command", "ATE0V0\rATS7=33\r", "A/", "0\r"},
    {"repeat_last_query", "ATE0V0\rATS7=33S7?\r", "A/", "033\r\n0\r"},
    {"repeat_echoed", "AT\r", "A/", "A/\r\nOK\r\n"},
    {"dial_without_digits", "ATE0V0\r", "ATDT,\r", "4\r"},
    {"dial_bad_character", "ATE0V0\r", "ATDT555$0100\r", "4\r"},
    {"dial_semicolon_stays_in_command_mode", "ATE0V0\r", "ATDT5550100;\r", "0\r"},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modem, HayesCommands, ::testing::ValuesIn(commandCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The speed given to the constructor shows only in the verbal result; the numeric one stays 1 at
// 9600 too.
TEST(Modem, ConnectNamesTheLineSpeedWhenVerbose) {
  Modem fast(DialAnswer{}, 9600);
  feed(fast, "ATE0\r");
  EXPECT_EQ(feed(fast, "ATDT5550100\r").toCaller, "\r\nCONNECT 9600\r\n");
  Modem numeric(DialAnswer{}, 9600);
  feed(numeric, "ATE0V0\r");
  EXPECT_EQ(feed(numeric, "ATDT5550100\r").toCaller, "1\r") << "the order program reads the code as it is";
}

// Checks the named register constants against the defaults, then writes S12 by number and reads it
// back by name, which ties the constant to that number.
TEST(Modem, RegistersHaveTheirHayesNumbers) {
  Modem m;
  EXPECT_EQ(m.sRegister(sreg::escapeCharacter), '+');
  EXPECT_EQ(m.sRegister(sreg::carriageReturn), '\r');
  EXPECT_EQ(m.sRegister(sreg::escapeGuardTime), 50);
  feed(m, "ATS12=10\r");
  EXPECT_EQ(m.sRegister(sreg::escapeGuardTime), 10);
}

// Blanks between the commands of one line are allowed. ATZ must undo the whole line, which
// atDefaults() confirms beyond the settings checked one by one.
TEST(Modem, CommandLetterSettingsTakeEffect) {
  Modem m;
  feed(m, "ATE0 Q0 V0 M1 S0=0 S2=43 S6=2 S7=45 S12=10\r");
  EXPECT_FALSE(m.echo());
  EXPECT_FALSE(m.verbose());
  EXPECT_EQ(m.sRegister(7), 45);
  EXPECT_EQ(m.sRegister(12), 10);
  feed(m, "ATZ\r");
  EXPECT_TRUE(m.echo());
  EXPECT_TRUE(m.verbose());
  EXPECT_EQ(m.sRegister(12), 50);
  EXPECT_TRUE(m.atDefaults());
}

// E0 and V0 have run when Y fails, so the error comes as the numeric 4, and Q1 after it is not
// run. The line is still echoed in full because echo was on while it was being typed.
TEST(Modem, ErrorStopsTheLineButKeepsEarlierCommands) {
  Modem m;
  EXPECT_EQ(feed(m, "ATE0 V0 Y Q1\r").toCaller, "ATE0 V0 Y Q1\r4\r");
  EXPECT_FALSE(m.echo());
  EXPECT_FALSE(m.quiet());
}

// A dial answer by its configured name or code, with the reply in numeric form. The outcome is
// empty when the call connects.
struct AnswerCase {
  const char* mode;
  const char* reply;
  bool connected;
  const char* outcome;
};

class DialAnswers : public ::testing::TestWithParam<AnswerCase> {};

// Each dial raises exactly one event, even when it fails or gets no reply. The number in it is all
// that follows ATD, so the T, the comma and the dashes are kept.
TEST_P(DialAnswers, ModemAnswersTheDialAsConfigured) {
  const AnswerCase& c = GetParam();
  const auto answer = parseDialAnswer(c.mode);
  ASSERT_TRUE(answer);
  Modem m(*answer);
  feed(m, "ATE0V0\r");
  const Feed f = feed(m, "ATDT,1-800-555-0100\r");
  EXPECT_EQ(f.toCaller, c.reply);
  EXPECT_EQ(m.dataMode(), c.connected);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].kind, ModemEvent::Kind::Dialled);
  EXPECT_EQ(f.events[0].number, "T,1-800-555-0100");
  EXPECT_EQ(f.events[0].connected, c.connected);
  EXPECT_EQ(f.events[0].outcome, c.outcome);
}

// A bare code is sent as it is and also decides the connection: 5 and 10 connect, while 2 and 8 do
// not and are recorded as "result 2" and "result 8".
const AnswerCase answerCases[] = {
    {"connect", "1\r", true, ""},
    {"busy", "7\r", false, "busy"},
    {"no-carrier", "3\r", false, "no-carrier"},
    {"no-dialtone", "6\r", false, "no-dialtone"},
    {"error", "4\r", false, "error"},
    {"silent", "", false, "silent"},
    {"10", "10\r", true, ""},
    {"5", "5\r", true, ""},
    {"2", "2\r", false, "result 2"},
    {"8", "8\r", false, "result 8"},
};

// A dash is not allowed in a test name, so "no-carrier" becomes mode_no_carrier.
INSTANTIATE_TEST_SUITE_P(Modem, DialAnswers, ::testing::ValuesIn(answerCases), [](const auto& p) {
  std::string n = p.param.mode;
  for (char& c : n)
    if (c == '-') c = '_';
  return "mode_" + n;
});

// The whole text must be a known name or a number up to 255: 256 is one too many, and 7x fails for
// the letter after the digit.
TEST(Modem, DialAnswerParsing) {
  EXPECT_FALSE(parseDialAnswer(""));
  EXPECT_FALSE(parseDialAnswer("256"));
  EXPECT_FALSE(parseDialAnswer("-1"));
  EXPECT_FALSE(parseDialAnswer("bussy"));
  EXPECT_FALSE(parseDialAnswer("7x"));
  EXPECT_EQ(parseDialAnswer("255")->code, 255);
}

// A modem on line, numeric results, no echo, the call dialled at t = 0.
class Escape : public ::testing::Test {
 protected:
  // Dialling at t = 0 sets the start of the silence that the escape tests measure. A failed ASSERT
  // here keeps the test body from running on a modem that is not on line.
  void SetUp() override {
    feed(m, "ATE0V0\r");
    ASSERT_EQ(feed(m, "ATDT1\r", 0).toCaller, "1\r");
    ASSERT_TRUE(m.dataMode());
  }
  Modem m;
};

// S12 counts fiftieths of a second, so its default of 50 is 1000 ms. The three characters at 2000
// follow enough silence and are held back from the host; the escape takes effect at 2000 + 1000 =
// 3000, not a millisecond sooner. It leaves data mode but keeps the call.
TEST_F(Escape, RecognisedWithGuardTimeBeforeAndAfter) {
  Feed f = feed(m, "+++", 2000);
  EXPECT_EQ(f.toHost, "");
  EXPECT_EQ(f.toCaller, "");
  EXPECT_EQ(m.nextDeadline(), 3000);
  EXPECT_EQ(tick(m, 2999).toCaller, "");
  EXPECT_TRUE(m.dataMode());
  f = tick(m, 3000);
  EXPECT_EQ(f.toCaller, "0\r");
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].kind, ModemEvent::Kind::Escaped);
  EXPECT_FALSE(m.dataMode());
  EXPECT_TRUE(m.onLine());
}

// Only 100 ms separate the x from the plus signs, so they are passed on at once instead of being
// held.
TEST_F(Escape, WithoutSilenceBeforeIsData) {
  EXPECT_EQ(feed(m, "x", 1500).toHost, "x");
  EXPECT_EQ(feed(m, "+++", 1600).toHost, "+++");
  EXPECT_EQ(tick(m, 9000).toCaller, "");
  EXPECT_TRUE(m.dataMode());
}

// The A comes 500 ms into the second guard time, so the held characters are released ahead of it
// and the host gets the bytes in the order typed.
TEST_F(Escape, DataWithinGuardTimeAfterIsData) {
  EXPECT_EQ(feed(m, "+++", 2000).toHost, "");
  EXPECT_EQ(feed(m, "A", 2500).toHost, "+++A");
  EXPECT_EQ(tick(m, 9000).toCaller, "");
  EXPECT_TRUE(m.dataMode());
}

// The fourth character breaks the sequence, and all four go to the host together.
TEST_F(Escape, FourEscapeCharactersAreData) {
  EXPECT_EQ(feed(m, "++++", 2000).toHost, "++++");
  EXPECT_EQ(tick(m, 9000).toCaller, "");
  EXPECT_TRUE(m.dataMode());
}

// Two characters are held in case a third follows; once the guard time has passed they must reach
// the host, or data would be lost.
TEST_F(Escape, IncompleteEscapeIsReleasedAsData) {
  EXPECT_EQ(feed(m, "++", 2000).toHost, "");
  EXPECT_EQ(tick(m, 3001).toHost, "++");
  EXPECT_TRUE(m.dataMode());
}

// ATO goes back to the same call. The second escape starts at 5000, 1500 ms after the ATO, so it
// has its silence before it.
TEST_F(Escape, ThenOnlineAgainOrHangUp) {
  feed(m, "+++", 2000);
  tick(m, 3000);
  Feed f = feed(m, "ATO\r", 3500);
  EXPECT_EQ(f.toCaller, "1\r");
  EXPECT_TRUE(m.dataMode());
  feed(m, "+++", 5000);
  tick(m, 6000);
  f = feed(m, "ATH0\r", 7000);
  EXPECT_EQ(f.toCaller, "0\r");
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].kind, ModemEvent::Kind::HungUp);
  EXPECT_FALSE(m.onLine());
  EXPECT_TRUE(m.atDefaults()) << "hanging up a call restores the settings";
}

// 10 fiftieths are 200 ms: the escape at 200 has just enough silence before it and takes effect at
// 200 + 200 = 400.
TEST(ModemGuardTime, FollowsRegister12) {
  Modem m;
  feed(m, "ATE0V0S12=10\r");
  feed(m, "ATD1\r", 0);
  feed(m, "+++", 200);
  EXPECT_EQ(tick(m, 399).toCaller, "");
  EXPECT_EQ(tick(m, 400).toCaller, "0\r");
}

// 42 is the code of the asterisk. Plus signs are then plain data even after a long silence, while
// three asterisks at 4000 escape at 5000.
TEST(ModemGuardTime, OtherEscapeCharacterFromRegister2) {
  Modem m;
  feed(m, "ATE0V0S2=42\r");
  feed(m, "ATD1\r", 0);
  EXPECT_EQ(feed(m, "+++", 2000).toHost, "+++");
  feed(m, "***", 4000);
  EXPECT_EQ(tick(m, 5000).toCaller, "0\r");
}

// The result is still the numeric 3 although the defaults are verbal, so it must be written before
// the settings are restored.
TEST(Modem, DropCarrierReportsNoCarrierAndResets) {
  Modem m;
  feed(m, "ATE0V0\rATD1\r");
  ModemOutput out;
  m.dropCarrier(out);
  EXPECT_EQ(out.toCaller, "3\r");
  EXPECT_TRUE(m.atDefaults());
}

}  // namespace
}  // namespace nebhost
