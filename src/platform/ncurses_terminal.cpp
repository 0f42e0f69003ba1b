#include "platform/ncurses_terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <iostream>

#include "platform/cp437.h"
#include "platform/key_decoder.h"

namespace {

constexpr int kEscDelayMs = 25;
constexpr const char* kEnlargeMessage = "Please enlarge the terminal to 80x25";

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool localeIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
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
  set_escdelay(kEscDelayMs);
  // Keys are read from a pad: reading from it never makes ncurses draw.
  t->input_ = newpad(1, 1);
  keypad(t->input_, TRUE);
  nodelay(t->input_, TRUE);
  for (const ExtraKeySequence& s : extraKeySequences()) {
    define_key(s.bytes, 0);
    define_key(s.bytes, s.cursesKey);
  }
  // Ctrl-End as this terminal's own entry spells it, where it does.
  const std::string ctrlEnd = stripPadding(tigetstr("kEND5") == reinterpret_cast<char*>(-1) ? nullptr : tigetstr("kEND5"));
  if (!ctrlEnd.empty()) {
    define_key(ctrlEnd.c_str(), 0);
    define_key(ctrlEnd.c_str(), kCursesCtrlEnd);
  }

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
  t->writer_ = std::make_unique<CellWriter>(caps, utf8);
  const std::string mouse = stripPadding(tigetstr("kmous") == reinterpret_cast<char*>(-1) ? nullptr : tigetstr("kmous"));
  t->sgrMouse_ = !mouse.empty() && mouse.back() == '<';
  t->querySize();
  int leds = 0;
  t->consoleLocks_ = ioctl(options.inFd, KDGKBLED, &leds) == 0;

  // newterm has entered the alternate screen and keypad mode; automatic
  // margins go off so that the last column never wraps or scrolls.
  t->writeAll(caps.rmam);
  armTerminalRestore(options.outFd, saved, raw, t->leaveBytes(), caps.smcup + caps.smkx + caps.rmam);
  installResizeHandler();
  return t;
}

NcursesTerminal::~NcursesTerminal() {
  restoreTerminal();
  if (input_ != nullptr) delwin(input_);
  if (screen_ != nullptr) delscreen(screen_);
  if (outFile_ != nullptr) std::fclose(outFile_);
  if (inFile_ != nullptr) std::fclose(inFile_);
}

std::string NcursesTerminal::leaveBytes() const {
  const TermCaps& c = writer_->caps();
  std::string s = c.sgr0 + c.cnorm + c.smam + c.rmkx;
  if (!c.rmcup.empty()) {
    s += c.rmcup;
  } else {
    // No alternate screen: the prompt comes below what the program showed.
    s += formatCap(c.cup, std::min(rows_, kScreenRows) - 1, 0) + "\r\n";
  }
  return s;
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
  tooSmall_ = rows_ < kScreenRows || cols_ < kScreenCols;
  writer_->setSize(rows_, cols_);
}

void NcursesTerminal::writeAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(outFd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone; nothing more to show
    done += static_cast<std::size_t>(n);
  }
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
    out_ = c.sgr0 + c.civis + c.clear + std::string(kEnlargeMessage).substr(0, static_cast<std::size_t>(cols_));
  } else if (hasImage_) {
    writer_->render(last_, out_);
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
  writer_->render(image, out_);
  writeAll(out_);
}

int NcursesTerminal::readInput(wint_t& wc) {
  // Bytes one at a time, with UTF-8 put together here: wget_wch swallows up to
  // 16 bytes behind one that starts no character of the locale (a Latin-1
  // byte, anything above 127 in the C locale), keys typed after it included.
  const int ch = wgetch(input_);
  if (ch == ERR) return ERR;
  wc = static_cast<wint_t>(ch);
  if (ch >= KEY_MIN) return KEY_CODE_YES;
  // Not UTF-8: a byte above 127 stands for its Latin-1 character.
  if (!writer_->utf8() || ch < 0x80) return OK;
  const int more = ch >= 0xF5 ? -1 : ch >= 0xF0 ? 3 : ch >= 0xE0 ? 2 : ch >= 0xC2 ? 1 : -1;
  wc = 0xFFFD;  // a byte that starts no character is dropped, alone
  if (more < 0) return OK;
  std::uint32_t cp = static_cast<std::uint32_t>(ch) & (0x3Fu >> more);
  for (int i = 0; i < more; ++i) {
    int next = wgetch(input_);
    if (next == ERR) {
      pollfd p{inFd_, POLLIN, 0};
      if (poll(&p, 1, kEscDelayMs) > 0) next = wgetch(input_);
    }
    if (next == ERR) return OK;
    if (next < 0x80 || next > 0xBF) {
      ungetch(next);  // the next key, after a character cut short
      return OK;
    }
    cp = (cp << 6) | (static_cast<std::uint32_t>(next) & 0x3F);
  }
  wc = static_cast<wint_t>(cp);
  return OK;
}

