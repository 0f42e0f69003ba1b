#include "protocol/card_mask.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "card_check.h"
#include "scripted_caller.h"

namespace nebhost {
namespace {

using hosttest::cardDigitsShown;

const std::string card = "5555 4444 3333 1111";
const std::string opening = std::string("000000001") + "0000018" + "5551234567" + "00";  // lead, account, sequence
const std::string cardRecord = opening + "0303" + card + "     ";

std::string frame(const std::string& record) { return caller::frameOf(record).substr(0, record.size() + 2); }
std::string without(std::string s, std::size_t at) { return s.erase(at, 1); }

// A card frame in every shape the line can give it: the opening stays readable
// where it can be told, and never more than four digits of the number remain.
TEST(CardMask, CardFramesGoodShiftedAndDamaged) {
  const struct {
    const char* name;
    std::string bytes;
    std::string readable;  // must survive as it is
  } cases[] = {
      {"good_frame", frame(cardRecord), opening + "0303"},
      {"noise_letter_in_front", "X" + frame(cardRecord), opening},
      {"noise_digit_in_front", "7" + frame(cardRecord), "7" + opening},
      {"byte_lost_in_the_code_last", without(frame(cardRecord), 31), opening},
      {"byte_lost_in_the_code_second", without(frame(cardRecord), 29), opening},
      {"byte_lost_in_the_lead", without(frame(cardRecord), 3), opening.substr(1)},
      {"byte_lost_in_the_account", without(frame(cardRecord), 20), without(opening, 20)},
      {"no_check_character", cardRecord + "\r", opening},
      {"unspaced_number", frame(opening + "0303" + "5555444433331111"), opening + "0303"},
      {"dashed_number_bad_check", opening + "0303" + "5555-4444-3333-1111\x81\r", opening},
      {"broken_off_in_the_number", opening + "0303" + "5555 444\x04", opening},
      {"lost_code_byte_and_broken_off", opening + "030" + "5555 444\x04", opening},
      {"noise_byte_in_the_number",
       opening + "0303" +
           "5555 44\xB3"
           "44 3333 1111     \x81\r",
       opening},
      {"noise_bytes_between_groups",
       opening + "0303" +
           "5555\xFF"
           "4444\x7F"
           "3333\xC4"
           "1111     \x81\r",
       opening},
      {"control_byte_in_the_number", opening + "0303" + "5555 44" + std::string(1, '\0') + "44 3333 1111     \x81\r",
       opening},
      {"control_bytes_between_groups",
       opening + "0303" +
           "5555\x1A"
           "4444\x07"
           "3333\x11"
           "1111     \x81\r",
       opening},
      {"control_byte_in_a_number_alone",
       "5555 4444 33\x01"
       "33 1111",
       ""},
      {"line_end_in_the_number", opening + "0303" + "5555 4444 33\r33 1111     \x81\r", opening},
      {"line_feed_early_in_the_number", opening + "0303" + "5555 4\n444 3333 1111     \x81\r", opening},
      {"noise_byte_in_a_number_alone",
       "5555 4444 33\x80"
       "33 1111",
       ""},
      {"number_alone", "5555 4444 3333 1111", ""},
      {"number_in_a_dial_string", "ATDT5555444433331111\r", "ATDT"},
  };
  for (const auto& c : cases) {
    const std::string masked = maskLinePiece(c.bytes);
    EXPECT_LE(cardDigitsShown(masked, card), 4u) << c.name << ": " << masked;
    std::string read = masked;  // as a reader sees it: noise bytes skipped
    std::erase_if(read, [](char ch) { return static_cast<unsigned char>(ch) >= 127; });
    EXPECT_LE(cardDigitsShown(read, card), 4u) << c.name << ": " << masked;
    EXPECT_NE(masked.find(c.readable), std::string::npos) << c.name << ": " << masked;
    EXPECT_EQ(masked.size(), c.bytes.size()) << c.name << ": digits become '*', nothing moves";
    // The same bytes stored as a refused record (a frame that did not check).
    EXPECT_LE(cardDigitsShown(maskRecord(c.bytes, false), card), 4u) << c.name << ": " << maskRecord(c.bytes, false);
  }
  EXPECT_NE(maskLinePiece(frame(cardRecord)).find(opening + "0303**** **** **** 1111     "), std::string::npos)
      << "a good card frame keeps the last four digits";
}

TEST(CardMask, OtherTextKeepsItsDigits) {
  const std::string phoneRecord = opening + "0104" + "555-123-4567                  ";
  const std::string dottedCard = opening + "0303" + "4111.2222.3333.4444     ";
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"phone_record", frame(phoneRecord), frame(phoneRecord)},
      {"ship_via_record", frame(opening + "03012: U.S. Postal Service"), frame(opening + "03012: U.S. Postal Service")},
      {"dial_string", "ATDT9,1-800-555-0100\r", "ATDT9,1-800-555-0100\r"},
      {"eleven_digits", "call 12345678901 ended", "call 12345678901 ended"},
      {"twelve_digits", "call 123456789012 ended", "call ********9012 ended"},
      {"digits_joined_by_blanks", "1234 5678 9012 tail", "**** **** 9012 tail"},
      {"colon_breaks_a_run", "2026-12-21 01:02:43", "2026-12-21 01:02:43"},
      {"isbn_of_thirteen", "9780201896834", "*********6834"},
      {"dots_join_a_run", "4111.2222.3333.4444 tail", "****.****.****.4444 tail"},
      {"plus_signs_join_a_run", "4111+2222+3333+4444", "****+****+****+4444"},
      {"short_dotted_numbers_kept", "version 1.2.3, 12.5 s", "version 1.2.3, 12.5 s"},
      // Its check character would give away the sum of the digits masked.
      {"good_dotted_card_frame", frame(dottedCard), opening + "0303" + "****.****.****.4444     " + "*\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskLinePiece(c.in), c.out) << c.name;
}

// A frame that did not check, or a piece of one, keeps the record's opening and no digit
// after it, whatever lies between the digits; a byte that touches one of them goes too
// (a digit with a bit flipped can be read back from it). Text away from digits stays.
TEST(CardMask, FrameThatDidNotCheckKeepsNoDigitAfterItsOpening) {
  const std::string badCheck = "\x81";
  auto stars = [](std::size_t n) { return std::string(n, '*'); };
  // The check character goes too: it would give away the sum of the digits masked.
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      // Code and number, and the blank after the number, which touches a digit.
      {"letter_for_a_digit", opening + "0303" + "4929s71856203847        " + badCheck + "\r",
       opening + stars(21) + "       " + "*\r"},
      {"dotted_groups", opening + "0303" + "4929.3718.5620.3847     " + badCheck + "\r",
       opening + stars(24) + "    " + "*\r"},
      {"plus_groups", opening + "0303" + "4929+3718+5620+3847     " + badCheck + "\r",
       opening + stars(24) + "    " + "*\r"},
      {"blank_groups", opening + "0303" + "4929 3718 5620 3847     " + badCheck + "\r",
       opening + stars(24) + "    " + "*\r"},
      {"cut_by_a_noise_cr", opening + "0303" + "4929 37\r18 5620 3847     " + badCheck + "\r",
       opening + stars(11) + "\r" + stars(13) + "    " + "*\r"},
      {"cut_by_a_noise_lf", opening + "0303" + "4929 37\n18 5620 3847     " + badCheck + "\r",
       opening + stars(11) + "\n" + stars(13) + "    " + "*\r"},
      {"cut_with_the_modem_between", opening + "0303" + "4929 37\r\r\nERROR\r\n18 5620 3847\r",
       opening + stars(11) + "\r\r\nERROR\r\n" + stars(12) + "\r"},
      {"name_readable_after_the_code", opening + "0100" + "Ada Lovelace                  " + badCheck + "\r",
       opening + stars(5) + "da Lovelace                  " + "*\r"},
      {"title_readable_away_from_digits",
       opening + "0400" + "0-201-89683-4" + "The Art of Programming  " + "02" + badCheck + "\r",
       opening + stars(18) + "he Art of Programming " + stars(3) + "*\r"},
      {"expiry_without_its_check", opening + "030409/27", opening + stars(9)},
      // Digits before the caller's DC1 join the frame's run through the control bytes.
      {"digits_before_the_dc1", "12345\x01\x11" + opening + "0303" + "4929 183> 7702 5914     " + badCheck + "\r",
       "12345\x01\x11" + opening + stars(24) + "    " + "*\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskLinePiece(c.in), c.out) << c.name;
  // The same as stored records (without the check character).
  EXPECT_EQ(maskRecord(opening + "0303" + "4929s71856203847        ", false), opening + stars(21) + "       ");
  EXPECT_EQ(maskRecord(opening + "0303" + "4929 37", false), opening + stars(11)) << "a frame broken off";
  EXPECT_EQ(maskRecord("18 5620 3847     ", false), stars(13) + "    ") << "the rest of one, no opening";
  EXPECT_EQ(maskRecord("X" + opening + "0303" + "4929.3718", false), "X" + opening + stars(13))
      << "a noise byte in front";
}

TEST(CardMask, VerifiedCardRecordKeepsFourDigitsHoweverGrouped) {
  // A good frame can still split the number with a byte that is no blank.
  const std::string odd = opening + "0303" + "5555\x81" + "4444/3333.1111  ";
  EXPECT_LE(cardDigitsShown(maskRecord(odd, true), card), 4u) << maskRecord(odd, true);
  EXPECT_EQ(maskRecord(odd, true).substr(0, 32), opening + "0303");
}

// Noise bytes inside a card frame, a control byte or a line end (in an echo, the
// modem's reply may follow it), with the trace cut anywhere: still never more than
// four digits of the number.
TEST(CardMask, StreamHidesANumberCutByNoiseWhereverReadsCutIt) {
  const std::string bytes = "\x11" + opening + "0303" + "5555 44" + std::string(1, '\0') + "44 3333 1111     \x81\r\n" +
                            "\x11" + opening + "0303" + "5555 4444 3\r333 1111     \x81\r\n" + "\x11" + opening +
                            "0303" + "5555 4444\x1A\n3333 1111     \x81\r\n" +
                            // the modem's echo in command mode, its reply between the halves
                            "\x11" + opening + "0303" + "5555 4444 33\r\r\nERROR\r\n33 1111     \x81\r\n";
  for (std::size_t pieceSize : {1u, 5u, 13u, 47u, 500u}) {
    StreamMask mask;
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
      out += mask.add(bytes.substr(at, pieceSize));
      if (at % 3 == 0) out += mask.flush(false);  // the trace's flush each second, anywhere
    }
    out += mask.flush(true);
    EXPECT_LE(cardDigitsShown(out, card), 4u) << pieceSize << ": " << out;
    EXPECT_EQ(out.size(), bytes.size()) << pieceSize;
    EXPECT_NE(out.find(opening), std::string::npos) << pieceSize << ": the openings stay readable";
  }
}

// A trace gets the bytes as reads cut them: masked on whole pieces, the result
// is the same however they were cut.
TEST(CardMask, StreamMaskedOnWholePiecesWhereverReadsCutIt) {
  const std::string bytes = "\x11" + frame(cardRecord) + "\n" + "\x11" + "X" + frame(cardRecord) + "\n" +
                            "ATDT5555444433331111\r" + std::string(3000, '7') + "\r" + "12345";
  const std::string whole = maskLinePiece(bytes.substr(0, bytes.size() - 5));
  for (std::size_t pieceSize : {1u, 7u, 40u, 200u, 5000u}) {
    StreamMask mask;
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize) out += mask.add(bytes.substr(at, pieceSize));
    out += mask.flush(false);
    EXPECT_TRUE(mask.holding()) << "a run of digits at the end is held: it may go on";
    EXPECT_LE(cardDigitsShown(out, card), 4u) << pieceSize;
    EXPECT_EQ(out.substr(0, whole.size()).find(opening + "0303**** **** **** 1111"), 1u) << pieceSize;
    // Two sevens in the two accounts, four at the end of the long run.
    EXPECT_EQ(std::count(out.begin(), out.end(), '7'), 6) << pieceSize << ": a long run keeps four digits";
    out += mask.flush(true);
    EXPECT_EQ(out.size(), bytes.size()) << pieceSize;
    EXPECT_FALSE(mask.holding());
  }
}

}  // namespace
}  // namespace nebhost
