// Raw terminal bytes into the byte-to-key decoder, as the terminal backend
// feeds it. The first byte picks the terminal type whose terminfo key strings
// the decoder gets and whether the locale is UTF-8; the rest are the bytes.
// Whatever they are: nothing is read past their end, every key is a character,
// a PC key code, a typed text of printable characters or the key of a character
// that has no form, and once the Esc delay has passed (flush) a key typed
// next arrives as itself.
#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/terminal/key_decoder.h"
#include "platform/terminal/text_key.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "term_bytes invariant broken: %s\n", what);
    std::abort();
  }
}

const char* const kTerms[] = {"xterm-256color", "linux", "rxvt",  "rxvt-unicode",
                              "screen",         "tmux",  "putty", "vte-256color"};
constexpr std::size_t kTermCount = sizeof kTerms / sizeof kTerms[0];

const std::vector<KeySequence>& sequencesFor(std::size_t term) {
  static std::vector<std::vector<KeySequence>> all = [] {
    std::vector<std::vector<KeySequence>> v;
    for (const char* name : kTerms) {
      int err = 0;
      if (setupterm(name, 2, &err) != OK) {
        v.emplace_back();
        continue;
      }
      v.push_back(terminfoKeySequences());
      del_curterm(cur_term);
    }
    return v;
  }();
  return all[term];
}

// A key the decoder may give: a character (never NUL), a PC code of the table,
// the text of a character typed as several (printable), or NoCharacter.
bool knownKey(KeyCode k) {
  if (k == 0) return false;
  if (k == key::NoCharacter) return true;
  if (k >= key::FirstText && k <= key::LastText) {
    const std::string_view text = keyText(k);
    return text.size() >= 2 && std::all_of(text.begin(), text.end(), [](char c) {
             const auto code = static_cast<unsigned char>(c);
             return code >= 0x20 && code != 0x7F;
           });
  }
  if (!key::isExtended(k)) return k <= 0xFF;
  return std::any_of(kPcKeyTable.begin(), kPcKeyTable.end(), [k](const PcKeyCodes& row) {
    return row.plain == k || row.shift == k || row.ctrl == k || row.alt == k;
  });
}

void drain(KeyDecoder& d) {
  while (auto k = d.pop()) require(knownKey(*k), "a key that is neither a character nor a PC code");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t term = (data[0] & 0x7F) % kTermCount;
  const bool utf8 = (data[0] & 0x80) == 0;
  // The bytes in a buffer of exactly their size, so that a read past the end
  // is caught.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size - 1]);
  std::memcpy(bytes.get(), data + 1, size - 1);

  KeyDecoder d(sequencesFor(term), utf8);
  // Fed in pieces as reads deliver them: a sequence may be split anywhere.
  std::size_t at = 0;
  while (at < size - 1) {
    const std::size_t piece = std::min<std::size_t>(size - 1 - at, 1 + bytes[at] % 7);
    d.feed(std::span<const std::uint8_t>(bytes.get() + at, piece));
    at += piece;
    drain(d);
  }
  d.flush();
  require(!d.pending(), "bytes still held after the Esc delay");
  drain(d);

  // A key typed after the garbage and the delay arrives, alone.
  d.feed('a');
  require(d.pop() == KeyCode{'a'}, "a plain key after garbage did not arrive");
  require(!d.hasKey() && !d.pending(), "a plain key gave more than itself");
  const std::uint8_t down[] = {0x1B, '[', 'B'};
  d.feed(std::span<const std::uint8_t>(down, sizeof down));
  require(d.pop() == key::Down, "Down after garbage did not arrive");
  require(!d.hasKey() && !d.pending(), "Down gave more than itself");
  return 0;
}
