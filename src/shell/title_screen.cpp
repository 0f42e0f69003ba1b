/*
 * Builds the title screen from small pixel letters. letterRows widens the glyphs and packs them
 * into half blocks, framed adds the side walls, and buildBanner stacks three words between two
 * borders. The finished lines are kept after the first request, and showTitleScreen writes them by
 * relative line breaks from a fixed starting row.
 */
#include "shell/title_screen.h"

#include <string_view>
#include <vector>

#include "runtime/screen.h"

namespace {

// Single CP437 bytes, so a string's length is also its width in columns.
constexpr char kFullBlock = '\xDB';
constexpr char kUpperHalf = '\xDF';
constexpr char kLowerHalf = '\xDC';
// With the leading blank and the two walls, a line is 1 + 1 + 76 + 1 = 79 characters.
constexpr int kInnerWidth = 76;

// Letters on a grid of 7 pixel rows; two pixel rows make one text row through
// the half blocks.
struct Glyph {
  char letter;
  std::array<std::string_view, 7> rows;
};

constexpr Glyph kGlyphs[] = {
    {'N', {"#    #", "##   #", "# #  #", "#  # #", "#   ##", "#    #", "#    #"}},
    {'E', {"######", "#     ", "#     ", "##### ", "#     ", "#     ", "######"}},
    {'B', {"##### ", "#    #", "#    #", "##### ", "#    #", "#    #", "##### "}},
    {'O', {" #### ", "#    #", "#    #", "#    #", "#    #", "#    #", " #### "}},
    {'R', {"##### ", "#    #", "#    #", "##### ", "#  #  ", "#   # ", "#    #"}},
    {'D', {"##### ", "#    #", "#    #", "#    #", "#    #", "#    #", "##### "}},
    {'T', {"######", "  ##  ", "  ##  ", "  ##  ", "  ##  ", "  ##  ", "  ##  "}},
    {'Y', {"#    #", " #  # ", "  ##  ", "  ##  ", "  ##  ", "  ##  ", "  ##  "}},
};

const Glyph& glyph(char c) {
  for (const auto& g : kGlyphs)
    if (g.letter == c) return g;
  // A letter without a glyph is drawn as the first entry, N.
  return kGlyphs[0];
}

// Renders a word as four text rows, each pixel `scale` columns wide, centred
// in the frame's inner width.
std::array<std::string, 4> letterRows(std::string_view word, int scale, int gap) {
  // Eight rows rather than seven, so that they pair up into four text rows.
  std::array<std::vector<bool>, 8> pixels;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const Glyph& g = glyph(word[i]);
    for (int r = 0; r < 8; ++r) {
      // The eighth row gets six blank pixels, the width of a glyph, so that all rows stay equally
      // long; the width is taken from row 0 alone.
      for (char px : (r < 7 ? g.rows[static_cast<std::size_t>(r)] : std::string_view("      ")))
        for (int s = 0; s < scale; ++s) pixels[static_cast<std::size_t>(r)].push_back(px == '#');
      // The gap goes between letters only: NEB at scale 2 is 3 * 12 + 2 * 2 = 40 columns.
      if (i + 1 < word.size())
        for (int s = 0; s < gap; ++s) pixels[static_cast<std::size_t>(r)].push_back(false);
    }
  }
  int width = static_cast<int>(pixels[0].size());
  // NEB gets (76 - 40) / 2 = 18 blanks on the left. A word wider than 76 would make this negative
  // and the writes below would leave the row.
  int pad = (kInnerWidth - width) / 2;
  std::array<std::string, 4> out;
  for (int t = 0; t < 4; ++t) {
    std::string row(static_cast<std::size_t>(kInnerWidth), ' ');
    for (int c = 0; c < width; ++c) {
      // Text row t joins pixel rows 2t and 2t + 1. The top of E has "######" over "#     ", which
      // gives one full block and five upper halves.
      bool top = pixels[static_cast<std::size_t>(2 * t)][static_cast<std::size_t>(c)];
      bool bottom = pixels[static_cast<std::size_t>(2 * t + 1)][static_cast<std::size_t>(c)];
      row[static_cast<std::size_t>(pad + c)] = top && bottom ? kFullBlock
                                               : top         ? kUpperHalf
                                               : bottom      ? kLowerHalf
                                                             : ' ';
    }
    out[static_cast<std::size_t>(t)] = row;
  }
  return out;
}

std::string framed(std::string_view inner) {
  std::string line = " ";
  line += kFullBlock;
  line += inner;
  line += kFullBlock;
  return line;
}

std::array<std::string, 17> buildBanner() {
  std::array<std::string, 17> lines;
  lines[0] = framed(std::string(kInnerWidth, kUpperHalf));
  lines[16] = framed(std::string(kInnerWidth, kLowerHalf));
  const std::string blank(kInnerWidth, ' ');
  const std::array<std::pair<std::string_view, int>, 3> words{{{"NEB", 2}, {"ORDER", 1}, {"ENTRY", 1}}};
  for (int group = 0; group < 3; ++group) {
    auto rows =
        letterRows(words[static_cast<std::size_t>(group)].first, words[static_cast<std::size_t>(group)].second, 2);
    for (int t = 0; t < 4; ++t)
      lines[static_cast<std::size_t>(1 + group * 5 + t)] = framed(rows[static_cast<std::size_t>(t)]);
    lines[static_cast<std::size_t>(5 + group * 5)] = framed(blank);
  }
  return lines;
}

}  // namespace

const std::array<std::string, 17>& titleBannerLines() {
  // Built once, on the first call; the returned reference stays valid until the program ends.
  static const std::array<std::string, 17> lines = buildBanner();
  return lines;
}

std::string titleLine() {
  // The title is 56 characters with its trailing blank, so 12 on each side make 80.
  const std::string title = "O R D E R   E N T R Y   A N D   T R A N S M I S S I O N ";
  return std::string(12, ' ') + title + std::string(12, ' ');
}

void showTitleScreen() {
  clearRegion(0, 0, kScreenRows - 1, kScreenCols - 1);
  setCursor(0, 0);
  // Each banner line is preceded by a line break, so starting on row 3 puts the first on row 4 and
  // the last on row 20; three more breaks reach row 23.
  setCursor(3, 0);
  for (const auto& line : titleBannerLines()) {
    writeText("\r\n");
    writeText(line);
  }
  writeText("\r\n\r\n\r\n");
  // The title line fills row 23 exactly; written cell by cell so that the
  // cursor does not wrap onto row 24.
  writePadded(titleLine(), kScreenCols);
}
