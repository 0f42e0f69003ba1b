#include "order/catalogue_file.h"

#include "platform/files/files.h"
#include "runtime/fatal.h"

namespace {
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kCtrlZ = 26;
constexpr std::size_t kReadChunk = 512;
}  // namespace

bool CatalogueLineReader::feed(std::span<const std::uint8_t> bytes, const LineSink& sink) {
  if (ended_) return false;
  for (std::uint8_t b : bytes) {
    if (b == kCtrlZ) {
      ended_ = true;
      // The begun line is delivered here, so a caller that gets false has no need to call finish.
      finish(sink);
      return false;
    }
    // A CR, or an LF that is not part of a CR's line end, ends the line.
    if (b == kCr || (b == kLf && !afterCr_)) {
      sink(line_);
      line_.clear();
      counted_ = 0;
      afterCr_ = b == kCr;
      continue;
    }
    if (b != kLf) {
      line_.push_back(static_cast<char>(b));
      afterCr_ = false;
    }
    // Stored characters and dropped LFs both count, line ends do not. A run of 300 characters
    // arrives as a line of 255 and one of 45.
    if (++counted_ == kCatalogueLineLimit) {
      sink(line_);
      line_.clear();
      counted_ = 0;
    }
  }
  return true;
}

void CatalogueLineReader::finish(const LineSink& sink) {
  if (!line_.empty()) sink(line_);
  line_.clear();
  counted_ = 0;
  afterCr_ = false;
}

std::vector<std::string> catalogueLines(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> lines;
  CatalogueLineReader reader;
  auto sink = [&](std::string_view line) { lines.emplace_back(line); };
  if (reader.feed(bytes, sink)) reader.finish(sink);
  return lines;
}

void applyCatalogueLine(std::string_view line, OrderLine& target) {
  const std::string_view none = "";
  // Column 2 is offset 1 and column 15 is offset 14. substr shortens a piece that runs past the
  // end but throws when it starts beyond it, hence the size tests. A line of 20 characters gives a
  // title of 6.
  target.isbn.assign(line.size() > 1 ? line.substr(1, 10) : none);
  target.title.assign(line.size() > 14 ? line.substr(14, 24) : none);
  target.qty = 0;
}

// A file that is absent or cannot be opened leaves the order as it was. Otherwise lines go into
// the order as they are read: a file of two lines replaces the first two and leaves the rest, and
// a read error keeps those already taken.
void importCatalogueFile() {
  if (files().findNormalFile(kCatalogueFileName) != kDosOk) return;
  FileHandle handle = -1;
  if (files().openRead(kCatalogueFileName, handle) != kDosOk) return;

  std::size_t k = 0;
  auto sink = [&](std::string_view line) {
    // The order has five lines; later ones are read and dropped.
    if (k < order.lines.size()) applyCatalogueLine(line, order.lines[k++]);
  };
  CatalogueLineReader reader;
  std::uint8_t buffer[kReadChunk];
  for (;;) {
    std::size_t got = 0;
    DosError err = files().read(handle, buffer, sizeof buffer, got);
    if (err != kDosOk) {
      // The file that caused the error stays where it is.
      files().close(handle);
      raiseFatalError(err);
      return;
    }
    if (got == 0) {
      // The last line may have no line end, so it is still waiting in the reader.
      reader.finish(sink);
      break;
    }
    if (!reader.feed({buffer, got}, sink)) break;
  }
  // The file is closed before it is removed, and removal is reached only when reading went through
  // without an error.
  files().close(handle);

  DosError err = files().remove(kCatalogueFileName);
  if (err != kDosOk) raiseFatalError(err);
}
