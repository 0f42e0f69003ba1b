#include "card_mask.h"

#include <algorithm>
#include <vector>

#include "seller.h"

// The rule.
//
// A card number can reach the host anywhere on the line: in a good 0303 frame,
// in a frame that lost or gained a byte, in a dial string, in the echo of a
// caller that sends its records in command mode. Masking by the position of the
// card field misses all but the first, so the host masks by content: a run of
// digits, with blanks and dashes (and noise bytes: control bytes, DEL, 128 and
// up) allowed between them, that holds 12 or more digits keeps only its last
// four; the other digits become '*'.
//
// Every record opens with 32 digits of its own (the lead "000000001" "0000018",
// ten account digits, two sequence digits, the four-digit record code), and a
// record's data often begins with digits too, so a whole record is one run. To
// keep records readable the rule knows the lead:
//
// - A run whose digits open with the lead, exactly, one digit later (a noise byte
//   in front), or with one digit of the lead lost, keeps the lead and the next 12
//   digits (account and sequence) as they are. What follows them in the run, the
//   record code included, is judged on its own, and more strictly than a free
//   run: from 8 digits on (a code and four more) it keeps only its last four. So
//   a card frame broken off after a few digits of the number ("0303" "4111 222")
//   keeps four of them, not seven.
// - The record code is not kept by content: in a card frame that lost a byte of
//   its code ("030" then the card), the code's place holds the card's first
//   digit, and "0305" or "0303" are codes as good as any. So in a frame that did
//   not check, code and data are one run: in a card frame they are masked
//   together to the last four digits.
// - In a frame whose check character, prefix and code are good (maskRecord with
//   layoutVerified), positions can be trusted: prefix and code stay readable and
//   only the data is judged; the data of a 0303 record keeps its last four digits
//   whatever their grouping.
//
// Card digits start at the 33rd digit of a record's run; the readable opening
// ends at the 29th at most (noise digit, lead, account, sequence). A frame must
// lose four bytes before the code for a card digit to slip into it; one lost or
// one added byte never lets more than the last four digits through.
//
// The trace is masked line by line, a line ending at CR or LF (every frame ends
// with CR, every command with CR). A good frame at the end of a line is masked by
// position, as above; the rest of the line by content. A noise CR or LF can still
// cut a card number in two lines: the next line that opens with digits goes on a
// run that was masked at the end of a line before it, and is masked with it (in
// an echo, the modem's reply may come between the halves).
// Texts that arrive in pieces (the trace) are masked on whole pieces: StreamMask
// holds bytes back until a control byte closes them, and while digits touch that
// byte until the end of the line, and holds a run of digits at a forced cut, so
// that no run is judged on half its length.

namespace nebhost {

namespace {

constexpr std::string_view recordLead = "0000000010000018";
constexpr std::size_t accountAndSequence = 12, longRun = 12, recordRest = 8, keptDigits = 4, headerLength = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Blanks and dashes group a number's digits; control bytes, DEL and bytes from
// 128 up are line noise, never part of a record's digits, and a reader skips
// them: a number cut by a noise byte is still one run.
bool isJoiner(char c) {
  const auto b = static_cast<unsigned char>(c);
  return c == ' ' || c == '-' || b < 32 || b >= 127;
}
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// How many digits at the start of a run are a record's readable opening: noise
// digit, lead, account and sequence. 0 when the run does not open with the lead.
std::size_t readableOpening(const std::string& digits) {
  std::size_t end = 0;
  if (digits.compare(0, recordLead.size(), recordLead) == 0) {
    end = recordLead.size();
  } else if (digits.size() > recordLead.size() && digits.compare(1, recordLead.size(), recordLead) == 0) {
    end = 1 + recordLead.size();
  } else {
    for (std::size_t lost = 0; lost < recordLead.size() && end == 0; ++lost) {
      std::string shorter(recordLead);
      shorter.erase(lost, 1);
      if (digits.compare(0, shorter.size(), shorter) == 0) end = shorter.size();
    }
  }
  if (end == 0) return 0;
  return std::min(digits.size(), end + accountAndSequence);
}

// Replaces the digits of out[from, to) by '*' except the last `keep` of them.
void starDigits(std::string& out, std::size_t from, std::size_t to, std::size_t keep) {
  for (std::size_t i = to; i > from; --i) {
    if (!isDigit(out[i - 1])) continue;
    if (keep > 0) {
      --keep;
    } else {
      out[i - 1] = '*';
    }
  }
}

// Calls `each(from, to, count)` for every run of digits in `text` (digits, and blanks,
// dashes or noise with a digit after them): the run's first and one past its last
// digit, and its digit count; `each` returns whether to go on. It may change the
// text inside the run it is given.
template <typename Each>
void forEachRun(std::string_view text, Each each) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i, count = 0, last = i;
    while (j < n) {
      if (isDigit(text[j])) {
        ++count;
        last = j++;
        continue;
      }
      std::size_t k = j;
      while (k < n && isJoiner(text[k])) ++k;
      if (k == j || k >= n || !isDigit(text[k])) break;
      j = k;
    }
    if (!each(i, last + 1, count)) return;
    i = last + 1;
  }
}

