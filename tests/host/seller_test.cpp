#include "protocol/seller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_check.h"
#include "scripted_caller.h"

namespace nebhost {
namespace {

class FakeSink : public OrderSink {
 public:
  void recordReceived(const ReceivedRecord& r) override { records.push_back(r); }
  common::Result<std::string> commitOrder(const ReceivedOrder& o) override {
    commits.push_back(o);
    if (failCommit) return common::failure("the store refused it");
    return "NEB" + std::string(8, '0') + std::to_string(commits.size());
  }
  void orderSettled(const std::string& ack, bool accepted) override { settled.emplace_back(ack, accepted); }
  void note(const std::string& text) override { notes.push_back(text); }

  bool failCommit = false;
  std::vector<ReceivedRecord> records;
  std::vector<ReceivedOrder> commits;
  std::vector<std::pair<std::string, bool>> settled;
  std::vector<std::string> notes;
};

// The full answer to DC3: 12 characters of number, the check character and CR, 14 bytes in all.
std::string ackLine(const std::string& number) { return number + static_cast<char>(checkCharacter(number)) + ctl::CR; }

// sink and options are declared before seller_ and so outlive it. Resetting seller_ stands for a
// new call, but the sink keeps its contents until a test clears them.
class SellerTest : public ::testing::Test {
 protected:
  // Feeds the bytes with one common time t and returns what the Seller answered to them together.
  std::string send(std::string_view bytes, std::int64_t t = 0) {
    std::string out;
    for (char c : bytes) seller().receive(static_cast<std::uint8_t>(c), t, out);
    return out;
  }
  // DC1, then the frame when DC2 came; the host's answer to the frame.
  std::string offer(const std::string& record, std::int64_t t = 0) {
    // Anything but a lone DC2 is returned as text, so that a comparison with ACK or NAK fails and
    // shows what came instead.
    const std::string ready = send(std::string(1, ctl::DC1), t);
    if (ready != std::string(1, ctl::DC2)) return "no DC2: " + ready;
    return send(caller::frameOf(record), t);
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void sendOrder(const caller::Order& o) {
    for (const std::string& r : caller::buildRecords(o)) ASSERT_EQ(offer(r), std::string(1, ctl::ACK)) << r;
  }
  // Created on demand so that a test can change options first, and again after seller_.reset().
  Seller& seller() {
    if (!seller_) seller_ = std::make_unique<Seller>(sink, options);
    return *seller_;
  }

  FakeSink sink;
  SellerOptions options;
  std::unique_ptr<Seller> seller_;
};

// The first record of the sample order has code 0100 and the name line as its data.
std::string goodRecord() { return caller::buildRecords(caller::sampleOrder())[0]; }

// Recomputes the check after a change, so that a damaged record fails for the damage itself and
// not for its check character.
std::string withCheck(const std::string& record) { return record + static_cast<char>(checkCharacter(record)); }

// An empty fault means that the frame is good.
struct FrameCase {
  const char* name;
  std::string frame;  // record and check character
  const char* fault;
};

std::vector<FrameCase> frameCases() {
  const std::string good = goodRecord();
  std::string badCheck = withCheck(good);
  badCheck.back() = static_cast<char>(badCheck.back() ^ 0x01);
  std::string badFixed = good;
  badFixed[8] = '2';
  std::string letterPhone = good;
  letterPhone[20] = 'X';
  std::string seqBlank = good;
  seqBlank[27] = ' ';
  auto withCode = [&](const char* code) { return withCheck(good.substr(0, 28) + code + good.substr(32)); };
  std::string nul = good;
  nul[40] = '\0';
  std::string high = good;
  high[40] = static_cast<char>(0x81);  // u-umlaut in the PC character set
  const std::string line = caller::buildRecords(caller::sampleOrder()).back();
  std::string badQty = line;
  badQty[badQty.size() - 1] = ' ';
  const std::string card = good.substr(0, 28) + "0303" + "4111.2222-3333+4444     ";
  std::string cardBit7 = card;
  cardBit7[40] = static_cast<char>(cardBit7[40] | 0x80);  // the check character stays as it was
  return {
      {"good", withCheck(good), ""},
      {"good_line_record", withCheck(line), ""},
      {"shortest_good", withCheck(good.substr(0, 32)), ""},
      {"short", withCheck(good.substr(0, 31)), "short"},
      {"empty", "", "short"},
      {"bad_check", badCheck, "check"},
      {"check_without_bit7", good + static_cast<char>(checkCharacter(good) & 0x7F), "check"},
      {"bad_fixed_prefix", withCheck(badFixed), "prefix"},
      {"phone_not_digits", withCheck(letterPhone), "prefix"},
      {"sequence_not_digits", withCheck(seqBlank), "prefix"},
      {"unknown_code_0105", withCode("0105"), "code"},
      {"unknown_code_0300", withCode("0300"), "code"},
      {"unknown_code_0500", withCode("0500"), "code"},
      {"known_code_0305", withCode("0305"), ""},
      {"nul_in_data", withCheck(nul), "control"},
      {"pc_character_above_127", withCheck(high), ""},
      {"quantity_not_digits", withCheck(badQty), "quantity"},
      {"card_grouped_every_way", withCheck(card), ""},
      {"card_digit_with_bit_7", withCheck(cardBit7), "card"},
      {"card_with_a_letter", withCheck(card.substr(0, 40) + "x" + card.substr(41)), "card"},
  };
}

TEST(FrameCheck, TableOfFrames) {
  for (const FrameCase& c : frameCases()) EXPECT_EQ(frameFault(c.frame), c.fault) << c.name;
}

TEST_F(SellerTest, FramesAnsweredWithAckOrNak) {
  for (const FrameCase& c : frameCases()) {
    // A new Seller for each frame, so that no account or open order carries over from the one
    // before.
    seller_.reset();
    sink.records.clear();
    EXPECT_EQ(send(std::string(1, ctl::DC1)), std::string(1, ctl::DC2)) << c.name;
    const std::string answer = send(c.frame + "\r\n");
    // A fault that begins with a character means NAK, the empty one ACK. The record is reported to
    // the sink in both cases.
    EXPECT_EQ(answer, std::string(1, *c.fault ? ctl::NAK : ctl::ACK)) << c.name;
    ASSERT_EQ(sink.records.size(), 1u) << c.name;
    EXPECT_EQ(sink.records[0].fault, c.fault) << c.name;
    EXPECT_EQ(sink.records[0].accepted, !*c.fault) << c.name;
  }
}

TEST(CheckCharacter, SumWithBit7) {
  // 97 + 98 + 99 = 294 = 0x126; the low byte 0x26 with bit 7 set is 0xA6. The empty text has a sum
  // of 0 and leaves bit 7 alone.
  EXPECT_EQ(checkCharacter("abc"), 0xA6);
  EXPECT_EQ(checkCharacter(""), 0x80);
}

TEST(MaskCardNumber, KeepsOnlyTheLastFourDigits) {
  EXPECT_EQ(maskCardNumber("5555 4444 3333 1111      "), "************1111");
  EXPECT_EQ(maskCardNumber("4111-1111-1111-1234"), "************1234");
  // With four digits or fewer, the last four would be the whole number, so none of them is shown.
  EXPECT_EQ(maskCardNumber("12"), "****");
  EXPECT_EQ(maskCardNumber("                        "), "");
}

TEST_F(SellerTest, SynchronisationAnswersFs) { EXPECT_EQ(send(std::string(1, ctl::FS)), std::string(1, ctl::FS)); }

TEST_F(SellerTest, LateSyncAnswersFromTheNthProbe) {
  // The first two probes stay unanswered; from the third on each one is answered, not only the
  // third.
  options.answerProbe = 3;
  EXPECT_EQ(send(std::string(1, ctl::FS)), "");
  EXPECT_EQ(send(std::string(1, ctl::FS)), "");
  EXPECT_EQ(send(std::string(1, ctl::FS)), std::string(1, ctl::FS));
  EXPECT_EQ(send(std::string(1, ctl::FS)), std::string(1, ctl::FS));
}

TEST_F(SellerTest, WholeOrderThenAcknowledgementAfterCommit) {
  const caller::Order o = caller::sampleOrder();
  sendOrder(o);
  // Accepted records only build up the order; DC3 is what commits it, and the number is sent once
  // the commit has returned one.
  EXPECT_TRUE(sink.commits.empty()) << "nothing is committed before DC3";
  const std::string reply = send(std::string(1, ctl::DC3));
  ASSERT_EQ(sink.commits.size(), 1u);
  EXPECT_EQ(reply, ackLine("NEB000000001"));
  // The caller's ACK gets no answer, but it settles the order as accepted.
  EXPECT_EQ(send(std::string(1, ctl::ACK)), "");
  ASSERT_EQ(sink.settled.size(), 1u);
  EXPECT_EQ(sink.settled[0], std::make_pair(std::string("NEB000000001"), true));

  const ReceivedOrder& c = sink.commits[0];
  EXPECT_EQ(c.account, "5551234567");
  EXPECT_EQ(c.transmitSeq, 0);
  EXPECT_EQ(c.soldTo[0], "Ada Lovelace");
  EXPECT_EQ(c.soldTo[2], "") << "a blank line sends no record";
  EXPECT_EQ(c.shipTo[2], "Marylebone");
  EXPECT_EQ(c.shipVia, "2: U.S. Postal Service");
  EXPECT_EQ(c.payment, "1: MasterCard");
  EXPECT_TRUE(c.hasCard);
  EXPECT_EQ(c.cardNumber, "************1111");
  EXPECT_EQ(c.cardExpiry, "09/27");
  EXPECT_EQ(c.cardHolder, "A A LOVELACE");
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[0].lineNo, 1);
  EXPECT_EQ(c.lines[0].isbn, "0-201-89683-4");
  EXPECT_EQ(c.lines[0].title, "The Art of Programming");
  EXPECT_EQ(c.lines[0].qty, 2);
  EXPECT_EQ(c.lines[1].lineNo, 3);
  EXPECT_EQ(c.lines[1].qty, 7);
}

TEST_F(SellerTest, CardNumberNeverReachesTheRecordLogInTheClear) {
  sendOrder(caller::sampleOrder());
  // 3333 is a middle group of the sample card number and occurs in no other field of the sample
  // order.
  for (const ReceivedRecord& r : sink.records) EXPECT_EQ(r.record.find("3333"), std::string::npos) << r.record;
}

TEST_F(SellerTest, RepeatedDc3GivesTheSameNumberAndOneOrder) {
  sendOrder(caller::sampleOrder());
  const std::string first = send(std::string(1, ctl::DC3));
  // A caller that lost the first answer asks again; a second commit here would turn one order into
  // two.
  EXPECT_EQ(send(std::string(1, ctl::DC3)), first);
  EXPECT_EQ(sink.commits.size(), 1u);
}

TEST_F(SellerTest, FailedCommitIsAnsweredWithCanAndNoNumber) {
  sink.failCommit = true;
  sendOrder(caller::sampleOrder());
  // The refusal is CAN followed by CR, because the caller reads this answer as a line.
  EXPECT_EQ(send(std::string(1, ctl::DC3)), (std::string{ctl::CAN, ctl::CR}));
  EXPECT_TRUE(seller().lastAck().empty());
}

TEST_F(SellerTest, IncompleteOrderIsNotCommitted) {
  caller::Order o = caller::sampleOrder();
  // Lines with quantity 0 send no record, so the order arrives with addresses, shipping and
  // payment but nothing ordered.
  for (auto& l : o.lines) l.qty = 0;
  sendOrder(o);
  EXPECT_EQ(send(std::string(1, ctl::DC3)), (std::string{ctl::CAN, ctl::CR}));
  EXPECT_TRUE(sink.commits.empty());
}

TEST_F(SellerTest, CardPaymentWithoutCardRecordsIsIncomplete) {
  const auto records = caller::buildRecords(caller::sampleOrder());
  for (const auto& r : records) {
    // Only the card number is held back; expiry and holder are still sent, and the order is
    // incomplete all the same.
    if (r.compare(28, 4, "0303") != 0) {
      ASSERT_EQ(offer(r), std::string(1, ctl::ACK));
    }
  }
  EXPECT_EQ(send(std::string(1, ctl::DC3)), (std::string{ctl::CAN, ctl::CR}));
}

// The caller gives a record up after 16 refusals and goes on: the order then
// lacks that record (a street line, say) and must not be acknowledged.
TEST_F(SellerTest, DamagedOrderIsRefusedWithItsReason) {
  const struct {
    const char* name;
    int streetRefusals;  // bad frames of the 0101 record before the good one (16: no good one)
    // A quantity of 100 is sent as 00. The record has two digits and gets its ACK, so the fault
    // comes out only at DC3.
    int firstQty;
    const char* reason;  // "" when the order is acknowledged
  } cases[] = {
      {"refused_15_times_then_accepted", 15, 2, ""},
      {"refused_16_times_and_dropped", 16, 2, "record 0101 refused 16 times"},
      {"quantity_00", 0, 100, "order line 1 has quantity 00"},
  };
  for (const auto& c : cases) {
    seller_.reset();
    sink = FakeSink{};
    caller::Order o = caller::sampleOrder();
    o.lines[0].qty = c.firstQty;
    for (const std::string& r : caller::buildRecords(o)) {
      if (r.compare(28, 4, "0101") == 0) {
        std::string bad = caller::frameOf(r);
        // Third from the end is the check character. Changing its lowest bit spoils the check and
        // leaves the record and the line end as they were.
        bad[bad.size() - 3] = static_cast<char>(bad[bad.size() - 3] ^ 1);
        for (int i = 0; i < c.streetRefusals; ++i) {
          ASSERT_EQ(send(std::string(1, ctl::DC1)), std::string(1, ctl::DC2));
          ASSERT_EQ(send(bad), std::string(1, ctl::NAK)) << c.name;
        }
        // At the limit the good frame is never offered, just as the caller drops a record after
        // its last refusal.
        if (c.streetRefusals >= maxOffers) continue;
      }
      ASSERT_EQ(offer(r), std::string(1, ctl::ACK)) << c.name;
    }
    const std::string reply = send(std::string(1, ctl::DC3));
    if (*c.reason) {
      EXPECT_EQ(reply, (std::string{ctl::CAN, ctl::CR})) << c.name;
      EXPECT_TRUE(sink.commits.empty()) << c.name;
      ASSERT_FALSE(sink.notes.empty()) << c.name;
      // The reason reaches only the notes; the caller sees the same CAN for each refused order.
      EXPECT_EQ(sink.notes.back(), std::string("order refused (") + c.reason + "): answered CAN") << c.name;
    } else {
      EXPECT_EQ(reply, ackLine("NEB000000001")) << c.name;
    }
  }
}

TEST_F(SellerTest, CashOnDeliveryNeedsNoCard) {
  caller::Order o = caller::sampleOrder();
  // Payment 3 makes buildRecords leave out the three card records, and the order must still be
  // complete.
  o.payment = 3;
  sendOrder(o);
  EXPECT_EQ(send(std::string(1, ctl::DC3)), ackLine("NEB000000001"));
  EXPECT_FALSE(sink.commits[0].hasCard);
}

TEST_F(SellerTest, RecordOfAnotherAccountIsRefused) {
  const auto records = caller::buildRecords(caller::sampleOrder());
  ASSERT_EQ(offer(records[0]), std::string(1, ctl::ACK));
  std::string other = records[1];
  // Index 25 is the last account digit, so 5551234567 becomes 5551234569. offer computes a fresh
  // check, which leaves the account as the only thing wrong; it is compared with that of the
  // record accepted before.
  other[25] = '9';
  EXPECT_EQ(offer(other), std::string(1, ctl::NAK));
  EXPECT_EQ(sink.records.back().fault, "account");
}

TEST_F(SellerTest, RefuseFramesNaksGoodFrames) {
  options.refuseFrames = true;
  EXPECT_EQ(offer(goodRecord()), std::string(1, ctl::NAK));
  // The check result is reported as it was, so the log can tell a good frame refused on purpose
  // from a damaged one.
  EXPECT_TRUE(sink.records[0].checkOk);
  EXPECT_EQ(sink.records[0].fault, "refused");
  EXPECT_EQ(send(std::string(1, ctl::DC3)), (std::string{ctl::CAN, ctl::CR})) << "no record, no order";
}

TEST_F(SellerTest, SilentAfterNRecords) {
  options.silentAfter = 2;
  const auto records = caller::buildRecords(caller::sampleOrder());
  EXPECT_EQ(offer(records[0]), std::string(1, ctl::ACK));
  EXPECT_EQ(offer(records[1]), std::string(1, ctl::ACK));
  // After two accepted records the Seller answers nothing more, neither DC1 nor DC3 nor a new
  // synchronisation.
  EXPECT_EQ(send(std::string(1, ctl::DC1)), "");
  EXPECT_EQ(send(std::string(1, ctl::DC3)), "");
  EXPECT_EQ(send(std::string(1, ctl::FS)), "");
}

TEST_F(SellerTest, AckReplyCanCommitsNothing) {
  options.ackReply = SellerOptions::AckReply::Cancel;
  sendOrder(caller::sampleOrder());
  EXPECT_EQ(send(std::string(1, ctl::DC3)), (std::string{ctl::CAN, ctl::CR}));
  EXPECT_TRUE(sink.commits.empty());
}

TEST_F(SellerTest, AckReplyBadCheckThenCallerGivesUp) {
  options.ackReply = SellerOptions::AckReply::BadCheck;
  sendOrder(caller::sampleOrder());
  const std::string reply = send(std::string(1, ctl::DC3));
  // 12 characters of number, one check character and CR; the check sits at index 12. Its bit 7 is
  // still set, so only a caller that compares the value notices.
  ASSERT_EQ(reply.size(), 14u);
  EXPECT_EQ(reply.substr(0, 12), "NEB000000001");
  EXPECT_NE(static_cast<std::uint8_t>(reply[12]), checkCharacter("NEB000000001"));
  EXPECT_GE(static_cast<std::uint8_t>(reply[12]), 0x80);
  send(std::string(1, ctl::CAN));
  ASSERT_EQ(sink.settled.size(), 1u);
  // CAN after the number settles the order as not accepted.
  EXPECT_FALSE(sink.settled[0].second);
}

TEST_F(SellerTest, FrameWithoutCrLfIsRefusedAfterSilence) {
  options.frameTimeoutMs = 3000;
  send(std::string(1, ctl::DC1), 1000);
  std::string frame = caller::frameOf(goodRecord());
  send(frame.substr(0, 40), 1000);
  std::string out;
  // The last byte came at 1000 and the limit is 3000, so the deadline is 4000: one millisecond
  // earlier nothing is sent, and at 4000 exactly the frame is refused.
  seller().tick(3999, out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(seller().nextDeadline(), 4000);
  seller().tick(4000, out);
  EXPECT_EQ(out, std::string(1, ctl::NAK));
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].fault, "incomplete");
  EXPECT_EQ(offer(goodRecord(), 5000), std::string(1, ctl::ACK)) << "the caller can offer it again";
}

TEST_F(SellerTest, ProtocolCharacterBreaksOffAFrame) {
  send(std::string(1, ctl::DC1));
  send(caller::frameOf(goodRecord()).substr(0, 20));
  // The open frame is stored as incomplete and gets no NAK of its own; the DC1 that broke it off
  // is answered as usual, so the caller can start again at once.
  EXPECT_EQ(send(std::string(1, ctl::DC1)), std::string(1, ctl::DC2));
  EXPECT_EQ(sink.records.at(0).fault, "incomplete");
  EXPECT_EQ(send(caller::frameOf(goodRecord())), std::string(1, ctl::ACK));
}

// However a card frame ends, the log gets no more than the last four digits.
TEST_F(SellerTest, CardNumberIsMaskedInEveryLoggedRecord) {
  // The 28 characters of lead and the code 0303 put the card number at index 32.
  const std::string cardRecord =
      caller::buildRecords(caller::sampleOrder()).at(0).substr(0, 28) + "0303" + "4111 2222 3333 4444     ";
  std::string badCheck = caller::frameOf(cardRecord);
  badCheck[badCheck.size() - 3] = static_cast<char>(badCheck[badCheck.size() - 3] ^ 0x01);
  // Index 31 is the last digit of the code and index 20 lies in the account, so losing either byte
  // shifts what follows by one place. A DC1 at 32 + 12 splits the number after "4111 2222 33", one
  // at 32 + 6 after "4111 2". Masking therefore cannot rely on the number's position or on a valid
  // code.
  struct Case {
    const char* name;
    std::string bytes;    // after DC1
    std::int64_t tickAt;  // a tick this late ends a frame left open
  } cases[] = {
      {"accepted", caller::frameOf(cardRecord), 0},
      {"bad_check", badCheck, 0},
      {"no_cr_lf_then_silence", cardRecord, 10000},
      {"broken_off_by_dc1", cardRecord + ctl::DC1, 0},
      {"broken_off_inside_the_number", cardRecord.substr(0, 40) + ctl::EOT, 0},
      {"noise_byte_in_front", "X" + caller::frameOf(cardRecord), 0},
      {"noise_digit_in_front", "7" + caller::frameOf(cardRecord), 0},
      {"byte_lost_in_the_code", caller::frameOf(cardRecord.substr(0, 31) + cardRecord.substr(32)), 0},
      {"byte_lost_in_the_account", caller::frameOf(cardRecord.substr(0, 20) + cardRecord.substr(21)), 0},
      // A noise DC1 in the number breaks the frame off; the rest comes as a frame of its own.
      {"noise_dc1_late_in_the_number", caller::frameOf(cardRecord).insert(32 + 12, std::string(1, ctl::DC1)), 0},
      {"noise_dc1_early_in_the_number", caller::frameOf(cardRecord).insert(32 + 6, std::string(1, ctl::DC1)), 0},
  };
  for (const Case& c : cases) {
    seller_.reset();
    sink.records.clear();
    send(std::string(1, ctl::DC1));
    send(c.bytes);
    std::string out;
    if (c.tickAt) seller().tick(c.tickAt, out);
    ASSERT_FALSE(sink.records.empty()) << c.name;
    // A frame split by a noise DC1 can leave more than one record, so the limit is checked on each
    // of them.
    for (const auto& r : sink.records) {
      const std::string& logged = r.record;
      EXPECT_EQ(logged.find("4111"), std::string::npos) << c.name << ": " << logged;
      EXPECT_EQ(logged.find("2222"), std::string::npos) << c.name << ": " << logged;
      EXPECT_EQ(logged.find("3333"), std::string::npos) << c.name << ": " << logged;
      EXPECT_LE(hosttest::cardDigitsShown(logged, "4111 2222 3333 4444"), 4u) << c.name << ": " << logged;
    }
    // None of the cases damages the 16 fixed digits at the start, so they must still be found in
    // the first record, even behind a noise byte.
    EXPECT_NE(sink.records[0].record.find(cardRecord.substr(0, 16)), std::string::npos)
        << c.name << ": the lead stays readable";
  }
}

// The code a refused record is logged (and noted) with comes from the frame's place
// for it, so it is kept only where no digit of a card number can be there.
TEST_F(SellerTest, RefusedFrameKeepsItsCodeOnlyWhereNoCardDigitCanBe) {
  const std::string cardRecord =
      caller::buildRecords(caller::sampleOrder()).at(0).substr(0, 28) + "0303" + "4111222233334444        ";
  std::string badCheck = caller::frameOf(goodRecord());
  badCheck[40] = static_cast<char>(badCheck[40] ^ 0x04);
  std::string cardBadCheck = caller::frameOf(cardRecord);
  cardBadCheck[40] = static_cast<char>(cardBadCheck[40] ^ 0x04);
  const struct {
    const char* name;
    std::string bytes;  // after DC1
    const char* code;
  } cases[] = {
      {"bad_check", badCheck, "0100"},
      {"card_with_a_bad_check", cardBadCheck, "0303"},
      // "030" and the number's first digit: another card code, one byte short of its records.
      {"card_lost_the_last_byte_of_its_code", caller::frameOf(cardRecord).erase(31, 1), ""},
      {"card_lost_a_byte_of_its_account", caller::frameOf(cardRecord).erase(20, 1), ""},
      // The rest after a noise DC1 in the lead comes with a good check character (eight '0's
      // lost) and card digits in the code's place.
      {"rest_after_a_noise_dc1_in_the_lead", caller::frameOf(cardRecord).insert(8, std::string(1, ctl::DC1)), ""},
  };
  for (const auto& c : cases) {
    seller_.reset();
    sink.records.clear();
    send(std::string(1, ctl::DC1));
    send(c.bytes);
    ASSERT_FALSE(sink.records.empty()) << c.name;
    EXPECT_EQ(sink.records.back().code, c.code) << c.name << ": " << sink.records.back().record;
    EXPECT_FALSE(sink.records.back().accepted) << c.name;
  }
}

// The check character is the sum of the record's bytes: a card record's would give away
// the sum of the digits masked, and so might a frame that did not check, as the card
// record it may be. Whether it matched is kept.
TEST_F(SellerTest, CheckCharacterIsKeptOnlyWhereItTellsNothingOfACard) {
  const std::string name = goodRecord();
  const std::string card = name.substr(0, 28) + "0303" + "4111 2222 3333 4444     ";
  std::string badName = caller::frameOf(name);
  badName[40] = static_cast<char>(badName[40] ^ 0x04);
  const struct {
    const char* name;
    std::string bytes;  // after DC1
    int checkChar;
    bool checkOk;
  } cases[] = {
      {"good_name", caller::frameOf(name), checkCharacter(name), true},
      {"good_card", caller::frameOf(card), -1, true},
      {"name_with_a_bad_check", badName, -1, false},
  };
  for (const auto& c : cases) {
    seller_.reset();
    sink.records.clear();
    send(std::string(1, ctl::DC1));
    send(c.bytes);
    ASSERT_EQ(sink.records.size(), 1u) << c.name;
    EXPECT_EQ(sink.records[0].checkChar, c.checkChar) << c.name;
    EXPECT_EQ(sink.records[0].checkOk, c.checkOk) << c.name;
  }
}

// The caller's DC1 lost and a noise DC1 inside the card number: the frame starts at
// the noise, and what is stored is a piece of the number without the record's lead.
// Wherever the noise falls, the piece keeps no more than four digits.
TEST_F(SellerTest, PieceOfACardFrameKeepsFourDigits) {
  const std::string cardRecord =
      caller::buildRecords(caller::sampleOrder()).at(0).substr(0, 28) + "0303" + "4111 2222 3333 4444     ";
  // Starts at 1, because a DC1 in front of the first character would only begin an ordinary frame.
  // The last round puts it before the final character of the record.
  for (std::size_t at = 1; at < cardRecord.size(); ++at) {
    seller_.reset();
    sink.records.clear();
    // No DC1 is sent beforehand, so the characters ahead of the noise belong to no frame and
    // exactly one record is stored.
    send(caller::frameOf(cardRecord).insert(at, std::string(1, ctl::DC1)));
    ASSERT_EQ(sink.records.size(), 1u) << at;
    EXPECT_LE(hosttest::cardDigitsShown(sink.records[0].record, "4111 2222 3333 4444"), 4u)
        << at << ": " << sink.records[0].record;
  }
}

TEST_F(SellerTest, OverlongFrameIsBoundedAndRefused) {
  send(std::string(1, ctl::DC1));
  // A single NAK for the whole run: the excess characters bring no answers of their own, and the
  // stored text stays within maxFrameLength however much arrives.
  EXPECT_EQ(send(std::string(100000, 'x') + "\r\n"), std::string(1, ctl::NAK));
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].fault, "overlong");
  EXPECT_LE(sink.records[0].record.size(), maxFrameLength);
}

