// The Hayes modem, in divisions:
//   Result codes    the answers' numbers and words, a number in a command, the dial answer of --answer
//   Settings        the registers and modes at power-on and after ATZ or a hang-up
//   Answers         a result code or an information line to the caller (result, info)
//   Bytes and time  each byte from the caller, the escape's guard time (receive, tick, settle)
//   Data mode       bytes to the host, an escape sequence held back until it is decided (dataByte)
//   Command lines   AT or A/, the line gathered, its commands executed in turn (commandByte, execute)
//   Commands        one member for each command letter, A to Z, + and &
//   Carrier         the call dropped from the far end (dropCarrier)

#include "protocol/modem.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "version.h"

namespace nebhost {

namespace {

// Result codes: the answers' numbers and words, a number in a command, the dial answer of --answer.

constexpr int resultOk = 0, resultConnect = 1, resultNoCarrier = 3, resultError = 4, resultNoDialtone = 6,
              resultBusy = 7;

// Reads the number at s[i]: every digit is taken, the value is that of the
// first four; no digit gives `fallback`.
int readNumber(const std::string& s, std::size_t& i, int fallback) {
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fallback;
  int value = 0;
  for (int digits = 0; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i, ++digits) {
    if (digits < 4) value = value * 10 + (s[i] - '0');
  }
  return value;
}

bool isConnectCode(int code) { return resultText(code).rfind("CONNECT", 0) == 0; }

}  // namespace

std::optional<DialAnswer> parseDialAnswer(std::string_view text) {
  using Mode = DialAnswer::Mode;
  if (text == "connect") return DialAnswer{Mode::Connect, resultConnect};
  if (text == "busy") return DialAnswer{Mode::Busy, resultBusy};
  if (text == "no-carrier") return DialAnswer{Mode::NoCarrier, resultNoCarrier};
  if (text == "no-dialtone") return DialAnswer{Mode::NoDialtone, resultNoDialtone};
  if (text == "error") return DialAnswer{Mode::Error, resultError};
  if (text == "silent") return DialAnswer{Mode::Silent, 0};
  int code = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || code < 0 || code > 255)
    return std::nullopt;
  return DialAnswer{Mode::Code, code};
}

std::string resultText(int code) {
  switch (code) {
    case 0: return "OK";
    case 1: return "CONNECT";
    case 2: return "RING";
    case 3: return "NO CARRIER";
    case 4: return "ERROR";
    case 5: return "CONNECT 1200";
    case 6: return "NO DIALTONE";
    case 7: return "BUSY";
    case 8: return "NO ANSWER";
    case 9: return "CONNECT 600";
    case 10: return "CONNECT 2400";
    case 11: return "CONNECT 4800";
    case 12: return "CONNECT 9600";
    default: return "RESULT " + std::to_string(code);
  }
}

// Settings: the registers and modes at power-on and after ATZ or a hang-up.

Modem::Modem(DialAnswer answer, int connectSpeed)
    : answer_(answer), connectSpeed_(connectSpeed > 0 ? connectSpeed : defaultConnectSpeed) {
  reset();
}

void Modem::resetSettings() {
  echo_ = true;
  quiet_ = false;
  verbose_ = true;
  speaker_ = 1;
  volume_ = 2;
  resultSet_ = 4;
  dcdMode_ = 1;
  dtrMode_ = 2;
  flowControl_ = 3;
  regs_.fill(0);
  using namespace sreg;
  regs_[escapeCharacter] = '+';
  regs_[carriageReturn] = '\r';
  regs_[lineFeed] = '\n';
  regs_[backspace] = 8;
  regs_[dialToneWait] = 2;       // s
  regs_[carrierWait] = 50;       // s
  regs_[commaPause] = 2;         // s
  regs_[carrierDetectTime] = 6;  // 1/10 s
  regs_[carrierLossTime] = 14;   // 1/10 s
  regs_[toneDuration] = 95;      // ms
  regs_[escapeGuardTime] = 50;   // 1/50 s
  currentRegister_ = 0;
}

void Modem::reset() {
  resetSettings();
  scan_ = Scan::Idle;
  line_.clear();
  overflow_ = false;
  controlAfterDigit_ = digitsCut_ = false;
  resetAfterLine_ = false;
  online_ = dataMode_ = false;
  plusCount_ = 0;
}

