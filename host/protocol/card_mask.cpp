// The card mask, in divisions:
//   The rule           what is masked, where a card number can be, and why (the comment below the includes)
//   Digits             what a digit, a separator and line noise are; a record's readable opening; digits starred
//   Runs               every run of digits in a text, and the digits of one run
//   The record lead    where a run opens with the lead, and where its readable opening ends
//   Lines              free text, a frame that did not check, one line of the trace (maskLine)
//   Texts and records  the calls on free text, on a record by its layout, on a piece of a line
//   Streams            the trace in pieces, held to whole lines (StreamMask)

#include "protocol/card_mask.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "protocol/record_frame.h"

// The rule.
//
// A card number can reach the host anywhere on the line: in a good 0303 frame,
// in a frame that lost or gained a byte or had a bit flipped, in a dial string,
// in the echo of a caller that sends its records in command mode. Masking by the
// position of the card field misses all but the first, so the host masks by
// content.
//
// Free text (log lines, dial strings, the modem's dialogue): a run of digits,
// with the card field's separators (blank, '-', '.', '+') and noise bytes
// (control bytes, DEL, 128 and up) allowed between them, that holds 12 or more
// digits keeps only its last four; the other digits become '*'.
//
// Every record opens with 32 digits of its own (the lead "000000001" "0000018",
// ten account digits, two sequence digits, the four-digit record code), and a
// record's data often begins with digits too, so a whole record is one run. To
// keep records readable the rule knows the lead: a run whose digits open with
// the lead, exactly, one digit later (a noise byte in front), or with one digit
// of the lead lost, keeps the lead and the next 12 digits (account and sequence)
// as they are. Card digits start at the 33rd digit of a record's run; the
// readable opening ends at the 29th at most (noise digit, lead, account,
// sequence), so one lost or one added byte never moves a card digit into it.
//
// Frames. In a frame whose check character, prefix and code are good, positions
// can be trusted: prefix and code stay readable, the data is masked as free text,
// and the data of a 0303 record keeps its last four digits and its separators,
// every other byte becoming '*'. (The host refuses a card record that holds
// anything else, which a bit 7 flipped in a digit gives without changing the check
// character; should one pass, the byte does not give the digit back.)
//
// A frame that did not check may hold a card number anywhere: a lost byte moves
// it, a flipped bit turns one of its digits into a letter, a '.' or '+' grouping
// cuts it into runs of four, a noise protocol byte, line end or silence breaks the
// frame in two. So nothing after the readable opening (the record code included:
// in a card frame that lost a byte of its code, the code's place holds the card's
// first digit) keeps a digit, whatever lies between them. Not even the last four:
// such a frame is offered again, and when it lost one of the number's last four
// digits (or noise turned one into a letter), its last four digits include the
// fifth from the end, which the good copy hides. Any other byte that touches a
// digit there becomes '*' too: a digit with one bit flipped is the only digit one
// flip away from the byte it became (a letter, a noise byte, or a blank for a
// '0'), so the byte would give it back; in a card number every digit has a digit
// or a separator beside it. Letters away from digits (a name, a title) stay.
//
// The trace is masked line by line, a line ending at CR or LF (every frame ends
// with CR, every command with CR). A good frame at the end of a line is masked by
// position, as above. A line that holds the record lead otherwise is a frame that
// did not check, masked as above: it ended whole when a check character (a byte
// from 128 up) stands before its line end, else a noise CR or LF cut it and the
// next line with digits is its rest, masked the same way (in an echo, the modem's
// reply may come between the halves). The check character of a card frame, and of
// a frame that did not check, becomes '*': the sum of the record's bytes gives the
// sum of the digits masked (the host does not store it either).
// Other lines are masked as free text, and a line that opens with digits goes on
// a long run that was masked at the end of the line before.
// Texts that arrive in pieces (the trace) are masked on whole lines: StreamMask
// holds a line that holds a digit until its line end, so that no run and no frame
// is judged on a part of it.

