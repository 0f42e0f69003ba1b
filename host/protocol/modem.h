#pragma once
// A Hayes-compatible modem as a state machine driven by what it is given: bytes
// from the caller go in with the time they arrived (and time passing, by tick),
// result codes, data-mode bytes and events come out. It reads no clock and no
// descriptor, and calls nothing outside itself.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nebhost {

// The S-registers the modem keeps, by their standard Hayes numbers.
namespace sreg {
constexpr int autoAnswerRings = 0, ringCount = 1, escapeCharacter = 2, carriageReturn = 3, lineFeed = 4, backspace = 5,
              dialToneWait = 6, carrierWait = 7, commaPause = 8, carrierDetectTime = 9, carrierLossTime = 10,
              toneDuration = 11, escapeGuardTime = 12;
}

// How the modem answers a dial command.
struct DialAnswer {
  enum class Mode { Connect, Busy, NoCarrier, NoDialtone, Error, Silent, Code };
  Mode mode = Mode::Connect;
  int code = 1;  // the result code sent for Mode::Code
};

// "busy", "no-carrier", "no-dialtone", "error", "silent", "connect" or a result code 0..255.
std::optional<DialAnswer> parseDialAnswer(std::string_view text);

// Verbal text of a numeric result code ("OK" for 0, "BUSY" for 7, ...).
std::string resultText(int code);

struct ModemEvent {
  enum class Kind { Dialled, Escaped, Online, HungUp };
  Kind kind;
  std::string number;      // Dialled: the dial string
  bool connected = false;  // Dialled: carrier up, data mode
  std::string outcome;     // Dialled without connection: "busy", "no-carrier", ...
};

struct ModemOutput {
  std::string toCaller;  // result codes, echo, host bytes are added by the caller of the modem
  std::string toHost;    // data-mode bytes for the seller host
  std::vector<ModemEvent> events;
  void clear() {
    toCaller.clear();
    toHost.clear();
    events.clear();
  }
};

class Modem {
 public:
  static constexpr int registerCount = 100;
  static constexpr std::size_t maxCommandLength = 80;

  static constexpr int defaultConnectSpeed = 2400;

  // `connectSpeed`: the rate a verbose CONNECT names (X1 and above).
  explicit Modem(DialAnswer answer = {}, int connectSpeed = defaultConnectSpeed);

  void receive(std::uint8_t byte, std::int64_t nowMs, ModemOutput& out);
  // Time passing without input: completes the "+++" escape after its guard time.
  void tick(std::int64_t nowMs, ModemOutput& out);
  std::optional<std::int64_t> nextDeadline() const;

  // The far end went away: NO CARRIER, on hook, settings reset.
  void dropCarrier(ModemOutput& out);
  // Power-on state: settings to defaults, on hook, command mode.
  void reset();

  bool onLine() const { return online_; }
  bool dataMode() const { return online_ && dataMode_; }
  bool atDefaults() const;
  int sRegister(int n) const { return regs_[static_cast<std::size_t>(n)]; }
  bool echo() const { return echo_; }
  bool quiet() const { return quiet_; }
  bool verbose() const { return verbose_; }

 private:
  enum class Step { Next, Error, Done };
  enum class Scan { Idle, GotA, InLine };

  void resetSettings();
  void commandByte(std::uint8_t byte, ModemOutput& out);
  void dataByte(std::uint8_t byte, std::int64_t nowMs, ModemOutput& out);
  void settle(std::int64_t nowMs, ModemOutput& out);
  void execute(const std::string& line, ModemOutput& out);
  void result(int code, ModemOutput& out) const;
  void info(const std::string& text, ModemOutput& out) const;
  std::string settingsLine() const;
  std::int64_t guardMs() const { return std::int64_t{regs_[sreg::escapeGuardTime]} * 20; }

  Step commandA(ModemOutput& out);
  Step commandD(const std::string& s, std::size_t& i, ModemOutput& out);
  Step commandE(const std::string& s, std::size_t& i);
  Step commandI(const std::string& s, std::size_t& i, ModemOutput& out);
  Step commandPlus(const std::string& s, std::size_t& i, ModemOutput& out);
  Step commandH(const std::string& s, std::size_t& i, ModemOutput& out);
  Step commandL(const std::string& s, std::size_t& i);
  Step commandM(const std::string& s, std::size_t& i);
  Step commandO(const std::string& s, std::size_t& i, ModemOutput& out);
  Step commandQ(const std::string& s, std::size_t& i);
  Step commandS(const std::string& s, std::size_t& i, ModemOutput& out);
  Step commandV(const std::string& s, std::size_t& i);
  Step commandX(const std::string& s, std::size_t& i);
  Step commandZ(const std::string& s, std::size_t& i, ModemOutput& out);
  Step commandAmpersand(const std::string& s, std::size_t& i, ModemOutput& out);

  DialAnswer answer_;
  int connectSpeed_;
  bool echo_ = true, quiet_ = false, verbose_ = true;
  int speaker_ = 1, volume_ = 2, resultSet_ = 4;
  int dcdMode_ = 1, dtrMode_ = 2, flowControl_ = 3;  // &C, &D, &K
  std::array<int, registerCount> regs_{};
  int currentRegister_ = 0;

  Scan scan_ = Scan::Idle;
  std::string line_;
  std::string lastLine_;  // the last command line, for A/
  bool overflow_ = false;
  bool controlAfterDigit_ = false;  // the line's last digit was followed by a control character
  bool digitsCut_ = false;          // a control character came between two digits of the line
  bool resetAfterLine_ = false;

  bool online_ = false, dataMode_ = false;
  std::int64_t lastRx_ = 0;
  int plusCount_ = 0;
};

}  // namespace nebhost