bool Modem::atDefaults() const {
  Modem fresh(answer_);
  return !online_ && echo_ == fresh.echo_ && quiet_ == fresh.quiet_ && verbose_ == fresh.verbose_ &&
         speaker_ == fresh.speaker_ && volume_ == fresh.volume_ && resultSet_ == fresh.resultSet_ &&
         dcdMode_ == fresh.dcdMode_ && dtrMode_ == fresh.dtrMode_ && flowControl_ == fresh.flowControl_ &&
         regs_ == fresh.regs_ && scan_ == Scan::Idle;
}

// Answers: a result code or an information line to the caller (result, info).

// Numeric codes stay as they are whatever X says (the order program reads
// "1"); in words, from X1 on a plain CONNECT names the line speed.
void Modem::result(int code, ModemOutput& out) const {
  if (quiet_) return;
  const char cr = static_cast<char>(regs_[sreg::carriageReturn]), lf = static_cast<char>(regs_[sreg::lineFeed]);
  if (verbose_) {
    out.toCaller += cr;
    out.toCaller += lf;
    out.toCaller +=
        code == resultConnect && resultSet_ >= 1 ? "CONNECT " + std::to_string(connectSpeed_) : resultText(code);
    out.toCaller += cr;
    out.toCaller += lf;
  } else {
    out.toCaller += std::to_string(code);
    out.toCaller += cr;
  }
}

void Modem::info(const std::string& text, ModemOutput& out) const {
  const char cr = static_cast<char>(regs_[sreg::carriageReturn]), lf = static_cast<char>(regs_[sreg::lineFeed]);
  if (verbose_) {
    out.toCaller += cr;
    out.toCaller += lf;
  }
  out.toCaller += text;
  out.toCaller += cr;
  out.toCaller += lf;
}

// Bytes and time: each byte from the caller, the escape's guard time (receive, tick, settle).

void Modem::receive(std::uint8_t byte, std::int64_t nowMs, ModemOutput& out) {
  settle(nowMs, out);
  if (dataMode()) {
    dataByte(byte, nowMs, out);
    return;
  }
  lastRx_ = nowMs;
  commandByte(byte, out);
}

void Modem::tick(std::int64_t nowMs, ModemOutput& out) { settle(nowMs, out); }

std::optional<std::int64_t> Modem::nextDeadline() const {
  if (!dataMode() || plusCount_ == 0) return std::nullopt;
  // Three escape characters complete at the guard time; fewer are data once it has passed.
  return lastRx_ + guardMs() + (plusCount_ == 3 ? 0 : 1);
}

void Modem::settle(std::int64_t nowMs, ModemOutput& out) {
  if (!dataMode() || plusCount_ == 0) return;
  const std::int64_t quiet = nowMs - lastRx_;
  if (plusCount_ == 3 && quiet >= guardMs()) {
    plusCount_ = 0;
    dataMode_ = false;
    scan_ = Scan::Idle;
    out.events.push_back({ModemEvent::Kind::Escaped, {}, true, {}});
    result(resultOk, out);
  } else if (plusCount_ < 3 && quiet > guardMs()) {
    out.toHost.append(static_cast<std::size_t>(plusCount_), static_cast<char>(regs_[sreg::escapeCharacter]));
    plusCount_ = 0;
  }
}

// Data mode: bytes to the host, an escape sequence held back until it is decided (dataByte).

// In data mode everything goes to the host, except an escape sequence: the
// escape character three times, with the guard time of silence before it and
// after it. Candidate escape characters are held back until that is decided.
void Modem::dataByte(std::uint8_t byte, std::int64_t nowMs, ModemOutput& out) {
  const int escape = regs_[sreg::escapeCharacter];
  const bool isEscape = escape <= 127 && byte == escape;
  const std::int64_t gap = nowMs - lastRx_;
  if (plusCount_ > 0) {
    if (isEscape && plusCount_ < 3 && gap <= guardMs()) {
      ++plusCount_;
      lastRx_ = nowMs;
      return;
    }
    out.toHost.append(static_cast<std::size_t>(plusCount_), static_cast<char>(regs_[sreg::escapeCharacter]));
    plusCount_ = 0;
  }
  lastRx_ = nowMs;
  if (isEscape && gap >= guardMs()) {
    plusCount_ = 1;
    return;
  }
  out.toHost += static_cast<char>(byte);
}

// Command lines: AT or A/, the line gathered, its commands executed in turn (commandByte, execute).

