#pragma once
// The orders of the log as --list and --json print them, newest first.

#include <string>
#include <string_view>
#include <vector>

#include "order_data.h"

namespace nebhost {

std::string formatOrderTable(const std::vector<StoredOrder>& orders);
std::string formatOrderJson(const std::vector<StoredOrder>& orders);
// A JSON string literal for UTF-8 text.
std::string jsonString(std::string_view text);

}  // namespace nebhost
