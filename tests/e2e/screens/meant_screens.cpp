// The screens that the program means to draw for a walk of keys: the real
// start-up and menu loop in the current folder, on the headless terminal and
// virtual time. The keys are X key names as xdotool takes them, so that a
// test sends the same list to a real terminal; "shot" marks where a screen is
// to be printed: the screen on show when the program next waits for a key.
//
//   meant_screens KEY|shot ...
//
// Prints each screen as 25 rows of 80 cells, "cc:aa" in hex (the CP437 code
// and the attribute) separated by spaces, after a line "screen N cursor ROW
// COL" (-1 -1 where the cursor is hidden).
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_terminal.h"
#include "platform/terminal/key_code.h"
#include "program_state.h"
#include "runtime/screen.h"
#include "shell/process_exit.h"
#include "shell/program.h"
#include "virtual_clock.h"

namespace {

struct ProgramEnded {};

[[noreturn]] void throwOnExit(int /*code*/) { throw ProgramEnded{}; }

bool keyOf(const std::string& name, KeyCode& k) {
  static const std::map<std::string, KeyCode> named = {
      {"Return", key::Enter}, {"Escape", key::Esc}, {"Tab", key::Tab},   {"BackSpace", key::Backspace},
      {"F1", key::F1},        {"Up", key::Up},      {"Down", key::Down}, {"Left", key::Left},
      {"Right", key::Right},  {"Home", key::Home},  {"End", key::End},   {"Prior", key::PgUp},
      {"Next", key::PgDn},    {"space", ' '},
  };
  if (auto it = named.find(name); it != named.end()) {
    k = it->second;
    return true;
  }
  if (name.size() == 1 && name[0] > ' ' && name[0] < 0x7F) {
    k = static_cast<KeyCode>(static_cast<unsigned char>(name[0]));
    return true;
  }
  return false;
}

void print(int n, const ScreenImage& image) {
  std::printf("screen %d cursor %d %d\n", n, image.cursorVisible ? image.cursorRow : -1,
              image.cursorVisible ? image.cursorCol : -1);
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      const Cell& cell = image.at(r, c);
      std::printf("%s%02x:%02x", c == 0 ? "" : " ", cell.ch, cell.attr);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  FakeTerminal terminal;
  VirtualClock clock;
  std::vector<std::size_t> shotAt;  // how many keys were read when each screen is taken
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "shot") == 0) {
      shotAt.push_back(terminal.keys.size());
      continue;
    }
    KeyCode k = 0;
    if (!keyOf(argv[i], k)) {
      std::fprintf(stderr, "meant_screens: no key named %s\n", argv[i]);
      return 2;
    }
    terminal.keys.push_back(k);
  }
  terminal.keepShots = true;
  setTerminal(&terminal);
  setClock(&clock);
  setProcessExit(throwOnExit);
  resetProgramState();
  try {
    startProgram();
    runMenuLoop();
  } catch (const KeysExhausted&) {
  } catch (const ProgramEnded&) {}
  // shots[k] is what was on screen when key k was read; after the last key
  // the screen is what was shown last.
  int n = 0;
  for (std::size_t at : shotAt) {
    if (at < terminal.shots.size()) {
      print(n++, terminal.shots[at].image);
    } else if (at == terminal.shots.size()) {
      print(n++, terminal.shown);
    } else {
      std::fprintf(stderr, "meant_screens: the program ended after %zu of the keys\n", terminal.shots.size());
      return 1;
    }
  }
  return 0;
}