void Modem::commandByte(std::uint8_t byte, ModemOutput& out) {
  if (echo_) out.toCaller += static_cast<char>(byte);
  const char c = static_cast<char>(std::toupper(byte));
  switch (scan_) {
    case Scan::Idle:
      if (c == 'A') scan_ = Scan::GotA;
      return;
    case Scan::GotA:
      if (c == '/') {
        // A/ repeats the last command line at once: no AT, no CR.
        scan_ = Scan::Idle;
        execute(lastLine_, out);
        if (resetAfterLine_) {
          resetAfterLine_ = false;
          resetSettings();
        }
      } else if (c == 'T') {
        scan_ = Scan::InLine;
        line_.clear();
        overflow_ = false;
        controlAfterDigit_ = digitsCut_ = false;
      } else if (c != 'A' && c != ' ') {
        scan_ = Scan::Idle;
      }
      return;
    case Scan::InLine:
      if (byte == regs_[sreg::carriageReturn]) {
        scan_ = Scan::Idle;
        if (overflow_ || digitsCut_) {
          result(resultError, out);
        } else {
          lastLine_ = line_;
          execute(line_, out);
        }
        line_.clear();
        if (resetAfterLine_) {
          resetAfterLine_ = false;
          resetSettings();
        }
      } else if (byte == regs_[sreg::backspace]) {
        if (!line_.empty()) line_.pop_back();
      } else if (byte == ' ' || byte < 32 || byte == 127) {
        // Blanks and stray control characters are not part of a command. A
        // control character between two digits (dashes between them or not)
        // refuses the line: dropping it would join digits the caller sent apart
        // into one longer number, and the call log would keep a number nobody sent.
        const auto digit = std::find_if(line_.rbegin(), line_.rend(), [](char k) { return k != '-'; });
        if (byte != ' ' && digit != line_.rend() && std::isdigit(static_cast<unsigned char>(*digit)))
          controlAfterDigit_ = true;
      } else if (line_.size() < maxCommandLength) {
        if (controlAfterDigit_ && std::isdigit(byte)) digitsCut_ = true;
        if (c != '-') controlAfterDigit_ = false;
        line_ += c;
      } else {
        overflow_ = true;
      }
      return;
  }
}

void Modem::execute(const std::string& s, ModemOutput& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char letter = s[i++];
    Step step = Step::Error;
    switch (letter) {
      case 'A': step = commandA(out); break;
      case 'D': step = commandD(s, i, out); break;
      case 'E': step = commandE(s, i); break;
      case 'H': step = commandH(s, i, out); break;
      case 'I': step = commandI(s, i, out); break;
      case 'L': step = commandL(s, i); break;
      case 'M': step = commandM(s, i); break;
      case 'O': step = commandO(s, i, out); break;
      case 'Q': step = commandQ(s, i); break;
      case 'S': step = commandS(s, i, out); break;
      case 'V': step = commandV(s, i); break;
      case 'X': step = commandX(s, i); break;
      case 'Z': step = commandZ(s, i, out); break;
      case '&': step = commandAmpersand(s, i, out); break;
      case '+': step = commandPlus(s, i, out); break;
      default: {
        // Settings that init strings carry and that change nothing here: a
        // letter (after \ or %% for some) and its value, within its range.
        static const struct {
          char prefix, letter;
          int max;
        } accepted[] = {{0, 'B', 1}, {0, 'N', 1}, {0, 'W', 2}, {'\\', 'N', 7}, {'%', 'C', 3}};
        char prefix = 0, name = letter;
        if ((letter == '\\' || letter == '%') && i < s.size()) {
          prefix = letter;
          name = s[i++];
        }
        for (const auto& a : accepted) {
          if (a.prefix != prefix || a.letter != name) continue;
          step = readNumber(s, i, 0) <= a.max ? Step::Next : Step::Error;
        }
        break;
      }
    }
    if (step == Step::Done) return;
    if (step == Step::Error) {
      result(resultError, out);
      return;
    }
  }
  result(resultOk, out);
}

// Commands: one member for each command letter, A to Z, + and &.

// Answer: no call is ringing on this line.
Modem::Step Modem::commandA(ModemOutput& out) {
  if (online_) return Step::Error;
  result(resultNoCarrier, out);
  return Step::Done;
}

