#include "platform/terminal/term_caps.h"

#include <curses.h>
#include <term.h>

namespace {

std::string str(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return stripPadding(s);
}

// smkx without DECKPAM (ESC =): the cursor keys go to the strings the entry
// lists, while the numeric keypad stays numeric, so that its keys type digits
// with Num Lock on and act as cursor keys with it off, as on a PC. In
// application mode terminals that honour it (PuTTY, a VT100) send ESC O p to
// ESC O y for the keypad's digits whatever Num Lock says, and the entry names
// some of them as the keypad's corners: keypad 3 would arrive as PgDn.
std::string withoutApplicationKeypad(std::string smkx) {
  for (std::size_t at = smkx.find("\033="); at != std::string::npos; at = smkx.find("\033=", at)) smkx.erase(at, 2);
  return smkx;
}

}  // namespace

std::string stripPadding(const char* cap) {
  std::string out;
  if (cap == nullptr) return out;
  for (const char* p = cap; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* q = p + 2;
      while (*q != '\0' && *q != '>') ++q;
      if (*q == '>') {
        p = q;
        continue;
      }
    }
    out.push_back(*p);
  }
  return out;
}

std::string formatCap(const std::string& cap, int p1, int p2) {
  if (cap.empty()) return {};
  return stripPadding(tiparm(cap.c_str(), p1, p2));
}

TermCaps TermCaps::fromCurrentTerminal() {
  TermCaps c;
  c.cup = str("cup");
  c.hpa = str("hpa");
  c.cuf = str("cuf");
  c.cuf1 = str("cuf1");
  c.cub = str("cub");
  c.cub1 = str("cub1");
  c.cr = str("cr");
  c.sgr0 = str("sgr0");
  c.setaf = str("setaf");
  c.setab = str("setab");
  c.setf = str("setf");
  c.setb = str("setb");
  c.bold = str("bold");
  c.rev = str("rev");
  c.smso = str("smso");
  c.rmso = str("rmso");
  c.civis = str("civis");
  c.cnorm = str("cnorm");
  c.clear = str("clear");
  c.ech = str("ech");
  c.rmam = str("rmam");
  c.smam = str("smam");
  c.bel = str("bel");
  c.smcup = str("smcup");
  c.rmcup = str("rmcup");
  c.smkx = withoutApplicationKeypad(str("smkx"));
  c.rmkx = str("rmkx");
  c.acsc = str("acsc");
  c.smacs = str("smacs");
  c.rmacs = str("rmacs");
  c.enacs = str("enacs");
  const int colors = tigetnum("colors");
  c.colors = colors > 0 ? colors : 0;
  c.bce = tigetflag("bce") > 0;
  return c;
}
