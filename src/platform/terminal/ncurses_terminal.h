#pragma once
#include <cstdio>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>

#include "platform/terminal/cell_writer.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_restore.h"

// The real terminal. ncurses (newterm) is used for terminfo only: the entry's
// capabilities and key strings, and the terminal's set-up and modes. Our
// KeyDecoder turns the bytes read into keys, and drawing goes through our
// CellWriter, one write() per present(), so ncurses never reads or draws.
// Raw mode: Ctrl-C, Ctrl-S and Ctrl-Z are ordinary keys.

struct TerminalOptions {
  int inFd = 0;
  int outFd = 1;
  const char* termName = nullptr;  // nullptr: $TERM
  std::optional<bool> utf8;        // nullopt: UTF-8 when the locale's codeset is
  std::optional<int> escDelayMs;   // nullopt: $ESCDELAY (milliseconds), else 25
  std::optional<bool> noColour;    // nullopt: whether $NO_COLOR is set and not empty
};

struct screen;  // ncurses' SCREEN

class NcursesTerminal final : public Terminal {
 public:
  // Takes the terminal on the two descriptors over (alternate screen, raw
  // mode, keypad transmit mode). Bytes are decoded to keys by our KeyDecoder
  // with the entry's key strings; an Esc, or a sequence cut short, that no
  // byte follows within the Esc delay is taken as it stands. nullptr, with the reason in error, when
  // they are not a terminal or its type is unknown.
  static std::unique_ptr<NcursesTerminal> open(const TerminalOptions& options, std::string* error);
  // Gives the terminal back (restoreTerminal) and frees ncurses' screen.
  ~NcursesTerminal() override;
  NcursesTerminal(const NcursesTerminal&) = delete;
  NcursesTerminal& operator=(const NcursesTerminal&) = delete;

  // Draws the 80x25 screen. On a terminal of 24 rows screen rows 1 to 24 go
  // on its rows 0 to 23, and the indicators of row 0 (columns 50 to 63) on
  // its bottom row at columns 66 to 79, a place no screen of the program
  // uses; on a larger terminal the screen is centred. While the terminal is
  // smaller than 80x24 it shows only a message asking to enlarge it, naming
  // both sizes (and keys typed meanwhile are dropped); once enlarged
  // everything is drawn again.
  void present(const ScreenImage& image) override;
  // Waits with poll() on the terminal and the signal wake (signal_wake.h); a
  // resize is redrawn while waiting.
  // Escape sequences that no key sends are dropped whole. When the terminal
  // hangs up, the real terminal ends the program as SIGHUP does; one opened
  // by open() gives no keys from then on.
  std::optional<KeyCode> readKey(int timeoutMs) override;
  bool keyWaiting() override;
  // The terminal's input while it has not hung up, and the end of an Esc
  // delay that has begun.
  WaitWake keyWake() override;
  void bell() override;
  // Known on the Linux console only (KDGKBLED).
  LockState lockState() override;

  // Leaves full-screen mode and writes the rows of image, from row 0 to its
  // last row that is not blank, as plain lines on the normal screen, so they
  // stay readable after the program ends.
  void leaveFullScreen(const ScreenImage& image);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool tooSmall() const { return tooSmall_; }
  // The process ends on hang-up (the real terminal).
  void setExitOnHangUp(bool on) { exitOnHangUp_ = on; }

 private:
  NcursesTerminal() = default;
  // Feeds what the terminal has sent so far to the decoder, without waiting,
  // and takes an Esc delay that has run out.
  void readAvailable();
  std::optional<KeyCode> takeKey();
  void serviceRedraw(bool force);
  // The image as the terminal shows it: on 24 rows, moved up one row with the
  // indicators on the bottom row.
  const ScreenImage& layout(const ScreenImage& image);
  void querySize();
  void writeAll(const std::string& bytes);
  std::string leaveBytes() const;
  // The terminal row on which a screen row is shown (centred, on 24 rows one up).
  int terminalRowOf(int screenRow) const;

  int inFd_ = -1;
  int outFd_ = -1;
  screen* screen_ = nullptr;
  std::FILE* inFile_ = nullptr;
  std::FILE* outFile_ = nullptr;
  std::unique_ptr<CellWriter> writer_;
  int rows_ = kScreenRows;
  int cols_ = kScreenCols;
  bool tooSmall_ = false;
  bool hasImage_ = false;
  bool inputGone_ = false;
  bool exitOnHangUp_ = false;
  bool consoleLocks_ = false;
  int escDelayMs_ = 25;
  std::int64_t lastByteMs_ = 0;
  std::unique_ptr<KeyDecoder> decoder_;
  int imageRows_ = kScreenRows;  // 24 or 25: the rows of the screen shown
  ScreenImage last_{};
  ScreenImage laidOut_{};
  std::string out_;
};

// The program's terminal: stdin and stdout, which must both be a terminal.
// Sets the locale from the environment, takes the terminal over, and installs
// the restore handlers (atexit, SIGTERM, SIGHUP and the rest of
// terminal_restore.h). nullptr, with a message on stderr, when stdin or stdout
// is not a terminal or $TERM is unknown. The terminal lives until the process
// ends. Calling it again returns the same terminal.
Terminal* openRealTerminal();

// For the fatal error handler: leaves full-screen mode on the terminal that
// openRealTerminal opened and writes finalImage's rows as plain lines (see
// NcursesTerminal::leaveFullScreen), the cursor after the last of them. Pass
// screenImage() after drawing the lines. Without a real terminal, it writes
// those rows to stdout.
void leaveFullScreen(const ScreenImage& finalImage);
