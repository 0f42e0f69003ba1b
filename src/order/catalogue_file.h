#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "order/order_record.h"

// The catalogue import file: text lines whose columns 2-11 and 15-38 give an
// ISBN and a title, taken into the first order lines once and then deleted.
inline constexpr const char* kCatalogueFileName = "nebcat.dat";
inline constexpr std::size_t kCatalogueLineLimit = 255;

// Cuts the bytes of a text file into lines as they arrive: CR ends a line, and
// so does an LF that does not follow a CR (files with Linux line endings); LFs
// right after a CR are dropped, as part of that line end, but count toward
// the 255 characters after which a line ends anyway; Ctrl-Z ends the file.
class CatalogueLineReader {
 public:
  using LineSink = std::function<void(std::string_view)>;
  // Takes the next bytes of the file. False once Ctrl-Z has ended the file:
  // nothing after it is looked at.
  bool feed(std::span<const std::uint8_t> bytes, const LineSink& sink);
  // The physical end of the file: a begun line that holds a character is the last line.
  void finish(const LineSink& sink);

 private:
  std::string line_;
  std::size_t counted_ = 0;
  bool afterCr_ = false;  // only LFs since the last CR
  bool ended_ = false;
};

// The lines that a file of these bytes delivers.
std::vector<std::string> catalogueLines(std::span<const std::uint8_t> bytes);

// isbn from columns 2-11, title from columns 15-38, as they stand; qty 0.
void applyCatalogueLine(std::string_view line, OrderLine& target);

// Imports nebcat.dat into the first order lines of the global order (a sixth
// and later line is read and dropped) and deletes it. A read error or a
// failed delete is an unrecoverable error with the system's code.
void importCatalogueFile();
