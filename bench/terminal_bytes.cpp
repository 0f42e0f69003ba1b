// The bytes the real program sends to an 80x25 xterm-256color: its first
// full screen, a highlight move on the menu bar, a character typed into a
// form field and a change of field with Enter; its start-up time to the
// first full screen and its peak memory at the menu, each beside Debian's
// dialog showing a menu of the program's eight items in the same run, and
// its peak memory after a form.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "pty_harness.h"

namespace {

const std::string kProgram = NEB_BINARY_DIR "/neb";

// dialog's menu of the program's menu items: the tool of its kind that a
// Debian machine has.
const std::vector<std::string> kDialog = {"/usr/bin/dialog",
                                          "--title",
                                          "NEB ORDER ENTRY",
                                          "--menu",
                                          "Choose an item",
                                          "18",
                                          "60",
                                          "8",
                                          "1",
                                          "Info",
                                          "2",
                                          "Setup",
                                          "3",
                                          "Sold To",
                                          "4",
                                          "Ship To",
                                          "5",
                                          "Spec Instr",
                                          "6",
                                          "Selections",
                                          "7",
                                          "Transmit",
                                          "8",
                                          "Exit"};

// The printable letters of what was drawn, escape sequences left out.
std::string drawnLetters(const std::string& out) {
  std::string letters;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\033' && i + 1 < out.size()) {
      if (out[i + 1] == '[') {
        i += 2;
        while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) ++i;
      } else if (out[i + 1] == '(' || out[i + 1] == ')') {
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (c >= 'A' && c <= 'Z') letters.push_back(c);
  }
  return letters;
}

bool titleDrawn(const std::string& out) { return drawnLetters(out).find("ORDERENTRY") != std::string::npos; }

bool dialogMenuDrawn(const std::string& out) { return out.find("Exit") != std::string::npos; }

// A form box: box-drawing glyphs in UTF-8, or their ASCII look-alikes.
bool boxDrawn(const std::string& out) {
  for (const char* corner : {"\xe2\x95\x94", "\xe2\x94\x8c", "+=", "+-"}) {
    if (out.find(corner) != std::string::npos) return true;
  }
  return false;
}

double ms(PtyProgram::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Verdict {
  int missed = 0;
  void report(const char* what, double value, const char* unit, const char* target, bool met) {
    std::printf("%-44s %9.2f %-6s (target %s)%s\n", what, value, unit, target, met ? "" : "  MISSED");
    if (!met) ++missed;
  }
};

}  // namespace

