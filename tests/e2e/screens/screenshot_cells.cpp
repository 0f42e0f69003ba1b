// Checks a terminal window's screenshot against a screen the program meant to
// draw (as meant_screens prints it), cell by cell: each blank cell in its
// background colour throughout, each other cell mostly in it with its glyph
// drawn over it. The terminal shows the 16 colours of PALETTE (RRGGBB,...,
// in the ANSI order) and its cells lie on a grid of 80x25 cells.
//
//   screenshot_cells SCREENS N SHOT.ppm PALETTE [GRID]
//
// GRID is WxH+X+Y (a cell's size and the first one's place); without it the
// grid that fits the screen best is found and printed as "grid WxH+X+Y", for
// the next screens of the same window. Exit 0 when every cell matches, 1 when
// some do not (a map of them is printed), 2 on a usage or file fault.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Screen {
  std::array<std::uint8_t, kRows * kCols> ch{};
  std::array<std::uint8_t, kRows * kCols> attr{};
  int cursorRow = -1;
  int cursorCol = -1;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> px;  // 0xRRGGBB
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y * width + x)]; }
};

struct Grid {
  int cw = 0, ch = 0, x = 0, y = 0;
};

bool readScreen(const char* path, int wanted, Screen& s) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    int n = 0;
    if (std::sscanf(line.c_str(), "screen %d cursor %d %d", &n, &s.cursorRow, &s.cursorCol) != 3 || n != wanted)
      continue;
    for (int r = 0; r < kRows; ++r) {
      if (!std::getline(in, line)) return false;
      std::istringstream cells(line);
      for (int c = 0; c < kCols; ++c) {
        std::string cell;
        unsigned ch = 0;
        unsigned attr = 0;
        if (!(cells >> cell) || std::sscanf(cell.c_str(), "%x:%x", &ch, &attr) != 2) return false;
        s.ch[static_cast<std::size_t>(r * kCols + c)] = static_cast<std::uint8_t>(ch);
        s.attr[static_cast<std::size_t>(r * kCols + c)] = static_cast<std::uint8_t>(attr);
      }
    }
    return true;
  }
  return false;
}

// A binary PPM, 8 or 16 bits a sample (ImageMagick writes 16 from a window).
bool readPpm(const char* path, Image& img) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> img.width >> img.height >> maxval;
  if (magic != "P6" || (maxval != 255 && maxval != 65535) || img.width <= 0 || img.height <= 0) return false;
  in.get();
  const std::size_t bytes = maxval == 255 ? 1 : 2;
  std::vector<unsigned char> raw(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 3 *
                                 bytes);
  if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) return false;
  img.px.resize(raw.size() / 3 / bytes);
  // The high byte of a 16-bit sample is the 8-bit value.
  auto sample = [&](std::size_t i) { return std::uint32_t{raw[i * bytes]}; };
  for (std::size_t i = 0; i < img.px.size(); ++i)
    img.px[i] = (sample(i * 3) << 16) | (sample(i * 3 + 1) << 8) | sample(i * 3 + 2);
  return true;
}

bool isBlank(std::uint8_t ch) { return ch == ' ' || ch == 0x00 || ch == 0xFF; }

// Glyphs that cover the cell or most of it: their background is not checked.
bool coversCell(std::uint8_t ch) { return ch == 0xDB || (ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDC && ch <= 0xDF); }

struct Verdict {
  bool ok = true;
  std::uint32_t seen = 0;  // the cell's commonest colour
};

Verdict checkCell(const Image& img, const Grid& g, const Screen& s, const std::array<std::uint32_t, 16>& palette, int r,
                  int c) {
  const std::size_t i = static_cast<std::size_t>(r * kCols + c);
  const std::uint8_t attr = s.attr[i];
  const std::uint32_t bg = palette[static_cast<std::size_t>(kPcToAnsi[(attr >> 4) & 7])];
  // The colours of the cell's inside (a glyph of the next cell may reach one
  // pixel over) and how often each is there; a cell has few.
  std::vector<std::pair<std::uint32_t, int>> counts;
  const int x0 = g.x + c * g.cw;
  const int y0 = g.y + r * g.ch;
  for (int y = y0 + 1; y < y0 + g.ch - 1; ++y) {
    for (int x = x0 + 1; x < x0 + g.cw - 1; ++x) {
      const std::uint32_t colour = img.at(x, y);
      auto it = std::find_if(counts.begin(), counts.end(), [colour](const auto& e) { return e.first == colour; });
      if (it == counts.end()) {
        counts.emplace_back(colour, 1);
      } else {
        ++it->second;
      }
    }
  }
  Verdict v;
  int most = 0;
  for (const auto& [colour, n] : counts) {
    if (n > most) {
      most = n;
      v.seen = colour;
    }
  }
  if (isBlank(s.ch[i])) {
    v.ok = counts.size() == 1 && v.seen == bg;
  } else if (!coversCell(s.ch[i])) {
    v.ok = v.seen == bg && counts.size() > 1;
  }
  return v;
}

bool isCursor(const Screen& s, int r, int c) { return r == s.cursorRow && c == s.cursorCol; }

// The grid on which the most blank cells show their background at their
// centre pixel (a quick measure to choose by).
Grid bestGrid(const Image& img, const Screen& s, const std::array<std::uint32_t, 16>& palette) {
  Grid best;
  int bestScore = -1;
  for (int cw = img.width / kCols; cw >= std::max(4, img.width / kCols - 2); --cw) {
    for (int ch = img.height / kRows; ch >= std::max(6, img.height / kRows - 2); --ch) {
      for (int x = 0; x <= std::min(16, img.width - cw * kCols); ++x) {
        for (int y = 0; y <= std::min(16, img.height - ch * kRows); ++y) {
          int score = 0;
          for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kCols; ++c) {
              const std::size_t i = static_cast<std::size_t>(r * kCols + c);
              if (!isBlank(s.ch[i]) || isCursor(s, r, c)) continue;
              const std::uint32_t bg = palette[static_cast<std::size_t>(kPcToAnsi[(s.attr[i] >> 4) & 7])];
              if (img.at(x + c * cw + cw / 2, y + r * ch + ch / 2) == bg) ++score;
            }
          }
          if (score > bestScore) {
            bestScore = score;
            best = Grid{cw, ch, x, y};
          }
        }
      }
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: screenshot_cells SCREENS N SHOT.ppm PALETTE [WxH+X+Y]\n");
    return 2;
  }
  Screen screen;
  if (!readScreen(argv[1], std::atoi(argv[2]), screen)) {
    std::fprintf(stderr, "screenshot_cells: no screen %s in %s\n", argv[2], argv[1]);
    return 2;
  }
  Image img;
  if (!readPpm(argv[3], img)) {
    std::fprintf(stderr, "screenshot_cells: %s is not a PPM picture\n", argv[3]);
    return 2;
  }
  std::array<std::uint32_t, 16> palette{};
  {
    std::istringstream in(argv[4]);
    std::string colour;
    for (std::uint32_t& p : palette) {
      if (!std::getline(in, colour, ',')) {
        std::fprintf(stderr, "screenshot_cells: the palette needs 16 colours\n");
        return 2;
      }
      p = static_cast<std::uint32_t>(std::stoul(colour, nullptr, 16));
    }
  }
  Grid g;
  if (argc == 6) {
    if (std::sscanf(argv[5], "%dx%d+%d+%d", &g.cw, &g.ch, &g.x, &g.y) != 4 || g.cw < 3 || g.ch < 3 ||
        g.x + g.cw * kCols > img.width || g.y + g.ch * kRows > img.height) {
      std::fprintf(stderr, "screenshot_cells: grid %s does not fit a %dx%d picture\n", argv[5], img.width, img.height);
      return 2;
    }
  } else {
    if (img.width < kCols * 4 || img.height < kRows * 6) {
      std::fprintf(stderr, "screenshot_cells: a %dx%d picture holds no 80x25 cells\n", img.width, img.height);
      return 2;
    }
    g = bestGrid(img, screen, palette);
    std::printf("grid %dx%d+%d+%d\n", g.cw, g.ch, g.x, g.y);
  }
  int wrong = 0;
  std::string map;
  std::string first;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const Verdict v = isCursor(screen, r, c) ? Verdict{} : checkCell(img, g, screen, palette, r, c);
      map.push_back(v.ok ? '.' : 'X');
      if (!v.ok && wrong++ == 0) {
        char text[120];
        std::snprintf(text, sizeof text, "first: row %d column %d (both from 1), character %02x in %02x, shows #%06x",
                      r + 1, c + 1, screen.ch[static_cast<std::size_t>(r * kCols + c)],
                      screen.attr[static_cast<std::size_t>(r * kCols + c)], v.seen);
        first = text;
      }
    }
    map.push_back('\n');
  }
  if (wrong == 0) return 0;
  std::printf("%d cells differ from the screen meant (X), %s\n%s", wrong, first.c_str(), map.c_str());
  return 1;
}
