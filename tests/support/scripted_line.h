#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/port/serial_device.h"

// Where a line peer puts the bytes it sends back, with the time (ms on the
// clock the line runs on) from which they can be read.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void deliver(std::string_view bytes, std::int64_t atMs) = 0;
};

// The other end of a line: sees every byte the program writes, one at a time.
class LinePeer {
 public:
  virtual ~LinePeer() = default;
  virtual void received(std::uint8_t byte, std::int64_t nowMs, ReplySink& out) = 0;
};

// An in-process serial device on systemClock() (virtual time in tests): the
// program's writes go to the peer, the peer's replies become readable at their
// times, and a read that waits lets time pass through the clock's sleepMs; a
// wake that falls due before a byte and the time-out ends the wait there.
// Without a peer it plays what was delivered or preloaded, e.g. fuzz input.
class ScriptedLine final : public SerialDevice, public ReplySink {
 public:
  explicit ScriptedLine(LinePeer* peer = nullptr) : peer_(peer) {}

  using SerialDevice::open;
  using SerialDevice::readByte;
  // Takes openTakesMs, as a network connection does: each wake of the watch
  // before then runs its awake, which may give the open up ("cancelled").
  bool open(const std::string& path, int baud, const WaitHook& watch) override;
  std::string openFailure() const override { return failure_; }
  void close() override;
  bool isOpen() const override { return open_; }
  WriteResult write(const std::uint8_t* data, std::size_t size, int timeoutMs) override;
  int readByte(int timeoutMs, const WaitWake& wake) override;
  bool byteWaiting() override;
  std::uint8_t modemStatus() override { return modem_line::Cts | modem_line::Dsr | modem_line::Dcd; }

  void deliver(std::string_view bytes, std::int64_t atMs) override;
  // Bytes readable at once.
  void preload(std::string_view bytes);

  bool refuseOpen = false;  // open() fails, as for a path that is no tty
  std::int64_t openTakesMs = 0;
  std::string written;  // every byte the program wrote, in order
  std::string openedPath;
  int openedBaud = 0;
  int opens = 0;
  int closes = 0;
  std::size_t bytesRead = 0;
  int waits = 0;  // reads that found no byte there and waited
  int wakes = 0;  // waits that the wake ended

 private:
  LinePeer* peer_;
  bool open_ = false;
  std::string failure_;
  std::deque<std::pair<std::int64_t, std::uint8_t>> pending_;
};

// How the scripted Hayes modem and seller host behave; the defaults make a
// modem that connects at once and a host that accepts everything.
struct ModemHostOptions {
  bool echo = false;              // echoes command-mode bytes until a command with E0
  std::string configReply = "0";  // result code for AT commands other than ATD/ATH ("" silent)
  std::string dialReply = "1";    // result code for ATD ("" silent); 1, 2 or 5 first connects
  std::int64_t dialDelayMs = 0;
  int fsAnswerFromProbe = 1;   // answers FS from this probe on; 0 never
  char dc1Reply = 18;          // DC2; anything else refuses the record
  char frameReply = 0;         // 0: ACK for a frame whose check matches, NAK (21) otherwise
  int silentAfterFrames = -1;  // the host says nothing more once it has answered this many frames
  std::string refuseCode;      // frames of this record code ("0101") are answered with NAK
  int unansweredDc1 = 0;       // this DC1 (counting from 1) gets no answer; 0 none
  // Replies to the successive DC3s (raw bytes); the last one repeats. Empty: silent.
  std::vector<std::string> ackReplies = {ackLine("A1B2C3")};
  std::string afterEot;      // what the host still sends after EOT
  bool answerEscape = true;  // "+++" after a guard time gives escapeReply
  std::string escapeReply = "0";
  std::string hangupReply = "0";  // for ATH
  std::int64_t guardMs = 1000;
  std::int64_t replyDelayMs = 0;  // added to every reply
  // Each byte the modem sends (echo and replies) takes this long on the line,
  // one after the other; 0: bytes arrive at once.
  std::int64_t charMs = 0;

  // The host's acknowledgement line: the number, its check character, CR.
  static std::string ackLine(std::string_view number);
  // The sum of the bytes modulo 256 with bit 7 set.
  static char checkChar(std::string_view text);
};

class ModemHostPeer final : public LinePeer {
 public:
  explicit ModemHostPeer(ModemHostOptions o = {}) : options(std::move(o)) {}
  void received(std::uint8_t byte, std::int64_t nowMs, ReplySink& out) override;

  ModemHostOptions options;
  std::vector<std::string> commands;  // command-mode lines, without CR
  std::vector<std::string> frames;    // record frames as received, through LF
  int fsProbes = 0;
  int dc1Count = 0;
  int dc3Count = 0;
  int acksFromSystem = 0;
  int cansFromSystem = 0;
  int eots = 0;
  int escapes = 0;
  std::int64_t eotAtMs = -1;   // when the last EOT arrived
  std::int64_t plusAtMs = -1;  // when the last '+' arrived on line
  bool onLine = false;         // in data mode with the host

 private:
  void commandByte(std::uint8_t byte, std::int64_t nowMs, ReplySink& out);
  void dataByte(std::uint8_t byte, std::int64_t nowMs, ReplySink& out);
  void reply(ReplySink& out, std::string_view bytes, std::int64_t atMs) {
    if (!bytes.empty()) send(out, bytes, atMs + options.replyDelayMs);
  }
  void send(ReplySink& out, std::string_view bytes, std::int64_t atMs);
  bool hostSilent() const { return options.silentAfterFrames >= 0 && framesAnswered_ >= options.silentAfterFrames; }

  bool echoOff_ = false;  // a command with E0 has been seen
  std::string line_;
  std::string frame_;
  bool inFrame_ = false;
  int framesAnswered_ = 0;
  int plusRun_ = 0;
  std::int64_t lastByteMs_ = -1'000'000;
  std::int64_t lineFreeMs_ = 0;  // when the last byte sent has arrived (with charMs)
};
