#include "platform/terminal/text_key.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The texts given keys so far, in the order of their keys.
std::vector<std::string>& texts() {
  static std::vector<std::string> t;
  return t;
}

}  // namespace

KeyCode textKey(std::string_view text) {
  std::vector<std::string>& t = texts();
  const auto found = std::find(t.begin(), t.end(), text);
  if (found != t.end()) return static_cast<KeyCode>(key::FirstText + (found - t.begin()));
  if (t.size() > static_cast<std::size_t>(key::LastText - key::FirstText)) return key::NoCharacter;
  t.emplace_back(text);
  return static_cast<KeyCode>(key::FirstText + t.size() - 1);
}

std::string_view keyText(KeyCode k) {
  if (k < key::FirstText || k > key::LastText) return {};
  const std::vector<std::string>& t = texts();
  const std::size_t i = k - key::FirstText;
  return i < t.size() ? std::string_view(t[i]) : std::string_view();
}