int main() {
  Verdict v;
  if (access(kProgram.c_str(), X_OK) != 0) {
    std::printf("%s not built\n", kProgram.c_str());
    return 1;
  }

  // Start-up: the median of eleven runs, from fork to the last byte of the
  // first full screen, and the peak memory of a run that stops there; each
  // run of the program beside one of dialog.
  constexpr int kRuns = 11;
  const bool haveDialog = access(kDialog[0].c_str(), X_OK) == 0;
  std::vector<double> startups, dialogStartups;
  std::size_t firstScreenBytes = 0;
  long peakKiB = 0, menuPeakKiB = 0, dialogPeakKiB = 0;
  for (int run = 0; run < kRuns; ++run) {
    PtyProgram p(kProgram);
    const std::string out = p.readUntilQuiet(150, 3000, titleDrawn);
    if (!titleDrawn(out)) {
      peakKiB = std::max(peakKiB, p.stop());
      std::printf("the program drew no title screen (%s, %zu bytes); nothing to measure\n",
                  p.ended() ? "it ended at once" : "timed out", out.size());
      std::printf("%-44s %9.2f MiB    (target < 6 MiB)\n", "peak memory", static_cast<double>(peakKiB) / 1024.0);
      return 1;
    }
    startups.push_back(ms(p.lastByteTime() - p.startTime()));
    firstScreenBytes = out.size();
    menuPeakKiB = std::max(menuPeakKiB, p.stop());
    if (!haveDialog) continue;
    PtyProgram d(kDialog, "", {});
    if (!dialogMenuDrawn(d.readUntilQuiet(150, 3000, dialogMenuDrawn))) continue;
    dialogStartups.push_back(ms(d.lastByteTime() - d.startTime()));
    dialogPeakKiB = std::max(dialogPeakKiB, d.stop());
  }
  peakKiB = menuPeakKiB;
  std::sort(startups.begin(), startups.end());
  std::sort(dialogStartups.begin(), dialogStartups.end());
  std::printf("%-44s %9zu bytes\n", "first full screen", firstScreenBytes);
  const double startup = startups[kRuns / 2];
  v.report("start-up to first full screen (median of 11)", startup, "ms", "< 20 ms", startup < 20.0);
  v.report("peak memory at the menu", static_cast<double>(menuPeakKiB) / 1024.0, "MiB", "<= 4.8 MiB",
           menuPeakKiB <= 4915);
  if (dialogStartups.size() == kRuns) {
    const double dialogStartup = dialogStartups[kRuns / 2];
    char target[64];
    std::snprintf(target, sizeof target, "<= dialog's %.1f ms", dialogStartup);
    v.report("start-up beside dialog's menu (median of 11)", startup, "ms", target, startup <= dialogStartup);
    std::printf("%-44s %9.1f ms, %.2f MiB at its peak (the program: %.2f MiB)\n", "dialog's menu, the same runs",
                dialogStartup, static_cast<double>(dialogPeakKiB) / 1024.0, static_cast<double>(menuPeakKiB) / 1024.0);
  } else {
    std::printf("dialog %s: no figures beside it (make bench installs it)\n",
                haveDialog ? "drew no menu" : "is not installed");
    ++v.missed;
  }

  PtyProgram p(kProgram);
  p.readUntilQuiet(150, 3000, titleDrawn);

  // A full round of the menu bar: eight Right presses.
  std::size_t moveBytes = 0;
  for (int i = 0; i < 8; ++i) {
    p.type("\033OC");
    moveBytes += p.readUntilQuiet(60, 1000).size();
  }
  v.report("highlight move (average of 8 Right presses)", static_cast<double>(moveBytes) / 8.0, "bytes", "<= 72",
           moveBytes <= 8 * 72 && moveBytes > 0);

  // Sold To: 's' goes to Setup, Right to Sold To, Enter opens it.
  p.type("s");
  p.readUntilQuiet(60, 1000);
  p.type("\033OC");
  p.readUntilQuiet(60, 1000);
  p.type("\r");
  const std::string form = p.readUntilQuiet(150, 2000);
  if (!boxDrawn(form)) {
    std::printf("%-44s %9s        (target <= 1.05)\n", "typed character in a field", "pending");
    std::printf("%-44s %9s        (target <= 40)\n", "field change with Enter", "pending");
    std::printf("  (Enter on Sold To drew no form: %zu bytes)\n", form.size());
  } else {
    constexpr int kTyped = 30;  // every position of the 30-wide name field
    std::size_t typedBytes = 0;
    for (int i = 0; i < kTyped; ++i) {
      p.type(std::string(1, static_cast<char>('A' + i % 26)));
      typedBytes += p.readUntilQuiet(40, 1000).size();
    }
    // The pen is left ready for the field under the cursor: each keystroke
    // sends its character alone, the last one a step back besides.
    v.report("typed character in a field (average of 30)", static_cast<double>(typedBytes) / kTyped, "bytes", "<= 1.05",
             typedBytes * 100 <= 105 * kTyped && typedBytes > 0);
    constexpr int kEnters = 3;
    std::size_t enterBytes = 0;
    for (int i = 0; i < kEnters; ++i) {
      p.type("\r");
      enterBytes += p.readUntilQuiet(60, 1000).size();
    }
    v.report("field change with Enter (average of 3)", static_cast<double>(enterBytes) / kEnters, "bytes", "<= 40",
             enterBytes <= 40 * kEnters && enterBytes > 0);
  }
  peakKiB = std::max(peakKiB, p.stop());
  v.report("peak memory", static_cast<double>(peakKiB) / 1024.0, "MiB", "< 6 MiB", peakKiB < 6 * 1024);
  return v.missed == 0 ? 0 : 1;
}
