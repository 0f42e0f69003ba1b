#pragma once
#include <string>

// The terminfo strings and flags that the cell writer draws with, taken from
// the current terminal (after newterm or setupterm). An absent capability is
// an empty string; padding ("$<5>") is removed, since we write the bytes
// ourselves and no terminal we drive needs it.
struct TermCaps {
  std::string cup, hpa, cuf, cuf1, cub, cub1, cr;
  std::string sgr0, setaf, setab, setf, setb, bold, rev, smso, rmso;
  std::string civis, cnorm, clear, ech, rmam, smam, bel;
  std::string smcup, rmcup, smkx, rmkx;
  std::string acsc, smacs, rmacs, enacs;  // the line-drawing set
  int colors = 0;
  bool bce = false;  // erasing fills with the current background colour

  static TermCaps fromCurrentTerminal();
};

// A capability string with its parameters filled in (tiparm), padding removed.
std::string formatCap(const std::string& cap, int p1, int p2 = 0);
std::string stripPadding(const char* cap);