// Dial: the rest of the line is the dial string. T and P choose tone or pulse;
// dashes, parentheses and dots are ignored; a comma is a pause; "," after an
// access code is the usual way to wait for an outside line.
Modem::Step Modem::commandD(const std::string& s, std::size_t& i, ModemOutput& out) {
  if (online_) return Step::Error;
  const std::string number = s.substr(i);
  i = s.size();
  int digits = 0;
  bool stayInCommandMode = false;
  for (char c : number) {
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || (c >= 'A' && c <= 'D')) {
      ++digits;
    } else if (c == ';') {
      stayInCommandMode = true;
    } else if (c != 'T' && c != 'P' && c != 'W' && c != ',' && c != '@' && c != '!' && c != '-' && c != '(' &&
               c != ')' && c != '.' && c != 'R') {
      return Step::Error;
    }
  }
  if (digits == 0) return Step::Error;
  if (stayInCommandMode) return Step::Next;

  using Mode = DialAnswer::Mode;
  ModemEvent event{ModemEvent::Kind::Dialled, number, false, {}};
  int code = answer_.code;
  switch (answer_.mode) {
    case Mode::Connect:
      event.connected = true;
      code = resultConnect;
      break;
    case Mode::Busy: event.outcome = "busy"; break;
    case Mode::NoCarrier: event.outcome = "no-carrier"; break;
    case Mode::NoDialtone: event.outcome = "no-dialtone"; break;
    case Mode::Error: event.outcome = "error"; break;
    case Mode::Silent: event.outcome = "silent"; break;
    case Mode::Code:
      event.connected = isConnectCode(code);
      if (!event.connected) event.outcome = "result " + std::to_string(code);
      break;
  }
  if (answer_.mode != Mode::Silent) result(code, out);
  if (event.connected) {
    online_ = dataMode_ = true;
    plusCount_ = 0;
  }
  out.events.push_back(std::move(event));
  return Step::Done;
}

Modem::Step Modem::commandE(const std::string& s, std::size_t& i) {
  const int n = readNumber(s, i, 0);
  if (n > 1) return Step::Error;
  echo_ = n == 1;
  return Step::Next;
}

// Identification: I0 the product code, I1 a checksum of the firmware, I2 its
// self-test (nothing to report), I3 the firmware's name, I4 the settings.
Modem::Step Modem::commandI(const std::string& s, std::size_t& i, ModemOutput& out) {
  const int n = readNumber(s, i, 0);
  const std::string firmware = std::string("nebhost ") + NEB_VERSION + " Hayes-compatible modem";
  switch (n) {
    case 0: info(std::to_string(connectSpeed_), out); return Step::Next;
    case 1: {
      unsigned sum = 0;
      for (char c : firmware) sum += static_cast<unsigned char>(c);
      char text[8];
      std::snprintf(text, sizeof text, "%03u", sum % 1000);
      info(text, out);
      return Step::Next;
    }
    case 2: return Step::Next;
    case 3: info(firmware, out); return Step::Next;
    case 4: info(settingsLine(), out); return Step::Next;
    default: return Step::Error;
  }
}

// Extended commands: only +FCLASS, with class 0 (data), the one this modem has.
Modem::Step Modem::commandPlus(const std::string& s, std::size_t& i, ModemOutput& out) {
  std::size_t end = s.find(';', i);
  if (end == std::string::npos) end = s.size();
  const std::string command = s.substr(i, end - i);
  i = end < s.size() ? end + 1 : end;
  if (command == "FCLASS=0") return Step::Next;
  if (command == "FCLASS?" || command == "FCLASS=?") {
    info("0", out);
    return Step::Next;
  }
  return Step::Error;
}

std::string Modem::settingsLine() const {
  char text[80];
  std::snprintf(text, sizeof text, "E%d L%d M%d Q%d V%d X%d &C%d &D%d &K%d", echo_ ? 1 : 0, volume_, speaker_,
                quiet_ ? 1 : 0, verbose_ ? 1 : 0, resultSet_, dcdMode_, dtrMode_, flowControl_);
  return text;
}

// Hang up (H0) or go off hook (H1). Hanging up a call also restores the
// settings once this command line has been answered.
Modem::Step Modem::commandH(const std::string& s, std::size_t& i, ModemOutput& out) {
  const int n = readNumber(s, i, 0);
  if (n > 1) return Step::Error;
  if (n == 0 && online_) {
    online_ = dataMode_ = false;
    plusCount_ = 0;
    resetAfterLine_ = true;
    out.events.push_back({ModemEvent::Kind::HungUp, {}, false, {}});
  }
  return Step::Next;
}

Modem::Step Modem::commandL(const std::string& s, std::size_t& i) {
  const int n = readNumber(s, i, 0);
  if (n > 3) return Step::Error;
  volume_ = n;
  return Step::Next;
}

Modem::Step Modem::commandM(const std::string& s, std::size_t& i) {
  const int n = readNumber(s, i, 0);
  if (n > 3) return Step::Error;
  speaker_ = n;
  return Step::Next;
}

