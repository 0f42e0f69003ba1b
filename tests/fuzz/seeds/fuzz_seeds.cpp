// Writes the seed inputs of the libFuzzer targets from the program's own
// encoders, so that a run starts from valid order files, catalogues, key
// streams, host dialogues and frames instead of from nothing:
//   fuzz_seeds DIR     writes DIR/<target>/<seed> (tests/fuzz/corpus is made so)
// Each target's input format is described at the top of tests/fuzz/<target>.cpp.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "../../host/scripted_caller.h"
#include "order/order_file.h"
#include "platform/terminal/key_code.h"
#include "scripted_line.h"

namespace {

// Set by main before the first seed is written, since writeSeed builds each path from it.
std::string root;

// Stores the bytes as root/target/name. The mkdir calls make one level each, so the parent of root
// must exist; a directory already there is simply used. The length comes from the string, so NUL
// bytes inside a seed are written too, and a rerun replaces the old contents instead of leaving a
// longer tail.
void writeSeed(const std::string& target, const std::string& name, const std::string& bytes) {
  std::string dir = root + "/" + target;
  ::mkdir(root.c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- order files ----

OrderRecord typedOrder() {
  OrderRecord r;
  setOrderDefaults(r);
  r.soldTo.name.assign("JOHN Q PUBLIC");
  r.soldTo.address1.assign("12 MAIN ST");
  r.soldTo.cityStZip.assign("SPRINGFIELD IL 62701");
  r.soldTo.phone.assign("217-555-0123");
  // Copied once the sold-to block is filled, so both addresses hold the same texts.
  r.shipTo = r.soldTo;
  r.payment.shipVia = 2;
  r.payment.paymentMethod = 2;
  r.payment.cards[1].cardNumber.assign("4111 1111 1111 1111");
  r.payment.cards[1].cardExpiry.assign("12/29");
  r.payment.cards[1].cardHolder.assign("JANE PUBLIC");
  r.lines[0].isbn.assign("0131103628");
  r.lines[0].title.assign("C PROGRAMMING");
  r.lines[0].qty = 2;
  r.lines[1].isbn.assign("0201633612");
  r.lines[1].title.assign("DESIGN PATTERNS");
  r.lines[1].qty = 1;
  r.ackNumber.assign("NEB000012345");
  r.transmitSeq = 7;
  return r;
}

// Starts from typedOrder and fills texts to the last character they can hold, for example 13 for
// an isbn and 24 for a title, so that the terminating NUL falls on the final byte. The quantities
// and the transmit number are two-digit maxima.
OrderRecord fullWidthOrder() {
  OrderRecord r = typedOrder();
  r.setup.accessCode.assign("9999");
  r.soldTo.address2.assign(std::string(30, 'W'));
  r.payment.cards[0].cardNumber.assign(std::string(24, '5'));
  r.payment.cards[0].cardHolder.assign(std::string(30, 'H'));
  for (auto& line : r.lines) {
    line.isbn.assign(std::string(13, '9'));
    line.title.assign(std::string(24, 'T'));
    line.qty = 99;
  }
  r.transmitSeq = 99;
  return r;
}

// Built from the iterator range, not from a C string, so the copy goes on past the NUL bytes in
// the record.
std::string bytesOf(const OrderRecord& r) {
  OrderFileBytes b = encodeOrderRecord(r);
  return {b.begin(), b.end()};
}

void orderFiles() {
  OrderRecord defaults;
  setOrderDefaults(defaults);
  writeSeed("order_file", "defaults", bytesOf(defaults));
  writeSeed("order_file", "typed_order", bytesOf(typedOrder()));
  writeSeed("order_file", "full_width_texts", bytesOf(fullWidthOrder()));
  // 380 bytes are fewer than kOrderFileSize, so the target expects decodeOrderRecord to return
  // false and still leave every text terminated.
  writeSeed("order_file", "cut_in_the_cards", bytesOf(typedOrder()).substr(0, 380));
  // A full record with 35 bytes behind it: the decoder must still report it as whole.
  writeSeed("order_file", "longer_than_665", bytesOf(typedOrder()) + std::string(35, '\x1a'));
}

// ---- catalogues ----

void catalogues() {
  // Each line starts with a quote, byte 34, and the target feeds pieces of data[0] % 17 + 1 bytes.
  // 34 % 17 is 0, so the seeds that begin with these lines reach the reader one byte at a time,
  // which also splits CR from LF.
  const std::string quoted[] = {"\"0131103628\",\"The C Programming Language\"", "\"0201633612\",\"Design Patterns\"",
                                "\"0262510871\",\"SICP\""};
  std::string cr, crlf, lf;
  for (const std::string& line : quoted) {
    cr += line + "\r";
    crlf += line + "\r\n";
    lf += line + "\n";
  }
  writeSeed("catalogue_file", "quoted_cr", cr);
  writeSeed("catalogue_file", "quoted_crlf", crlf);
  writeSeed("catalogue_file", "quoted_lf", lf);
  // The last literal is in two parts because a hex escape takes in every hex digit that follows:
  // the first letters of "after" would otherwise become part of \x1a.
  writeSeed("catalogue_file", "mixed_ends_ctrl_z",
            quoted[0] + "\r\n" + quoted[1] + "\n" + quoted[2] +
                "\r\x1a"
                "after");
  // One line over the limit of 255, one exactly at it with CR LF behind it, and a short one to
  // show that reading goes on after both.
  writeSeed("catalogue_file", "long_lines", std::string(300, 'x') + "\n" + std::string(255, 'y') + "\r\n" + "z\n");
  std::string seven;
  // The '#' characters stand where the quoted form has its quotes and comma: the ten-digit number
  // is at offsets 1 to 10 and the title starts at offset 14. One-digit values of i keep those
  // columns fixed.
  for (int i = 1; i <= 7; ++i) seven += "#100000000" + std::to_string(i) + "###Title " + std::to_string(i) + "\r\n";
  writeSeed("catalogue_file", "seven_lines", seven);
}

// ---- key streams: scenario byte, mode byte, then keys (0xE0 + scan code for
// an extended key) ----

enum Scenario : char { Menu, FormRuntime, Setup, SoldTo, ShipTo, SpecialInstructions, Selections, InfoPages };

// Builds the format that decodeKeys reads back. The Scenario values must follow the order of the
// rows in kScenarios in key_stream.cpp, since the first byte indexes that table. The text comes
// after all of the listed keys, so keys meant for a pop-up are pressed before any typing.
std::string keys(Scenario scenario, std::uint8_t modes, std::initializer_list<KeyCode> ks,
                 const std::string& text = "") {
  std::string s{static_cast<char>(scenario), static_cast<char>(modes)};
  for (KeyCode k : ks) {
    if (key::isExtended(k)) {
      // Only the low byte is stored; the target puts key::Extended back when it sees the 0xE0
      // prefix.
      s += '\xE0';
      s += static_cast<char>(k & 0xFF);
    } else {
      s += static_cast<char>(k);
    }
  }
  return s + text;
}

std::string typed(const std::string& text) { return text + '\r'; }

void keyStreams() {
  using namespace key;
  // For the menu the mode byte is the starting choice, modulo 10: this walk starts at item 1, the
  // next seed at item 3.
  writeSeed("key_stream", "menu_walk", keys(Menu, 1, {Right, Right, Down, Left, Home, End, Enter}));
  writeSeed("key_stream", "menu_letters", keys(Menu, 3, {}, "sxtE\r"));
  writeSeed(
      "key_stream", "form_fields",
      keys(FormRuntime, 0x55, {}, typed("3") + typed("HELLO WORLD") + typed("2175550123") + "\t" + typed("12/29")));
  // 0xAA sets bits 1, 3, 5 and 7: insert mode on, confirm mode off, and the 24-character card
  // field at column 60, where it runs past the screen's edge. F1 then Enter opens the pop-up of
  // the first field and takes the digit 3 from it.
  writeSeed(
      "key_stream", "form_editing",
      keys(FormRuntime, 0xAA, {F1, Enter, Ins, Del, Backspace, Left, Right, Home, End, CtrlEnd, ShiftTab, CtrlW}));
  // Mode 0 in the order forms means default texts with the choice numbers at -1, outside the
  // lists.
  writeSeed("key_stream", "setup_form", keys(Setup, 0, {F1, Down, Enter}, typed("2") + typed("1234") + typed("1")));
  writeSeed(
      "key_stream", "sold_to_form",
      keys(SoldTo, 0, {},
           typed("JOHN Q PUBLIC") + typed("12 MAIN ST") + "\r" + typed("SPRINGFIELD IL 62701") + typed("2175550123")));
  writeSeed("key_stream", "ship_to_form", keys(ShipTo, 0, {PgDn}));
  writeSeed("key_stream", "special_instructions",
            keys(SpecialInstructions, 0, {F1, Down, Enter},
                 typed("2") + typed("4111 1111 1111 1111") + typed("1229") + typed("JANE PUBLIC")));
  // The last quantity has no CR, so the target's tail of Esc keys arrives while it is still being
  // typed.
  writeSeed("key_stream", "selections_form",
            keys(Selections, 0, {},
                 typed("0131103628") + typed("C PROGRAMMING") + typed("2") + typed("0201633612") +
                     typed("DESIGN PATTERNS") + "1"));
  writeSeed("key_stream", "info_pages", keys(InfoPages, 0, {PgDn, PgDn, PgUp, Down, Up, Esc}));
}

// ---- the modem's and the host's replies: stage byte, then one reply per
// message of the program, separated by 0xFF ----

std::string dialogue(char stage, const std::vector<std::string>& replies) {
  std::string s(1, stage);
  for (std::size_t i = 0; i < replies.size(); ++i) s += (i == 0 ? "" : "\xFF") + replies[i];
  return s;
}

void hostReplies() {
  const std::string ack = ModemHostOptions::ackLine("NEB000012345");
  std::vector<std::string> records;
  for (int i = 0; i < 13; ++i) records.insert(records.end(), {"\x12", "\x06"});  // the target's order: 13 records
  // Takes its first list by value, so the shared lists can be joined again and again without
  // changing.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // After the acknowledgement: nothing to the program's ACK and EOT, then the escape and ATH0.
  const std::vector<std::string> end = {ack, "", "", "0\r", "0\r"};
  // Stage 4 already supplies the replies for ten records, so three more complete the 13.
  const std::vector<std::string> threeMore = {"\x12", "\x06", "\x12", "\x06", "\x12", "\x06"};
  // Stage 0 supplies nothing, so the replies for the two modem commands, the dialling and the
  // synchronising are spelled out before the records.
  writeSeed("host_replies", "whole_dialogue", dialogue('\0', join(join({"0\r", "0\r", "1\r", "\x1c"}, records), end)));
  writeSeed("host_replies", "echo_then_verbose_connect",
            dialogue('\0', join(join({"AT E0 Q0 V0\r0\r", "0\r", "CONNECT 2400\r", "\x1c"}, records), end)));
  writeSeed("host_replies", "after_ten_records", dialogue('\4', join(threeMore, end)));
  std::vector<std::string> refused;
  for (int i = 0; i < 16; ++i) refused.insert(refused.end(), {"\x12", "\x15"});
  // Each record takes two replies, so 24 of the 26 leave twelve records to be accepted after the
  // 16 refusals. The cut has to come after the seeds above, which need all 13.
  records.resize(24);
  writeSeed("host_replies", "record_refused", dialogue('\3', join(join(refused, records), end)));
  // The good acknowledgement at the head of "end" follows the bad one.
  writeSeed("host_replies", "ack_bad_check", dialogue('\4', join(join(threeMore, {"NEB000012345x\r"}), end)));
  writeSeed("host_replies", "ack_cancelled", dialogue('\4', join(threeMore, {"\x18\r", "0\r", "0\r"})));
  writeSeed("host_replies", "busy", dialogue('\1', {"7\r"}));
  writeSeed("host_replies", "no_carrier", dialogue('\1', {"3\r"}));
  // The first four replies lack the 0x1C that stage 3 would give; the fifth holds it twice.
  writeSeed("host_replies", "no_sync", dialogue('\2', {"\x11", "\x13", "\x1b", "", "\x1c\x1c"}));
}

// ---- bytes from the order program to nebhost: first byte options (odd: on
// line at once), then the line; 0xFF n lets time pass, 0xFE n is a frame ----

void hostLine() {
  caller::Order o = caller::sampleOrder();
  std::string session = "AT E0 Q0 V0\r";
  session += "AT M1 S0=0 S2=43 S6=2 S7=45\r";
  session += "ATDT,1-800-555-0100\r";
  session += std::string(1, caller::FS);
  for (const std::string& record : caller::buildRecords(o)) {
    session += caller::DC1;
    session += caller::frameOf(record);
  }
  session += caller::DC3;
  session += caller::ACK;
  session += caller::EOT;
  const std::string guard = "\xFF\x18";  // 1.2 s
  session += guard + "+++" + guard + "ATH0\r";
  writeSeed("host_line", "whole_call", std::string(1, '\0') + session);

  std::string online = std::string(1, '\1') + caller::FS;
  for (int i = 0; i < 4; ++i) online += std::string(1, caller::DC1) + "\xFE" + static_cast<char>(i);
  online += std::string(1, caller::DC3) + caller::ACK + caller::EOT;
  writeSeed("host_line", "online_escaped_frames", online);

  std::string bad = std::string(1, '\x11') + caller::FS + caller::DC1;
  std::string frame = caller::frameOf(caller::buildRecords(o)[0]);
  frame[frame.size() - 3] ^= 1;  // a wrong check character
  bad += frame + caller::DC1 + caller::CAN + caller::DC3 + caller::CAN;
  writeSeed("host_line", "refused_frame_and_cancel", bad);
  // Online, the 0303 frame (the 12th) with a noise byte inside the card number.
  writeSeed("host_line", "noise_byte_in_the_card",
            std::string(1, '\1') + caller::FS + caller::DC1 + "\xFC\x0B\x26\x33");
  // The same frame with a NUL, then a CR, inside the number.
  writeSeed("host_line", "control_byte_in_the_card",
            std::string(1, '\1') + caller::FS + caller::DC1 + "\xFC\x0B\x26" + std::string(1, '\0'));
  writeSeed("host_line", "line_end_in_the_card", std::string(1, '\1') + caller::FS + caller::DC1 + "\xFC\x0B\x29\x0D");
  writeSeed("host_line", "commands_and_time_out", std::string(1, '\x40') + "ATZ\rAT&F\rATS0=1\rATA\r\xFF\xFF\xFF\xFF");
  // The same frame with bit 2 of byte 40 (a digit of the number) flipped, then the good one.
  writeSeed("host_line", "bit_flipped_in_the_card",
            std::string(1, '\1') + caller::FS + caller::DC1 + "\xFB\x0B\x28\x02" + caller::DC1 + "\xFE\x0B");
  // A dial string that reads of the line cut in pieces.
  writeSeed("host_line", "dial_string_in_reads",
            std::string(1, '\0') + "AT\xFA" + "DT1-8\xFA" + "00-555-01\xFA" + "00\r");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  // Must come before the calls below; those write to separate target directories and can run in
  // any order.
  root = argv[1];
  orderFiles();
  catalogues();
  keyStreams();
  hostReplies();
  hostLine();
  return 0;
}