// Whether a record's first run of digits opens with the record lead (as readableOpening
// finds it: exact, a noise digit in front, or one digit lost).
bool opensWithLead(std::string_view record) {
  bool opens = false;
  forEachRun(record, [&](std::size_t from, std::size_t to, std::size_t) {
    std::string digits;
    for (std::size_t p = from; p < to; ++p)
      if (isDigit(record[p])) digits += record[p];
    opens = readableOpening(digits) > 0;
    return false;  // the first run only
  });
  return opens;
}

// A record that does not open with the lead is a piece of a frame (what came after a
// noise DC1 that broke a frame off, or after a frame's start was lost): it may hold
// the rest of a card number, so every run of more than four digits keeps four.
void maskFragment(std::string& record) {
  forEachRun(record, [&](std::size_t from, std::size_t to, std::size_t count) {
    if (count > keptDigits) starDigits(record, from, to, keptDigits);
    return true;
  });
}

}  // namespace

std::string maskCardDigits(std::string_view text, bool continuesLongRun, bool* endsInLongRun) {
  std::string out(text);
  bool first = true;  // no text but blanks and noise before the run
  std::size_t previousEnd = 0;
  std::size_t maskedUpTo = 0;  // one past the last digit of the last run that was masked
  forEachRun(out, [&](std::size_t from, std::size_t to, std::size_t count) {
    first = first && std::all_of(out.begin() + static_cast<std::ptrdiff_t>(previousEnd),
                                 out.begin() + static_cast<std::ptrdiff_t>(from), [](char c) { return isJoiner(c); });
    const bool continued = first && continuesLongRun;
    first = false;
    previousEnd = to;
    // Too short to be masked, even as a record's opening (which needs 15 digits): most runs are.
    if (!continued && count < longRun) return true;
    std::vector<std::size_t> at;
    for (std::size_t p = from; p < to; ++p)
      if (isDigit(out[p])) at.push_back(p);
    std::string digits;
    for (std::size_t p : at) digits += out[p];
    const std::size_t opening = continued ? 0 : readableOpening(digits);
    const std::size_t rest = digits.size() - opening;
    if (continued || rest >= (opening > 0 ? recordRest : longRun)) {
      starDigits(out, at[continued ? 0 : opening], to, keptDigits);
      maskedUpTo = to;
    }
    return true;
  });
  if (endsInLongRun) {
    // Only blanks and noise after the masked run: the next text may go on with it.
    *endsInLongRun = maskedUpTo > 0 && std::all_of(out.begin() + static_cast<std::ptrdiff_t>(maskedUpTo), out.end(),
                                                   [](char c) { return isJoiner(c); });
  }
  return out;
}