std::optional<KeyCode> NcursesTerminal::afterEscape() {
  wint_t wc = 0;
  const int r = readInput(wc);
  if (r == ERR) return key::Esc;  // nothing came with it: the Esc key itself
  if (r == OK && wc == 27) {
    ungetch(27);  // Esc pressed twice; the second may start a sequence
    return key::Esc;
  }
  // Esc with a key right behind it (typed ahead, pasted, or in one packet
  // over ssh): ncurses has already decoded that key, or it is a control key
  // such as Enter. Both keys count, in order.
  if (r == KEY_CODE_YES || wc < 0x20 || wc == 0x7F) {
    ungetch(static_cast<int>(wc));
    return key::Esc;
  }
  // An escape sequence that no key of ours sends, or Alt with a key: drop it
  // whole, so that it does not arrive as Esc and letters. A key that cuts
  // such a sequence short is kept.
  auto keepKey = [](int got, wint_t c) {
    if (got == KEY_CODE_YES || (got == OK && (c < 0x20 || c == 0x7F))) {
      ungetch(static_cast<int>(c));
      return true;
    }
    return got != OK;
  };
  if (wc == '[') {
    // CSI: parameter and intermediate bytes up to one final byte. The Linux
    // console's F1 to F5 are ESC [ [ and one letter.
    for (int i = 0; i < 32; ++i) {
      const int got = readInput(wc);
      if (keepKey(got, wc)) break;
      if (i == 0 && wc == '[') continue;
      if (wc < 0x20 || wc > 0x3F) break;
    }
  } else if (wc == 'O') {
    const int got = readInput(wc);  // SS3 and one final byte
    keepKey(got, wc);
  }
  return std::nullopt;
}

void NcursesTerminal::dropMouseReport() {
  // We never ask for mouse reports; should one come, it is dropped whole:
  // SGR reports end in a final byte, X10 ones are three raw bytes.
  wint_t wc = 0;
  if (sgrMouse_) {
    for (int i = 0; i < 32; ++i) {
      if (readInput(wc) != OK || wc < 0x30 || wc > 0x3F) break;
    }
  } else {
    for (int i = 0; i < 3; ++i) wgetch(input_);
  }
}

std::optional<KeyCode> NcursesTerminal::nextBufferedKey() {
  set_term(screen_);
  for (;;) {
    wint_t wc = 0;
    const int r = readInput(wc);
    if (r == ERR) return std::nullopt;
    if (r == KEY_CODE_YES && wc == KEY_RESIZE) {
      serviceRedraw(true);
      continue;
    }
    if (r == KEY_CODE_YES && wc == KEY_MOUSE) {
      dropMouseReport();
      continue;
    }
    std::optional<KeyCode> k;
    if (r == OK && wc == 27) {
      k = afterEscape();
    } else {
      k = decodeCursesKey(r == KEY_CODE_YES, static_cast<std::uint32_t>(wc));
    }
    if (k && !tooSmall_) return k;
  }
}

std::optional<KeyCode> NcursesTerminal::readKey(int timeoutMs) {
  if (pending_) {
    const KeyCode k = *pending_;
    pending_.reset();
    return k;
  }
  const std::int64_t deadline = nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    serviceRedraw(false);
    if (auto k = nextBufferedKey()) return k;
    int wait = -1;
    if (timeoutMs >= 0) {
      wait = static_cast<int>(std::max<std::int64_t>(0, deadline - nowMs()));
      if (wait == 0) return std::nullopt;
    }
    if (inputGone_) {
      // Nothing will come; wait out the time instead of spinning.
      if (wait < 0) return std::nullopt;
      poll(nullptr, 0, wait);
      return std::nullopt;
    }
    pollfd p{inFd_, POLLIN, 0};
    const int n = poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;  // a resize, most likely
    if (n <= 0) {
      if (n < 0 || timeoutMs >= 0) return std::nullopt;
      continue;
    }
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      if (auto k = nextBufferedKey()) return k;
      inputGone_ = true;
      if (exitOnHangUp_) raise(SIGHUP);
    }
  }
}

bool NcursesTerminal::keyWaiting() {
  if (pending_) return true;
  serviceRedraw(false);
  if (!inputGone_) pending_ = nextBufferedKey();
  return pending_.has_value();
}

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

void NcursesTerminal::leaveFullScreen(const ScreenImage& image) {
  const bool alternate = !writer_->caps().rmcup.empty();
  if (!alternate && !tooSmall_) {
    // The lines are on the screen already: draw them and put the prompt below.
    present(image);
    int last = kScreenRows - 1;
    while (last > 0 && blankRow(image, last)) --last;
    updateLeaveBytes(writer_->caps().sgr0 + writer_->caps().cnorm + writer_->caps().smam + writer_->caps().rmkx +
                     formatCap(writer_->caps().cup, last, 0) + "\r\n");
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

// ncurses keeps a small per-newterm record that delscreen does not free, and
// Debian's build has no leak-checking mode to free it; LeakSanitizer is told
// so here rather than in every program that opens a terminal.
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }
