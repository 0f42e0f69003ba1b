#include "platform/files/replacement_names.h"

#include <cstddef>
#include <random>
#include <string_view>

#include "platform/files/file_paths.h"

namespace replacement_names {

namespace {

// The letters mkstemp fills its six X with; our own temporary names use them too.
constexpr const char* kTempLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempSuffix = 6;

}  // namespace

std::string patternFor(const std::string& target) {
  return file_paths::directoryOf(target) + "/." + file_paths::baseNameOf(target) + "." + std::string(kTempSuffix, 'X');
}

std::string randomNameFor(const std::string& target) {
  static std::mt19937_64 generator{std::random_device{}()};
  std::string name = patternFor(target);
  std::uniform_int_distribution<std::size_t> pick(0, std::string_view(kTempLetters).size() - 1);
  for (std::size_t i = name.size() - kTempSuffix; i < name.size(); ++i) name[i] = kTempLetters[pick(generator)];
  return name;
}

bool isReplacementOf(const std::string& entry, const std::string& base) {
  std::string prefix = "." + base + ".";
  if (entry.size() != prefix.size() + kTempSuffix || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
    if (std::string_view(kTempLetters).find(entry[i]) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace replacement_names
