#pragma once
#include <string>
#include <string_view>
#include <vector>

// An ordered list of texts (each at most 255 characters), numbered from 1.
struct StringList {
  std::vector<std::string> items;
  int count() const { return static_cast<int>(items.size()); }
  // Item n, 1-based.
  const std::string& item(int n) const { return items[static_cast<std::size_t>(n - 1)]; }
};

// A new, empty list; also sets the pick list window's firstVisible to 1.
StringList* listCreate();
void listAdd(StringList* list, std::string_view text);
void listFree(StringList* list);
