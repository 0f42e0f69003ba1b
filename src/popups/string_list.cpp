/*
 * Creates, fills and frees the text lists behind the pick windows, sending a failed allocation to
 * raiseFatalError.
 */
#include "popups/string_list.h"

#include <new>

#include "popups/pick_list.h"
#include "runtime/fatal.h"

namespace {
constexpr std::size_t kMaxItemLength = 255;
}

StringList* listCreate() {
  setPickListFirstVisible(1);
  try {
    return new StringList;
  } catch (const std::bad_alloc&) {
    raiseFatalError(kErrorNoMemory);
    // Reached only when raiseFatalError returns, which it does while an earlier fatal error is
    // being handled; listAdd and pickList accept the null.
    return nullptr;
  }
}

void listAdd(StringList* list, std::string_view text) {
  if (list == nullptr) return;
  // An item is a NUL-terminated text of at most 255 characters.
  text = text.substr(0, text.find('\0'));
  text = text.substr(0, kMaxItemLength);
  try {
    list->items.emplace_back(text);
  } catch (const std::bad_alloc&) {
    raiseFatalError(kErrorNoMemory);
  }
}

void listFree(StringList* list) { delete list; }