namespace nebhost {

namespace {

// Digits: what a digit, a separator and line noise are; a record's readable opening; digits starred.

constexpr std::string_view recordLead = "0000000010000018";
constexpr std::size_t accountAndSequence = 12, longRun = 12, keptDigits = 4, headerLength = 32;
// In free text, what follows a record's opening in one run is masked from this many
// digits on (a code and four more): a record cut off after a few digits of the number
// keeps four of them, not seven.
constexpr std::size_t recordRest = 8;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// What the card field takes between the digits of a number.
bool isSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '+'; }
// Separators, and line noise (control bytes, DEL, bytes from 128 up), never part of a
// record's digits, which a reader skips: a number cut by a noise byte is still one run.
bool isJoiner(char c) {
  const auto b = static_cast<unsigned char>(c);
  return isSeparator(c) || b < 32 || b >= 127;
}
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// How many digits at the start of a run are a record's readable opening: noise
// digit, lead, account and sequence. 0 when the run does not open with the lead.
std::size_t readableOpening(std::string_view digits) {
  std::size_t end = 0;
  if (digits.size() < recordLead.size() - 1) return 0;
  if (digits.substr(0, recordLead.size()) == recordLead) {
    end = recordLead.size();
  } else if (digits.size() > recordLead.size() && digits.substr(1, recordLead.size()) == recordLead) {
    end = 1 + recordLead.size();
  } else {
    // One digit of the lead lost: past the first difference, the digits go on with the
    // lead one later.
    const auto first = std::mismatch(recordLead.begin(), recordLead.end(), digits.begin(), digits.end()).first;
    const auto at = static_cast<std::size_t>(first - recordLead.begin());
    if (digits.substr(at, recordLead.size() - 1 - at) == recordLead.substr(at + 1)) end = recordLead.size() - 1;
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

// Runs: every run of digits in a text, and the digits of one run.

// Calls `each(from, to, count)` for every run of digits in `text` (digits, and
// separators or noise with a digit after them): the run's first and one past its last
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

// The digits of text[from, to) and where each stands.
struct RunDigits {
  std::vector<std::size_t> at;
  std::string digits;
};
RunDigits digitsOfRun(std::string_view text, std::size_t from, std::size_t to) {
  RunDigits run;
  for (std::size_t p = from; p < to; ++p) {
    if (!isDigit(text[p])) continue;
    run.at.push_back(p);
    run.digits += text[p];
  }
  return run;
}

// The record lead: where a run opens with the lead, and where its readable opening ends.

// One past the last digit of the readable opening of the run text[from, to) of `count`
// digits; 0 when the run does not open with the record lead.
std::size_t openingEnd(std::string_view text, std::size_t from, std::size_t to, std::size_t count) {
  if (count < recordLead.size() - 1) return 0;
  const auto [at, digits] = digitsOfRun(text, from, to);
  const std::size_t opening = readableOpening(digits);
  return opening == 0 ? 0 : at[opening - 1] + 1;
}

// Where the record lead first stands in the run text[from, to) of `count` digits, at its
// start or after other digits: the lead's first digit and one past the opening's last;
// {0, 0} when the run holds no lead.
std::pair<std::size_t, std::size_t> findOpening(std::string_view text, std::size_t from, std::size_t to,
                                                std::size_t count) {
  if (count < recordLead.size() - 1) return {0, 0};
  const auto [at, digits] = digitsOfRun(text, from, to);
  for (std::size_t k = 0; k + recordLead.size() - 1 <= digits.size(); ++k) {
    const std::size_t opening = readableOpening(std::string_view(digits).substr(k));
    if (opening > 0) return {at[k], at[k + opening - 1] + 1};
  }
  return {0, 0};
}

// The opening's end in `text` when its first run opens with the record lead, else 0.
std::size_t leadEnd(std::string_view text) {
  std::size_t end = 0;
  forEachRun(text, [&](std::size_t from, std::size_t to, std::size_t count) {
    end = openingEnd(text, from, to, count);
    return false;  // the first run only
  });
  return end;
}

// Lines: free text, a frame that did not check, one line of the trace (maskLine).

// The free-text rule on out[from, to), in place.
void maskRuns(std::string& out, std::size_t from, std::size_t to, bool continuesLongRun, bool* endsInLongRun) {
  const std::string_view text = std::string_view(out).substr(from, to - from);
  bool first = true;  // no text but separators and noise before the run
  std::size_t previousEnd = 0;
  std::size_t maskedUpTo = 0;  // one past the last digit of the last run that was masked
  forEachRun(text, [&](std::size_t runFrom, std::size_t runTo, std::size_t count) {
    first = first && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(previousEnd),
                                 text.begin() + static_cast<std::ptrdiff_t>(runFrom), isJoiner);
    const bool continued = first && continuesLongRun;
    first = false;
    previousEnd = runTo;
    // Too short to be masked, even as a record's opening (which needs 15 digits): most runs are.
    if (!continued && count < longRun) return true;
    const auto [at, digits] = digitsOfRun(text, runFrom, runTo);
    const std::size_t opening = continued ? 0 : readableOpening(digits);
    const std::size_t rest = digits.size() - opening;
    if (continued || rest >= (opening > 0 ? recordRest : longRun)) {
      starDigits(out, from + at[opening], from + runTo, keptDigits);
      maskedUpTo = runTo;
    }
    return true;
  });
  if (endsInLongRun) {
    // Only separators and noise after the masked run: the next text may go on with it.
    *endsInLongRun =
        maskedUpTo > 0 && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(maskedUpTo), text.end(), isJoiner);
  }
}

// The data of a frame that did not check, out[from, to): its digits, and every other
// byte that touches one, become '*'.
void maskFrameData(std::string& out, std::size_t from, std::size_t to) {
  std::vector<std::size_t> touching;
  for (std::size_t p = from; p < to; ++p) {
    if (isDigit(out[p])) continue;
    if ((p > from && isDigit(out[p - 1])) || (p + 1 < to && isDigit(out[p + 1]))) touching.push_back(p);
  }
  for (std::size_t p : touching) out[p] = '*';
  starDigits(out, from, to, 0);
}

// After a frame that did not check, up to its line's end at `to`: whether a line end cut
// it; a check character, which would give away the sum of the masked digits, becomes '*'.
void frameEnded(LineMaskState& state, bool whole, std::string& out, std::size_t to) {
  if (whole) out[to - 1] = '*';
  state.longRun = state.echoOfCut = false;
  state.cutFrame = !whole;
  if (!whole) ++state.cuts;
}

// Masks out[from, to), one line (without its line end, which is a CR when `atCr`).
void maskLine(std::string& out, std::size_t from, std::size_t to, bool atCr, LineMaskState& state) {
  const std::string_view line = std::string_view(out).substr(from, to - from);
  // A frame is what follows the line's last control byte (the caller's DC1 may come
  // before it), up to its CR.
  std::size_t frameStart = line.size();
  while (frameStart > 0 && static_cast<unsigned char>(line[frameStart - 1]) >= 32) --frameStart;
  const std::string_view frame = line.substr(frameStart);
  if (atCr && !frame.empty() && frameFault(frame).empty()) {
    const std::string record = maskRecord(frame.substr(0, frame.size() - 1), true);
    const bool card = record.compare(headerLength - 4, 4, "0303") == 0;
    maskRuns(out, from, from + frameStart, state.longRun, nullptr);
    out.replace(from + frameStart, record.size(), record);
    if (card) out[to - 1] = '*';  // its check character would give away the sum of the masked digits
    state.longRun = state.cutFrame = state.echoOfCut = false;
    return;
  }
  // A frame that did not check ended whole when a check character stands last.
  const bool whole = !line.empty() && static_cast<unsigned char>(line.back()) >= 128;
  const std::size_t dataEnd = whole ? to - 1 : to;
  const bool hasDigit = std::any_of(line.begin(), line.end(), isDigit);
  const auto opening = std::find_if(line.begin(), line.end(), [](char c) { return !isJoiner(c); });
  const bool opensWithDigits = opening != line.end() && isDigit(*opening);
  if (leadEnd(line) == 0 && ((state.cutFrame && hasDigit) || (state.echoOfCut && opensWithDigits))) {
    // The rest of a frame that a noise line end cut.
    maskFrameData(out, from, dataEnd);
    frameEnded(state, whole, out, to);
    return;
  }
  // The lead may stand inside a run: digits before the caller's DC1 (noise, or typed)
  // join the frame's through the control byte.
  std::size_t leadStart = 0, dataStart = 0;
  forEachRun(line, [&](std::size_t runFrom, std::size_t runTo, std::size_t count) {
    std::tie(leadStart, dataStart) = findOpening(line, runFrom, runTo, count);
    return dataStart == 0;
  });
  if (dataStart > 0) {
    maskRuns(out, from, from + leadStart, state.longRun, nullptr);
    maskFrameData(out, from + dataStart, dataEnd);
    frameEnded(state, whole, out, to);
    return;
  }
  // Other lines (the modem's ERROR between the halves of an echoed number) leave a
  // masked run open; a line that opens with digits goes on it, or ends it.
  bool endsInRun = false;
  maskRuns(out, from, to, state.longRun, &endsInRun);
  state.longRun = endsInRun || (state.longRun && !opensWithDigits);
}

}  // namespace