std::string maskRecord(std::string_view record, bool layoutVerified) {
  if (!layoutVerified || record.size() < headerLength) {
    std::string out = maskCardDigits(record);
    if (!opensWithLead(record)) maskFragment(out);
    return out;
  }
  std::string out(record.substr(0, headerLength));
  std::string data(record.substr(headerLength));
  if (record.substr(headerLength - 4, 4) == "0303") {
    starDigits(data, 0, data.size(), keptDigits);
  } else {
    data = maskCardDigits(data);
  }
  return out + data;
}

std::string maskLinePiece(std::string_view piece, bool continuesLongRun, bool* endsInLongRun) {
  std::string out;
  out.reserve(piece.size());
  bool continued = continuesLongRun;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= piece.size(); ++i) {
    const bool end = i == piece.size();
    if (!end && !isLineEnd(piece[i])) continue;
    const std::string_view line = piece.substr(start, i - start);
    // A frame is what follows the line's last control byte (the caller's DC1 may
    // come before it), up to its CR.
    std::size_t frameStart = line.size();
    while (frameStart > 0 && static_cast<unsigned char>(line[frameStart - 1]) >= 32) --frameStart;
    const std::string_view frame = line.substr(frameStart);
    if (!end && piece[i] == ctl::CR && !frame.empty() && frameFault(frame).empty()) {
      out += maskCardDigits(line.substr(0, frameStart), continued);
      out += maskRecord(frame.substr(0, frame.size() - 1), true);
      out += frame.back();
      continued = false;
    } else {
      // A line that opens with digits goes on the masked run, or ends it; other lines
      // (the modem's ERROR between the halves of an echoed number) leave it open.
      const auto opening = std::find_if(line.begin(), line.end(), [](char c) { return !isJoiner(c); });
      const bool opensWithDigits = opening != line.end() && isDigit(*opening);
      bool endsInRun = false;
      out += maskCardDigits(line, continued, &endsInRun);
      continued = endsInRun || (continued && !opensWithDigits);
    }
    if (!end) out += piece[i];
    start = i + 1;
  }
  if (endsInLongRun) *endsInLongRun = continued;
  return out;
}

std::string StreamMask::emit(std::size_t end) {
  std::string out = maskLinePiece(std::string_view(pending_).substr(0, end), longRun_, &longRun_);
  pending_.erase(0, end);
  return out;
}

std::string StreamMask::add(std::string_view bytes) {
  pending_.append(bytes);
  std::string out;
  // What is ready: everything up to the last control byte, unless digits touch it
  // (through blanks and noise), as they may go on after it; then everything up to
  // the last line end before it. A frame (after its line's last control byte, up to
  // CR) is never cut.
  std::size_t ready = 0;
  for (std::size_t i = pending_.size(); i > 0 && ready == 0; --i) {
    const char c = pending_[i - 1];
    if (static_cast<unsigned char>(c) >= 32) continue;
    std::size_t k = i - 1;
    while (k > 0 && isJoiner(pending_[k - 1]) && !isLineEnd(pending_[k - 1])) --k;
    if (isLineEnd(c) || k == 0 || !isDigit(pending_[k - 1])) ready = i;
  }
  if (ready > 0) out = emit(ready);
  if (pending_.size() > holdLimit) out += flush(false);
  if (pending_.size() > holdLimit) {
    // One run of digits longer than the hold: far past 12 digits, so all of
    // it is masked, and so is the start of what follows it.
    std::string masked = pending_;
    starDigits(masked, 0, masked.size(), 0);
    out += masked;
    pending_.clear();
    longRun_ = true;
  }
  return out;
}

std::string StreamMask::flush(bool all) {
  if (all) return emit(pending_.size());
  // Hold a run of digits at the end: the next bytes may continue it.
  std::size_t start = pending_.size();
  while (start > 0 && (isDigit(pending_[start - 1]) || isJoiner(pending_[start - 1]))) --start;
  while (start < pending_.size() && !isDigit(pending_[start])) ++start;
  if (start == 0 && !pending_.empty()) return {};
  return emit(start);
}

}  // namespace nebhost
