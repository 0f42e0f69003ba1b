#pragma once
#include <cstdint>

// A keystroke: ordinary keys give their character code, extended keys give
// 0x8000 or'd with the PC keyboard's scan code.
using KeyCode = std::uint16_t;

namespace key {
inline constexpr KeyCode None = 0;
inline constexpr KeyCode Bell = 7;
inline constexpr KeyCode Backspace = 8;
inline constexpr KeyCode Tab = 9;
inline constexpr KeyCode Enter = 13;
inline constexpr KeyCode CtrlW = 23;
inline constexpr KeyCode Esc = 27;
inline constexpr KeyCode Extended = 0x8000;
inline constexpr KeyCode F1 = 0x803B;
inline constexpr KeyCode Home = 0x8047;
inline constexpr KeyCode Up = 0x8048;
inline constexpr KeyCode PgUp = 0x8049;
inline constexpr KeyCode Left = 0x804B;
inline constexpr KeyCode Right = 0x804D;
inline constexpr KeyCode End = 0x804F;
inline constexpr KeyCode Down = 0x8050;
inline constexpr KeyCode PgDn = 0x8051;
inline constexpr KeyCode Ins = 0x8052;
inline constexpr KeyCode Del = 0x8053;
inline constexpr KeyCode CtrlEnd = 0x8075;

constexpr bool isExtended(KeyCode k) { return (k & Extended) != 0; }
}  // namespace key