// Back on line after an escape.
Modem::Step Modem::commandO(const std::string& s, std::size_t& i, ModemOutput& out) {
  const int n = readNumber(s, i, 0);
  if (n > 1) return Step::Error;
  if (!online_) {
    result(resultNoCarrier, out);
    return Step::Done;
  }
  result(resultConnect, out);
  dataMode_ = true;
  plusCount_ = 0;
  out.events.push_back({ModemEvent::Kind::Online, {}, true, {}});
  return Step::Done;
}

Modem::Step Modem::commandQ(const std::string& s, std::size_t& i) {
  const int n = readNumber(s, i, 0);
  if (n > 1) return Step::Error;
  quiet_ = n == 1;
  return Step::Next;
}

// Sn selects a register, "=v" writes the selected one, "?" reads it.
Modem::Step Modem::commandS(const std::string& s, std::size_t& i, ModemOutput& out) {
  const int n = readNumber(s, i, currentRegister_);
  if (n >= registerCount) return Step::Error;
  currentRegister_ = n;
  if (i < s.size() && s[i] == '=') {
    ++i;
    const int value = readNumber(s, i, 0);
    if (value > 255) return Step::Error;
    regs_[static_cast<std::size_t>(n)] = value;
  } else if (i < s.size() && s[i] == '?') {
    ++i;
    std::string text = std::to_string(regs_[static_cast<std::size_t>(n)]);
    info(std::string(3 - std::min<std::size_t>(3, text.size()), '0') + text, out);
  }
  return Step::Next;
}

Modem::Step Modem::commandV(const std::string& s, std::size_t& i) {
  const int n = readNumber(s, i, 0);
  if (n > 1) return Step::Error;
  verbose_ = n == 1;
  return Step::Next;
}

Modem::Step Modem::commandX(const std::string& s, std::size_t& i) {
  const int n = readNumber(s, i, 0);
  if (n > 4) return Step::Error;
  resultSet_ = n;
  return Step::Next;
}

// Reset: hangs up, restores the settings and answers under the restored ones.
Modem::Step Modem::commandZ(const std::string& s, std::size_t& i, ModemOutput& out) {
  const int n = readNumber(s, i, 0);
  if (n > 1) return Step::Error;
  if (online_) out.events.push_back({ModemEvent::Kind::HungUp, {}, false, {}});
  reset();
  result(resultOk, out);
  return Step::Done;
}

// &F restores the settings; &V shows them; &C, &D, &K are kept (and shown);
// &W (store the profile), &Y (the profile at power-on), &S, &G, &Q and &B are
// accepted as init strings carry them.
Modem::Step Modem::commandAmpersand(const std::string& s, std::size_t& i, ModemOutput& out) {
  if (i >= s.size()) return Step::Error;
  const char what = s[i++];
  const int n = readNumber(s, i, 0);
  auto keep = [&](int& setting, int max) {
    if (n > max) return Step::Error;
    setting = n;
    return Step::Next;
  };
  switch (what) {
    case 'F':
      if (n != 0) return Step::Error;
      resetSettings();
      return Step::Next;
    case 'V': {
      if (n != 0) return Step::Error;
      info("ACTIVE PROFILE:", out);
      info(settingsLine(), out);
      std::string registers;
      for (int r = 0; r <= sreg::escapeGuardTime; ++r) {
        char text[16];
        std::snprintf(text, sizeof text, "%sS%02d:%03d", registers.empty() ? "" : " ", r,
                      regs_[static_cast<std::size_t>(r)]);
        registers += text;
        if (r == 7 || r == sreg::escapeGuardTime) {
          out.toCaller += registers;
          out.toCaller += static_cast<char>(regs_[sreg::carriageReturn]);
          out.toCaller += static_cast<char>(regs_[sreg::lineFeed]);
          registers.clear();
        }
      }
      return Step::Next;
    }
    case 'C': return keep(dcdMode_, 1);
    case 'D': return keep(dtrMode_, 3);
    case 'K': return keep(flowControl_, 6);
    case 'W':
    case 'Y':
    case 'S':
    case 'B': return n <= 1 ? Step::Next : Step::Error;
    case 'G': return n <= 2 ? Step::Next : Step::Error;
    case 'Q': return n <= 6 ? Step::Next : Step::Error;
    default: return Step::Error;
  }
}

// Carrier: the call dropped from the far end (dropCarrier).

void Modem::dropCarrier(ModemOutput& out) {
  if (online_) result(resultNoCarrier, out);
  reset();
}

}  // namespace nebhost