TEST_F(SellerTest, CrWithoutLfStaysInTheFrame) {
  send(std::string(1, ctl::DC1));
  const std::string record = goodRecord();
  // The lone CR falls in the data and is covered by the check character, so the frame runs on to
  // the real CR LF and is refused only for containing a control character.
  const std::string broken = record.substr(0, 40) + "\r" + record.substr(40);
  EXPECT_EQ(send(withCheck(broken) + "\r\n"), std::string(1, ctl::NAK));
  EXPECT_EQ(sink.records[0].fault, "control");
}

TEST_F(SellerTest, EotEndsTheExchange) {
  EXPECT_FALSE(seller().ended());
  send(std::string(1, ctl::EOT));
  EXPECT_TRUE(seller().ended());
}

TEST_F(SellerTest, SecondOrderInOneCallGetsItsOwnNumber) {
  sendOrder(caller::sampleOrder());
  EXPECT_EQ(send(std::string(1, ctl::DC3)), ackLine("NEB000000001"));
  // Settles the first order, so that the next records start a new one and the next DC3 does not
  // repeat the old number.
  send(std::string(1, ctl::ACK));
  caller::Order o = caller::sampleOrder();
  // The second order carries sequence 01 in its records, which the commit has to report as 1.
  o.transmitSeq = 1;
  sendOrder(o);
  EXPECT_EQ(send(std::string(1, ctl::DC3)), ackLine("NEB000000002"));
  EXPECT_EQ(sink.commits[1].transmitSeq, 1);
}

}  // namespace
}  // namespace nebhost
