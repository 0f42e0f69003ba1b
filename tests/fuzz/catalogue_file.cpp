// Any bytes as a catalogue file: lines of at most 255 characters, the same
// lines however the bytes arrive, and order lines whose texts end within
// their capacity.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "order/catalogue_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> whole = catalogueLines({data, size});

  // The same bytes in pieces whose sizes the first byte chooses.
  std::vector<std::string> pieces;
  CatalogueLineReader reader;
  auto sink = [&](std::string_view line) { pieces.emplace_back(line); };
  std::size_t step = size > 0 ? data[0] % 17 + 1 : 1;
  bool open = true;
  for (std::size_t at = 0; open && at < size; at += step) {
    open = reader.feed({data + at, std::min(step, size - at)}, sink);
  }
  if (open) reader.finish(sink);
  if (pieces != whole) std::abort();

  for (const std::string& line : whole) {
    if (line.size() > kCatalogueLineLimit) std::abort();
    if (line.find_first_of("\r\n\x1a") != std::string::npos) std::abort();
    OrderLine target;
    applyCatalogueLine(line, target);
    if (::memchr(target.isbn.data, '\0', 14) == nullptr || target.isbn.size() > 10) std::abort();
    if (::memchr(target.title.data, '\0', 25) == nullptr || target.title.size() > 24) std::abort();
    if (target.qty != 0) std::abort();
  }
  return 0;
}
