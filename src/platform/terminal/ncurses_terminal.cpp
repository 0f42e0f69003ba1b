// The real terminal, in divisions:
//   Settings        what the locale and the environment ask for, the texts shown instead of the screen
//   Taking over     newterm for terminfo, raw modes, the writer and the decoder; giving back (open)
//   Size            the window's size, the image's place in it, 80x24 (querySize, layout)
//   Drawing         a redraw asked for by a signal, and each image, written whole (serviceRedraw, present)
//   Keys            bytes to the decoder within the Esc delay, the wait for a key (readKey, keyWake)
//   Bell and locks  the bell, Num Lock and Caps Lock on the Linux console
//   Leaving         the last screen left on the terminal, and the program's one real terminal

#include "platform/terminal/ncurses_terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/ending_signal.h"
#include "platform/signal_wake.h"
#include "platform/terminal/cp437_glyph.h"
#include "platform/terminal/key_decoder.h"

namespace {

// Settings: what the locale and the environment ask for, the texts shown instead of the screen.

constexpr int kEscDelayMs = 25;
// The smallest terminal the screen fits: 80x24 shows rows 1 to 24.
constexpr int kMinRows = kScreenRows - 1;
// Where the indicators of row 0 (columns 50 to 63) go on a 24-row terminal:
// the right end of the bottom row, right of the longest prompt there.
constexpr int kIndicatorsFrom = 50;
constexpr int kIndicatorsWidth = 14;
constexpr int kIndicatorsTo = 66;

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool localeIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// ESCDELAY in milliseconds, as curses programs read it.
int escDelayFromEnvironment() {
  const char* v = std::getenv("ESCDELAY");
  if (v == nullptr || *v == '\0') return kEscDelayMs;
  char* end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  if (*end != '\0' || ms < 0) return kEscDelayMs;
  return static_cast<int>(std::min(ms, 10000L));
}

// NO_COLOR set to anything but the empty string.
bool noColourRequested() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

// The lines asking for a larger terminal, each at most cols wide.
std::vector<std::string> enlargeMessage(int rows, int cols) {
  const std::string text = "Please enlarge the terminal to " + std::to_string(kScreenCols) + "x" +
                           std::to_string(kMinRows) + " (it is " + std::to_string(cols) + "x" + std::to_string(rows) +
                           ")";
  std::vector<std::string> lines;
  const std::size_t width = static_cast<std::size_t>(std::max(cols, 1));
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    std::string word = text.substr(i, j - i);
    i = j + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    while (word.size() > width) {
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A whole row of blanks: the trailing rows of an image that leaveFullScreen leaves out.
bool blankRow(const ScreenImage& image, int row) {
  for (int c = 0; c < kScreenCols; ++c) {
    const std::uint8_t ch = image.at(row, c).ch;
    if (ch != ' ' && ch != 0 && ch != 0xFF) return false;
  }
  return true;
}

std::string plainRows(const ScreenImage& image, bool utf8) {
  int last = kScreenRows - 1;
  while (last >= 0 && blankRow(image, last)) --last;
  std::string text;
  for (int r = 0; r <= last; ++r) {
    std::string line;
    for (int c = 0; c < kScreenCols; ++c) appendCp437Glyph(line, image.at(r, c).ch, utf8);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

// Taking over: newterm for terminfo, raw modes, the writer and the decoder; giving back (open).

std::unique_ptr<NcursesTerminal> NcursesTerminal::open(const TerminalOptions& options, std::string* error) {
  auto fail = [error](std::string why) -> std::unique_ptr<NcursesTerminal> {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  if (isatty(options.inFd) == 0 || isatty(options.outFd) == 0) return fail("input and output must be a terminal");
  termios saved{};
  if (tcgetattr(options.outFd, &saved) != 0) return fail("cannot read the terminal's modes");

  std::unique_ptr<NcursesTerminal> t(new NcursesTerminal());
  t->inFd_ = options.inFd;
  t->outFd_ = options.outFd;
  t->outFile_ = fdopen(dup(options.outFd), "w");
  t->inFile_ = fdopen(dup(options.inFd), "r");
  if (t->outFile_ == nullptr || t->inFile_ == nullptr) return fail("cannot open the terminal");
  t->screen_ = newterm(options.termName, t->outFile_, t->inFile_);
  if (t->screen_ == nullptr) {
    const char* name = options.termName != nullptr ? options.termName : std::getenv("TERM");
    return fail(std::string("unknown terminal type ") + (name != nullptr ? name : "(TERM not set)"));
  }
  set_term(t->screen_);
  raw();
  noecho();
  nonl();
  // What newterm has prepared (the alternate screen, scrolling region,
  // margins) goes out now, before our own settings; ncurses writes nothing
  // after this, as it never draws or reads.
  doupdate();
  std::fflush(t->outFile_);

  // Eight bits of every byte, whatever the terminal's modes said.
  termios raw{};
  tcgetattr(options.outFd, &raw);
  raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);
  raw.c_cflag |= CS8;
  tcsetattr(options.outFd, TCSADRAIN, &raw);

  TermCaps caps = TermCaps::fromCurrentTerminal();
  if (caps.cup.empty()) {
    const std::string back = caps.rmkx + caps.rmcup;
    (void)!::write(options.outFd, back.data(), back.size());
    tcsetattr(options.outFd, TCSADRAIN, &saved);
    return fail("the terminal cannot position the cursor");
  }
  const bool utf8 = options.utf8.has_value() ? *options.utf8 : localeIsUtf8();
  const bool noColour = options.noColour.has_value() ? *options.noColour : noColourRequested();
  t->writer_ = std::make_unique<CellWriter>(caps, utf8, !noColour);
  t->decoder_ = std::make_unique<KeyDecoder>(terminfoKeySequences(), utf8);
  t->escDelayMs_ = options.escDelayMs.has_value() ? std::max(0, *options.escDelayMs) : escDelayFromEnvironment();
  t->querySize();
  int leds = 0;
  t->consoleLocks_ = ioctl(options.inFd, KDGKBLED, &leds) == 0;

  // newterm has entered the alternate screen; the keypad sends the strings
  // the entry lists (smkx), the line-drawing set is enabled where the
  // terminal needs it, and automatic margins go off so that the last column
  // never wraps or scrolls.
  t->writeAll(caps.smkx + caps.enacs + caps.rmam);
  armTerminalRestore(options.outFd, saved, raw, t->leaveBytes(), caps.smcup + caps.smkx + caps.enacs + caps.rmam);
  installResizeHandler();
  return t;
}

NcursesTerminal::~NcursesTerminal() {
  restoreTerminal();
  if (screen_ != nullptr) delscreen(screen_);
  if (outFile_ != nullptr) std::fclose(outFile_);
  if (inFile_ != nullptr) std::fclose(inFile_);
}

std::string NcursesTerminal::leaveBytes() const {
  const TermCaps& c = writer_->caps();
  std::string s = c.sgr0 + c.rmacs + c.cnorm + c.smam + c.rmkx;
  if (!c.rmcup.empty()) {
    s += c.rmcup;
  } else {
    // No alternate screen: the prompt comes below what the program showed.
    s += formatCap(c.cup, terminalRowOf(kScreenRows - 1), 0) + "\r\n";
  }
  return s;
}

// Size: the window's size, the image's place in it, 80x24 (querySize, layout).

int NcursesTerminal::terminalRowOf(int screenRow) const {
  const int top = std::max(0, (rows_ - imageRows_) / 2);
  const int row = imageRows_ == kScreenRows ? screenRow : std::max(0, screenRow - 1);
  return std::min(top + row, std::max(0, rows_ - 1));
}

void NcursesTerminal::querySize() {
  winsize ws{};
  if (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows_ = ws.ws_row;
    cols_ = ws.ws_col;
  } else {
    rows_ = tigetnum("lines") > 0 ? tigetnum("lines") : kScreenRows;
    cols_ = tigetnum("cols") > 0 ? tigetnum("cols") : kScreenCols;
  }
  tooSmall_ = rows_ < kMinRows || cols_ < kScreenCols;
  imageRows_ = rows_ < kScreenRows ? kMinRows : kScreenRows;
  writer_->setSize(rows_, cols_);
  // Centred in a larger window.
  writer_->setOrigin(std::max(0, (rows_ - imageRows_) / 2), std::max(0, (cols_ - kScreenCols) / 2), imageRows_);
}

// Drawing: a redraw asked for by a signal, and each image, written whole (serviceRedraw, present).

void NcursesTerminal::writeAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(outFd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone; nothing more to show
    done += static_cast<std::size_t>(n);
  }
}

const ScreenImage& NcursesTerminal::layout(const ScreenImage& image) {
  if (imageRows_ == kScreenRows) return image;
  laidOut_ = image;
  std::copy(image.cells.begin() + kScreenCols, image.cells.end(), laidOut_.cells.begin());
  for (int i = 0; i < kIndicatorsWidth; ++i)
    laidOut_.at(kMinRows - 1, kIndicatorsTo + i) = image.at(0, kIndicatorsFrom + i);
  std::fill(laidOut_.cells.end() - kScreenCols, laidOut_.cells.end(), Cell{});
  laidOut_.cursorRow = std::max(0, image.cursorRow - 1);
  return laidOut_;
}

void NcursesTerminal::serviceRedraw(bool force) {
  if (!takeRedrawRequest() && !force) return;
  set_term(screen_);
  querySize();
  updateLeaveBytes(leaveBytes());
  writer_->invalidate();
  const TermCaps& c = writer_->caps();
  out_.clear();
  if (tooSmall_) {
    out_ = c.sgr0 + c.rmacs + c.civis + c.clear;
    int row = 0;
    for (const std::string& line : enlargeMessage(rows_, cols_)) {
      if (row >= rows_) break;
      out_ += formatCap(c.cup, row++, 0) + line;
    }
  } else if (hasImage_) {
    writer_->render(layout(last_), out_);
  }
  writeAll(out_);
}

void NcursesTerminal::present(const ScreenImage& image) {
  last_ = image;
  const bool first = !hasImage_;
  hasImage_ = true;
  if (first && tooSmall_) {
    serviceRedraw(true);
    return;
  }
  serviceRedraw(false);
  if (tooSmall_) return;
  out_.clear();
  writer_->render(layout(image), out_);
  writeAll(out_);
}

// Keys: bytes to the decoder within the Esc delay, the wait for a key (readKey, keyWake).

void NcursesTerminal::readAvailable() {
  std::uint8_t buf[512];
  // A bounded number of reads: a flood of input cannot keep us here.
  for (int i = 0; i < 16 && !inputGone_; ++i) {
    pollfd p{inFd_, POLLIN, 0};
    const int n = poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if ((p.revents & POLLIN) == 0) {
      inputGone_ = true;  // hung up, nothing left to read
      break;
    }
    const ssize_t got = ::read(inFd_, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      inputGone_ = true;
      break;
    }
    decoder_->feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(got)));
    lastByteMs_ = nowMs();
    if (static_cast<std::size_t>(got) < sizeof buf) break;
  }
  // The bytes held are all there will be once the delay has passed (or the
  // terminal has gone).
  if (decoder_->pending() && (inputGone_ || nowMs() - lastByteMs_ >= escDelayMs_)) decoder_->flush();
}

std::optional<KeyCode> NcursesTerminal::takeKey() {
  while (auto k = decoder_->pop()) {
    if (!tooSmall_) return k;
  }
  return std::nullopt;
}

std::optional<KeyCode> NcursesTerminal::readKey(int timeoutMs) {
  const std::int64_t deadline = nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    // A signal that ends the program: its route takes over from here, and
    // once it runs no key is waited for.
    serviceEndingSignal();
    if (endingUnderway()) return std::nullopt;
    serviceRedraw(false);
    readAvailable();
    if (auto k = takeKey()) return k;
    int wait = -1;
    if (timeoutMs >= 0) {
      wait = static_cast<int>(std::max<std::int64_t>(0, deadline - nowMs()));
      if (wait == 0) return std::nullopt;
    }
    if (inputGone_) {
      if (exitOnHangUp_) raise(SIGHUP);
      if (endingSignal() != 0) continue;
      // Nothing will come; wait out the time instead of spinning.
      if (wait < 0) return std::nullopt;
      poll(nullptr, 0, wait);
      return std::nullopt;
    }
    // With a sequence begun, wake up when its Esc delay runs out.
    if (decoder_->pending()) {
      const int left = static_cast<int>(std::max<std::int64_t>(0, lastByteMs_ + escDelayMs_ - nowMs()));
      wait = wait < 0 ? left : std::min(wait, left);
    }
    // A signal that came just before this wait still ends it (signal_wake.h).
    pollfd p[2] = {{inFd_, POLLIN, 0}, {signalWakeFd(), POLLIN, 0}};
    const int n = poll(p, 2, wait);
    if (n < 0 && errno == EINTR) continue;  // a resize, most likely
    if (n < 0) return std::nullopt;
    if (p[1].revents != 0) drainSignalWake();
  }
}

bool NcursesTerminal::keyWaiting() {
  serviceRedraw(false);
  readAvailable();
  if (tooSmall_) decoder_->clearKeys();
  return decoder_->hasKey();
}

WaitWake NcursesTerminal::keyWake() {
  WaitWake wake;
  if (decoder_->hasKey()) {
    wake.withinMs = 0;
    return wake;
  }
  if (!inputGone_) wake.fd = inFd_;
  if (decoder_->pending())
    wake.withinMs = static_cast<int>(std::max<std::int64_t>(0, lastByteMs_ + escDelayMs_ - nowMs()));
  return wake;
}

// Bell and locks: the bell, Num Lock and Caps Lock on the Linux console.

void NcursesTerminal::bell() {
  const std::string& b = writer_->caps().bel;
  writeAll(b.empty() ? std::string("\a") : b);
}

LockState NcursesTerminal::lockState() {
  LockState s;
  int flags = 0;
  if (!consoleLocks_ || ioctl(inFd_, KDGKBLED, &flags) != 0) return s;
  s.known = true;
  s.numLock = (flags & K_NUMLOCK) != 0;
  s.capsLock = (flags & K_CAPSLOCK) != 0;
  return s;
}

// Leaving: the last screen left on the terminal, and the program's one real terminal.

void NcursesTerminal::leaveFullScreen(const ScreenImage& image) {
  const bool alternate = !writer_->caps().rmcup.empty();
  if (!alternate && !tooSmall_) {
    // The lines are on the screen already: draw them and put the prompt below.
    present(image);
    int last = kScreenRows - 1;
    while (last > 0 && blankRow(image, last)) --last;
    // Below the last line where it stands on the terminal (a centred screen
    // starts lower; on 24 rows each row is one up); a blank screen leaves the
    // prompt at the top.
    const int row = last == 0 && blankRow(image, 0) ? 0 : terminalRowOf(last);
    const TermCaps& c = writer_->caps();
    updateLeaveBytes(c.sgr0 + c.rmacs + c.cnorm + c.smam + c.rmkx + formatCap(c.cup, row, 0) + "\r\n");
    restoreTerminal();
    return;
  }
  restoreTerminal();
  writeAll(plainRows(image, writer_->utf8()));
}

namespace {
NcursesTerminal* realTerminal = nullptr;
}

Terminal* openRealTerminal() {
  if (realTerminal != nullptr) return realTerminal;
  std::setlocale(LC_ALL, "");
  std::string error;
  TerminalOptions options;
  options.inFd = STDIN_FILENO;
  options.outFd = STDOUT_FILENO;
  auto t = NcursesTerminal::open(options, &error);
  if (!t) {
    std::cerr << "neb: " << error << "\n";
    return nullptr;
  }
  t->setExitOnHangUp(true);
  installTerminalRestoreHandlers();
  // Lives until the process ends; the atexit hook gives the terminal back.
  realTerminal = t.release();
  return realTerminal;
}

void leaveFullScreen(const ScreenImage& finalImage) {
  if (realTerminal != nullptr) {
    realTerminal->leaveFullScreen(finalImage);
    return;
  }
  const std::string text = plainRows(finalImage, localeIsUtf8());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