// Texts and records: the calls on free text, on a record by its layout, on a piece of a line.

std::string maskCardDigits(std::string_view text, bool continuesLongRun, bool* endsInLongRun) {
  std::string out(text);
  maskRuns(out, 0, out.size(), continuesLongRun, endsInLongRun);
  return out;
}

std::string maskRecord(std::string_view record, bool layoutVerified) {
  std::string out(record);
  if (layoutVerified && record.size() >= headerLength) {
    if (record.substr(headerLength - 4, 4) == "0303") {
      for (std::size_t p = headerLength; p < out.size(); ++p)
        if (!isDigit(out[p]) && !isSeparator(out[p])) out[p] = '*';
      starDigits(out, headerLength, out.size(), keptDigits);
    } else {
      maskRuns(out, headerLength, out.size(), false, nullptr);
    }
    return out;
  }
  maskFrameData(out, leadEnd(record), out.size());
  return out;
}

std::string maskLinePiece(std::string_view piece, LineMaskState* state) {
  LineMaskState s = state ? *state : LineMaskState{};
  std::string out(piece);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= piece.size(); ++i) {
    const bool end = i == piece.size();
    if (!end && !isLineEnd(piece[i])) continue;
    maskLine(out, start, i, !end && piece[i] == ctl::CR, s);
    start = i + 1;
  }
  if (state) *state = s;
  return out;
}

