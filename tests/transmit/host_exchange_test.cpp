/*
 * Tests the exchange with the seller's host byte by byte over a scripted modem line. connect()
 * puts the modem on line and clears the log of written bytes, so a test can compare all that
 * follows. Each record is offered with DC1 and sent as a frame once the host answers DC2; after
 * the records, DC3 asks for the acknowledgement number, which is confirmed with ACK or, after 16
 * bad lines, given up with CAN. Tests steer the host through peer.options and judge by its frames
 * and counters, the return values and lineStatus.
 */
#include "transmit/host_exchange.h"
#include "transmit/modem_commands.h"
#include "transmit/record_frames.h"
#include "transmit_test_support.h"

namespace {

// ASCII control codes. DC2 (18) and NAK (21), which the host sends, appear as numbers in
// ModemHostOptions.
constexpr char kDc1 = 17, kDc3 = 19, kAck = 6, kCan = 24, kFs = 28;

std::string check(const std::string& record) { return std::string(1, ModemHostOptions::checkChar(record)); }

// The record codes of the frames the host received, in order.
std::vector<std::string> codesOf(const std::vector<std::string>& frames) {
  std::vector<std::string> codes;
  // A record begins with the 28-character prefix, so its code is at offsets 28 to 31 and its text
  // starts at 32. substr throws if a frame is shorter than the prefix.
  for (const auto& f : frames) codes.push_back(f.substr(28, 4));
  return codes;
}

class HostExchange : public TransmitTest {
 protected:
  // The ASSERT needs a void function and leaves only this helper when it fails, not the calling
  // test. Clearing line.written drops the dial command, so tests see the bytes of the host
  // exchange alone.
  void connect() {
    openPort();
    dialHost();
    ASSERT_TRUE(awaitAnswer());
    line.written.clear();
  }
};

TEST(RecordPrefix, CarriesThePhoneDigitsAndTransmitSeq) {
  OrderRecord r;
  fillCompleteOrder(r);
  r.transmitSeq = 5;
  EXPECT_EQ(recordPrefix(r),
            "000000001000001821755501230"
            "5");
  // The sequence number fills the last two places, offsets 26 and 27, with a leading zero, so the
  // prefix keeps its 28 characters from 0 to 99.
  r.transmitSeq = 0;
  EXPECT_EQ(recordPrefix(r).substr(26), "00");
  r.transmitSeq = 99;
  EXPECT_EQ(recordPrefix(r).substr(26), "99");
  EXPECT_EQ(recordPrefix(r).size(), 28u);
}

TEST(ChoiceTexts, AreTheListEntriesOrTheNumberAndAColon) {
  EXPECT_EQ(shipViaText(1), "1: United Parcel Service");
  EXPECT_EQ(shipViaText(2), "2: U.S. Postal Service");
  EXPECT_EQ(shipViaText(3), "3: Federal Express");
  // A number without a list entry still gives a text: the number and a colon, with nothing after
  // it.
  EXPECT_EQ(shipViaText(7), "7:");
  EXPECT_EQ(shipViaText(0), "0:");
  EXPECT_EQ(paymentMethodText(1), "1: MasterCard");
  EXPECT_EQ(paymentMethodText(2), "2: Visa");
  EXPECT_EQ(paymentMethodText(3), "3: C.O.D.");
  EXPECT_EQ(paymentMethodText(9), "9:");
}

TEST(RecordFrame, EndsWithCheckCrLf) {
  // 97 + 98 + 99 = 294, which is 38 (0x26) modulo 256; with bit 7 set that is 0xA6.
  EXPECT_EQ(recordFrame("abc"), "abc\xA6\r\n");
  std::string high = "\xE9\xE9";  // CP437 bytes above 127 count unsigned
  // 233 + 233 = 466, which is 210 (0xD2) modulo 256; bit 7 is already set.
  EXPECT_EQ(recordFrame(high), high + "\xD2\r\n");
}

TEST_F(HostExchange, EveryRecordOfACompleteOrderWithItsLengthAndCheck) {
  order.transmitSeq = 5;
  connect();
  EXPECT_TRUE(sendOrderRecords());
  EXPECT_EQ(lineStatus, comm::NoError);

  const std::string prefix =
      "0000000010000018"
      "2175550123"
      "05";
  std::vector<std::string> records;
  const auto& s = order.soldTo;
  const auto& t = order.shipTo;
  // The first element spells out std::pair so that the list's type can be deduced; the others
  // convert to it.
  for (auto [code, l] : {std::pair{"0100", &s.name},
                         {"0101", &s.address1},
                         {"0102", &s.address2},
                         {"0103", &s.cityStZip},
                         {"0104", &s.phone},
                         {"0200", &t.name},
                         {"0201", &t.address1},
                         {"0202", &t.address2},
                         {"0203", &t.cityStZip},
                         {"0204", &t.phone}})
    records.push_back(prefix + code + std::string(l->view()));
  records.push_back(prefix + "0301" + "1: United Parcel Service");
  records.push_back(prefix + "0302" + "1: MasterCard");
  records.push_back(prefix + "0303" + "5412 3456 7890 1234     ");
  records.push_back(prefix + "0304" + "12/29");
  records.push_back(prefix + "0305" + padded("JOHN Q BUYER", 30));
  // An item is 13 characters of ISBN, 24 of title and 2 of quantity. The codes go from 0400 to
  // 0402 because they follow the position in the order, and the line between is not sent.
  records.push_back(prefix + "0400" + "0131103628   " + padded("THE C PROGRAMMING LANG", 24) + "02");
  records.push_back(prefix + "0402" + "0201633612   " + padded("DESIGN PATTERNS", 24) + "07");

  std::string expected;
  for (const auto& r : records) expected += std::string(1, kDc1) + r + check(r) + "\r\n";
  EXPECT_EQ(line.written, expected);

  // Prefix and code take 32 characters, the text the rest: 32 + 30 for an address line, 32 + 13
  // for "1: MasterCard", 32 + 39 for an item. The frame adds 3 for check, CR and LF; the DC1
  // before it is not part of the frame.
  const std::size_t lengths[] = {62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 56, 45, 56, 37, 62, 71, 71};
  ASSERT_EQ(peer.frames.size(), std::size(lengths));
  for (std::size_t i = 0; i < peer.frames.size(); ++i) EXPECT_EQ(peer.frames[i].size(), lengths[i] + 3) << i;
}

TEST_F(HostExchange, BlankLinesLeaveGapsInTheCodes) {
  order.soldTo.address2.fillBlanks();
  setPadded(order.shipTo.address2, "  C/O SOMEONE");  // two blanks first: empty
  order.shipTo.phone.fillBlanks();
  order.payment.paymentMethod = 3;  // C.O.D.: no card records
  order.lines[1].isbn.assign("1111111111111");
  order.lines[1].qty = 0;  // not sent
  connect();
  sendOrderRecords();
  EXPECT_EQ(codesOf(peer.frames), (std::vector<std::string>{"0100", "0101", "0103", "0104", "0200", "0201", "0203",
                                                            "0301", "0302", "0400", "0402"}));
  EXPECT_EQ(peer.frames[8].substr(32, 9), "3: C.O.D.");
}

TEST_F(HostExchange, VisaSendsTheSecondCardEntry) {
  order.payment.paymentMethod = 2;
  // The first entry stays filled with other data, so sending the wrong one would show in the
  // frames.
  setPadded(order.payment.cards[1].cardNumber, "4111 1111 1111 1111");
  order.payment.cards[1].cardExpiry.assign("03/27");
  setPadded(order.payment.cards[1].cardHolder, "MARY RECEIVER");
  connect();
  sendOrderRecords();
  auto codes = codesOf(peer.frames);
  // Ten address records and the two choices come first, which puts the card number at index 12.
  ASSERT_EQ(codes[12], "0303");
  EXPECT_EQ(peer.frames[12].substr(32, 24), padded("4111 1111 1111 1111", 24));
  EXPECT_EQ(peer.frames[13].substr(32, 5), "03/27");
  EXPECT_EQ(peer.frames[14].substr(32, 30), padded("MARY RECEIVER", 30));
}

TEST_F(HostExchange, OutOfRangeChoicesSendTheNumberAndNoCard) {
  order.payment.shipVia = 7;
  order.payment.paymentMethod = 0;
  connect();
  sendOrderRecords();
  auto codes = codesOf(peer.frames);
  // Ten address records, two choices and two items; the three card records are left out.
  ASSERT_EQ(codes.size(), 14u);
  EXPECT_EQ(codes[10], "0301");
  EXPECT_EQ(peer.frames[10].substr(32, 2), "7:");
  EXPECT_EQ(peer.frames[10].size(), 34u + 3u);
  EXPECT_EQ(peer.frames[11].substr(32, 2), "0:");
  EXPECT_EQ(codes[12], "0400");
}

TEST_F(HostExchange, QuantityIsTheLastTwoDigits) {
  order.lines[0].qty = 7;
  order.lines[2].qty = 123;
  connect();
  sendOrderRecords();
  ASSERT_GE(peer.frames.size(), 2u);
  const std::string& first = peer.frames[peer.frames.size() - 2];
  const std::string& second = peer.frames.back();
  // The quantity begins at offset 69: 32 for prefix and code, 13 for the ISBN, 24 for the title.
  // Of 123 only "23" is sent.
  EXPECT_EQ(first.substr(69, 2), "07");
  EXPECT_EQ(second.substr(69, 2), "23");
}

TEST_F(HostExchange, RefusedRecordsAreOffered16TimesThenDropped) {
  peer.options.frameReply = 21;  // NAK
  connect();
  EXPECT_FALSE(sendOrderRecords());
  EXPECT_EQ(lineStatus, comm::NoError);
  // A record refused 16 times does not stop the ones after it: 17 records make 272 frames. The
  // host did answer each time, so lineStatus stays NoError and receiveAck() may go on.
  EXPECT_EQ(peer.frames.size(), 17u * 16u);
  EXPECT_EQ(peer.dc1Count, 17 * 16);
  // The acknowledgement step still runs.
  EXPECT_TRUE(receiveAck());
  EXPECT_EQ(order.ackNumber.view(), "A1B2C3");
}

TEST_F(HostExchange, HostRefusingDc1IsOffered16Times) {
  peer.options.dc1Reply = 'N';
  connect();
  order.payment.paymentMethod = 3;
  // Without card and item records 12 remain, so 12 * 16 = 192 offers are expected, none of which
  // gets as far as a frame.
  for (auto& l : order.lines) l.qty = 0;
  sendOrderRecords();
  EXPECT_EQ(lineStatus, comm::NoError);
  EXPECT_TRUE(peer.frames.empty());
  EXPECT_EQ(peer.dc1Count, 12 * 16);
}

TEST_F(HostExchange, AckToDc1CountsAsAccepted) {
  peer.options.dc1Reply = kAck;
  connect();
  EXPECT_TRUE(sendOrderRecords());
  EXPECT_EQ(lineStatus, comm::NoError);
  EXPECT_TRUE(peer.frames.empty());
  // One offer for each record and no repeats: an ACK in place of DC2 settles the record before its
  // frame is sent.
  EXPECT_EQ(peer.dc1Count, 17);
}

TEST_F(HostExchange, SilentHostStopsTheRecordsWithTimeOut) {
  peer.options.silentAfterFrames = 3;
  connect();
  sendOrderRecords();
  EXPECT_EQ(lineStatus, comm::TimeOut);
  EXPECT_EQ(peer.frames.size(), 3u);
  // The fourth offer meets silence. Unlike a refusal, a time-out is not tried again and ends the
  // records.
  EXPECT_EQ(peer.dc1Count, 4);
  // The acknowledgement step sends nothing after a failure.
  line.written.clear();
  EXPECT_FALSE(receiveAck());
  EXPECT_EQ(line.written, "");
  EXPECT_EQ(lineStatus, comm::TimeOut);
}

TEST_F(HostExchange, ErrorInTheFirstOfAPairIsReplacedByTheSecond) {
  // The host falls silent in 0301 only: 0302 still goes out, and its success
  // is what the records go on with.
  struct DropOne final : LinePeer {
    explicit DropOne(ModemHostPeer& p) : inner(p) {}
    void received(std::uint8_t b, std::int64_t now, ReplySink& out) override {
      // The count goes up only for DC1 bytes, because && stops at any other byte. Ten address
      // records come first, so the 11th offer is that of 0301; it never reaches the inner peer.
      if (b == kDc1 && ++dc1s == 11) return;  // DC1 of the 11th record goes unanswered
      inner.received(b, now, out);
    }
    ModemHostPeer& inner;
    int dc1s = 0;
  } dropper(peer);
  ScriptedLine dropLine(&dropper);
  // The device has to be in place before openPort(), so that the port opened is the one with the
  // dropping peer.
  setSerialDevice(&dropLine);
  openPort();
  dialHost();
  ASSERT_TRUE(awaitAnswer());
  EXPECT_FALSE(sendOrderRecords());  // the order lacks 0301
  auto codes = codesOf(peer.frames);
  EXPECT_EQ(codes[10], "0302");
  EXPECT_EQ(codes.size(), 16u);  // 0301 lost, everything else sent
  // lineStatus holds the outcome of the later records, so only the return value still tells that
  // 0301 was lost.
  EXPECT_EQ(lineStatus, comm::NoError);
  // dropLine is local to this test, so the port is closed and the fixture's line put back before
  // it goes out of scope.
  comClose();
  setSerialDevice(&line);
}

TEST_F(HostExchange, SynchronizeAnswerToAnyOfNineProbesCounts) {
  for (int probe : {1, 7, 9}) {
    // Assigning a fresh peer resets its counters and on-line state, so each round counts its
    // probes from 1.
    peer = ModemHostPeer();
    peer.options.fsAnswerFromProbe = probe;
    comClose();
    connect();
    EXPECT_TRUE(synchronizeHost()) << probe;
    // Exactly as many FS bytes as it took: the probing stops at the first answer.
    EXPECT_EQ(line.written, std::string(static_cast<std::size_t>(probe), kFs));
  }
  EXPECT_TRUE(term.alerts.empty());
}

TEST_F(HostExchange, SynchronizeGivesUpAfterNineProbes) {
  // One more than the nine probes sent, so the host would answer just too late.
  peer.options.fsAnswerFromProbe = 10;
  connect();
  EXPECT_FALSE(synchronizeHost());
  EXPECT_EQ(line.written, std::string(9, kFs));
  EXPECT_EQ(alert(0),
            (std::vector<std::string>{"Communication failure. Could not", "synchronize with NEB's computer."}));
}

TEST_F(HostExchange, AcknowledgementIsAcceptedWithAck) {
  connect();
  EXPECT_TRUE(receiveAck());
  // Braces make a string of these two characters; parentheses would take the first as a count.
  EXPECT_EQ(line.written, (std::string{kDc3, kAck}));
  EXPECT_EQ(order.ackNumber.view(), "A1B2C3");
  EXPECT_EQ(peer.acksFromSystem, 1);
}

TEST_F(HostExchange, LfInTheAcknowledgementLineIsIgnored) {
  peer.options.ackReplies = {"\nA1\nB2" + check("A1B2") + "\r"};
  connect();
  EXPECT_TRUE(receiveAck());
  EXPECT_EQ(order.ackNumber.view(), "A1B2");
}

TEST_F(HostExchange, LongNumberIsCutFailsAndIsAskedForAgain) {
  const std::string longNumber = "1234567890ABC";  // 13 characters
  // The first reply carries the right check character for all 13 characters, so its length is what
  // makes it fail; the second DC3 then gets a good line.
  peer.options.ackReplies = {longNumber + check(longNumber) + "\r", ModemHostOptions::ackLine("778899")};
  connect();
  EXPECT_TRUE(receiveAck());
  EXPECT_EQ(peer.dc3Count, 2);
  EXPECT_EQ(order.ackNumber.view(), "778899");
}

TEST_F(HostExchange, SixteenBadLinesEndWithCan) {
  // The "!" stands where the check character belongs and can't match, since a check character has
  // bit 7 set. As the only reply it repeats for each DC3.
  peer.options.ackReplies = {"BADNUMBER!\r"};
  connect();
  EXPECT_FALSE(receiveAck());
  EXPECT_EQ(peer.dc3Count, 16);
  EXPECT_EQ(peer.cansFromSystem, 1);
  EXPECT_EQ(peer.acksFromSystem, 0);
  EXPECT_EQ(line.written, std::string(16, kDc3) + std::string(1, kCan));
  EXPECT_EQ(lineStatus, comm::NoError);
  // The last line, unchecked, without its last character.
  EXPECT_EQ(order.ackNumber.view(), "BADNUMBER");
}

TEST_F(HostExchange, CanEndsTheStepWithTheNumberUnchanged) {
  order.ackNumber.assign("OLD");
  peer.options.ackReplies = {"\x18\r"};
  connect();
  EXPECT_FALSE(receiveAck());
  // A CAN from the host ends the step after one DC3: no further request, and no CAN sent back.
  EXPECT_EQ(line.written, std::string(1, kDc3));
  EXPECT_EQ(lineStatus, comm::NoError);
  EXPECT_EQ(order.ackNumber.view(), "OLD");
}

TEST_F(HostExchange, EmptyAcknowledgementLineCountsAsAFailure) {
  order.ackNumber.assign("OLD");
  peer.options.ackReplies = {"\r", ModemHostOptions::ackLine("42")};
  connect();
  EXPECT_TRUE(receiveAck());
  EXPECT_EQ(peer.dc3Count, 2);
  EXPECT_EQ(order.ackNumber.view(), "42");
}

TEST_F(HostExchange, EmptyAcknowledgementLinesStillReplaceTheNumber) {
  // A line came: the number becomes that line less its last character, here nothing.
  order.ackNumber.assign("OLD");
  peer.options.ackReplies = {"\r"};
  connect();
  EXPECT_FALSE(receiveAck());
  EXPECT_EQ(peer.dc3Count, 16);
  EXPECT_EQ(peer.cansFromSystem, 1);
  EXPECT_EQ(order.ackNumber.view(), "");
}

TEST_F(HostExchange, SilentAcknowledgementIsATimeOut) {
  peer.options.ackReplies = {};
  connect();
  // The time-out is given in ticks; 5 seconds make 91.
  comSetTimeout(secondsToTicks(5));
  EXPECT_FALSE(receiveAck());
  // Separates silence from 16 bad lines, which also return false but leave NoError.
  EXPECT_EQ(lineStatus, comm::TimeOut);
}

}  // namespace
