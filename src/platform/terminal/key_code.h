#pragma once
#include <array>
#include <cstdint>
#include <optional>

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
// A character typed that code page 437 has no form for: nothing to type.
inline constexpr KeyCode NoCharacter = 0x0100;
// Keys that type a few characters at once (platform/terminal/text_key.h).
inline constexpr KeyCode FirstText = 0x0101;
inline constexpr KeyCode LastText = 0x7FFF;
inline constexpr KeyCode Extended = 0x8000;
inline constexpr KeyCode ShiftTab = 0x800F;
inline constexpr KeyCode AltX = 0x802D;
inline constexpr KeyCode F1 = 0x803B;
inline constexpr KeyCode F2 = 0x803C;
inline constexpr KeyCode F5 = 0x803F;
inline constexpr KeyCode F10 = 0x8044;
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
inline constexpr KeyCode F11 = 0x8085;
inline constexpr KeyCode F12 = 0x8086;

constexpr bool isExtended(KeyCode k) { return (k & Extended) != 0; }
}  // namespace key

// The keys a terminal can send with modifiers, and what the PC's BIOS
// (INT 16h, enhanced keyboard) reports for each: one row per key, one column
// per modifier. 0 where the PC has no code for that combination. Ordinary
// characters are shown as the character (Ctrl with a letter is its control
// code); extended keys as 0x8000 | scan code.
// clang-format off
enum class PcKey : std::uint8_t {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, Tab,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  D1, D2, D3, D4, D5, D6, D7, D8, D9, D0, Minus, Equals,
};
// clang-format on

struct PcKeyCodes {
  PcKey key;
  KeyCode plain, shift, ctrl, alt;
};

// clang-format off
inline constexpr std::array<PcKeyCodes, 61> kPcKeyTable{{
    //  key             plain   shift   ctrl    alt
    {PcKey::F1,         0x803B, 0x8054, 0x805E, 0x8068},
    {PcKey::F2,         0x803C, 0x8055, 0x805F, 0x8069},
    {PcKey::F3,         0x803D, 0x8056, 0x8060, 0x806A},
    {PcKey::F4,         0x803E, 0x8057, 0x8061, 0x806B},
    {PcKey::F5,         0x803F, 0x8058, 0x8062, 0x806C},
    {PcKey::F6,         0x8040, 0x8059, 0x8063, 0x806D},
    {PcKey::F7,         0x8041, 0x805A, 0x8064, 0x806E},
    {PcKey::F8,         0x8042, 0x805B, 0x8065, 0x806F},
    {PcKey::F9,         0x8043, 0x805C, 0x8066, 0x8070},
    {PcKey::F10,        0x8044, 0x805D, 0x8067, 0x8071},
    {PcKey::F11,        0x8085, 0x8087, 0x8089, 0x808B},
    {PcKey::F12,        0x8086, 0x8088, 0x808A, 0x808C},
    // Shift with a cursor or editing key is the key itself on the PC.
    {PcKey::Up,         0x8048, 0x8048, 0x808D, 0x8098},
    {PcKey::Down,       0x8050, 0x8050, 0x8091, 0x80A0},
    {PcKey::Left,       0x804B, 0x804B, 0x8073, 0x809B},
    {PcKey::Right,      0x804D, 0x804D, 0x8074, 0x809D},
    {PcKey::Home,       0x8047, 0x8047, 0x8077, 0x8097},
    {PcKey::End,        0x804F, 0x804F, 0x8075, 0x809F},
    {PcKey::PgUp,       0x8049, 0x8049, 0x8084, 0x8099},
    {PcKey::PgDn,       0x8051, 0x8051, 0x8076, 0x80A1},
    {PcKey::Ins,        0x8052, 0x8052, 0x8092, 0x80A2},
    {PcKey::Del,        0x8053, 0x8053, 0x8093, 0x80A3},
    {PcKey::Tab,        9,      0x800F, 0x8094, 0x80A5},
    {PcKey::A, 'a', 'A', 1,  0x801E}, {PcKey::B, 'b', 'B', 2,  0x8030}, {PcKey::C, 'c', 'C', 3,  0x802E},
    {PcKey::D, 'd', 'D', 4,  0x8020}, {PcKey::E, 'e', 'E', 5,  0x8012}, {PcKey::F, 'f', 'F', 6,  0x8021},
    {PcKey::G, 'g', 'G', 7,  0x8022}, {PcKey::H, 'h', 'H', 8,  0x8023}, {PcKey::I, 'i', 'I', 9,  0x8017},
    {PcKey::J, 'j', 'J', 10, 0x8024}, {PcKey::K, 'k', 'K', 11, 0x8025}, {PcKey::L, 'l', 'L', 12, 0x8026},
    {PcKey::M, 'm', 'M', 13, 0x8032}, {PcKey::N, 'n', 'N', 14, 0x8031}, {PcKey::O, 'o', 'O', 15, 0x8018},
    {PcKey::P, 'p', 'P', 16, 0x8019}, {PcKey::Q, 'q', 'Q', 17, 0x8010}, {PcKey::R, 'r', 'R', 18, 0x8013},
    {PcKey::S, 's', 'S', 19, 0x801F}, {PcKey::T, 't', 'T', 20, 0x8014}, {PcKey::U, 'u', 'U', 21, 0x8016},
    {PcKey::V, 'v', 'V', 22, 0x802F}, {PcKey::W, 'w', 'W', 23, 0x8011}, {PcKey::X, 'x', 'X', 24, 0x802D},
    {PcKey::Y, 'y', 'Y', 25, 0x8015}, {PcKey::Z, 'z', 'Z', 26, 0x802C},
    {PcKey::D1, '1', '!', 0, 0x8078}, {PcKey::D2, '2', '@', 0, 0x8079}, {PcKey::D3, '3', '#', 0, 0x807A},
    {PcKey::D4, '4', '$', 0, 0x807B}, {PcKey::D5, '5', '%', 0, 0x807C}, {PcKey::D6, '6', '^', 0, 0x807D},
    {PcKey::D7, '7', '&', 0, 0x807E}, {PcKey::D8, '8', '*', 0, 0x807F}, {PcKey::D9, '9', '(', 0, 0x8080},
    {PcKey::D0, '0', ')', 0, 0x8081}, {PcKey::Minus, '-', '_', 0, 0x8082}, {PcKey::Equals, '=', '+', 0, 0x8083},
}};
// clang-format on

// Modifier bits as terminals report them (their parameter minus one); Meta
// counts as Alt.
namespace mod {
inline constexpr unsigned Shift = 1;
inline constexpr unsigned Alt = 2;
inline constexpr unsigned Ctrl = 4;
inline constexpr unsigned Meta = 8;
}  // namespace mod

// The PC code of a key with modifiers. Where several are held, Alt wins over
// Ctrl and Ctrl over Shift, as the BIOS decides. Nothing where the PC has no
// code for the combination.
constexpr std::optional<KeyCode> pcKeyCode(PcKey k, unsigned mods) {
  const PcKeyCodes& row = kPcKeyTable[static_cast<std::size_t>(k)];
  KeyCode code = row.plain;
  if ((mods & (mod::Alt | mod::Meta)) != 0) {
    code = row.alt;
  } else if ((mods & mod::Ctrl) != 0) {
    code = row.ctrl;
  } else if ((mods & mod::Shift) != 0) {
    code = row.shift;
  }
  if (code == 0) return std::nullopt;
  return code;
}