// Streams: the trace in pieces, held to whole lines (StreamMask).

std::size_t StreamMask::readyEnd(bool anywhere) const {
  if (anywhere) return firstDigit_ == std::string::npos ? pending_.size() : firstDigit_;
  return std::max(lineStart_, afterControl_);
}

std::string StreamMask::emit(std::size_t end) {
  if (end == 0) return {};
  std::string out = maskLinePiece(std::string_view(pending_).substr(0, end), &state_);
  pending_.erase(0, end);
  auto moved = [end](std::size_t at) { return at > end ? at - end : 0; };
  lineStart_ = moved(lineStart_);
  afterControl_ = moved(afterControl_);
  if (firstDigit_ != std::string::npos) firstDigit_ = firstDigit_ >= end ? firstDigit_ - end : std::string::npos;
  return out;
}

std::string StreamMask::add(std::string_view bytes) {
  const std::size_t from = pending_.size();
  pending_.append(bytes);
  for (std::size_t i = from; i < pending_.size(); ++i) {
    const char c = pending_[i];
    if (isLineEnd(c)) {
      lineStart_ = afterControl_ = i + 1;
      firstDigit_ = std::string::npos;
    } else if (firstDigit_ == std::string::npos) {
      if (isDigit(c)) {
        firstDigit_ = i;
      } else if (static_cast<unsigned char>(c) < 32) {
        afterControl_ = i + 1;
      }
    }
  }
  std::string out = emit(readyEnd(false));
  if (pending_.size() > holdLimit) out += flush(false);
  if (pending_.size() > holdLimit) {
    // A line that holds a digit, longer than the hold: no frame is that long, so all its
    // digits are masked, and a run it may go on with in the next bytes as well.
    std::string masked = pending_;
    starDigits(masked, 0, masked.size(), 0);
    out += masked;
    pending_.clear();
    lineStart_ = afterControl_ = 0;
    firstDigit_ = std::string::npos;
    state_.longRun = true;
    state_.cutFrame = state_.echoOfCut = false;
  }
  return out;
}

std::string StreamMask::flush(bool all) { return emit(all ? pending_.size() : readyEnd(true)); }

}  // namespace nebhost
