/*
 * Checks the text of the information pages, then the key loop that shows them. The text tests
 * split the raw page strings with a helper that relies on one leading line feed and CR LF line
 * ends, the shape that the first test pins down. The screen tests queue their whole key sequence,
 * run the pages, and then look at the picture saved as each key was read, so picture i shows the
 * page that was up at key i.
 */
#include "forms/info_pages.h"

#include <string>
#include <vector>

#include "form_fixture.h"
#include "forms/info_texts.h"

namespace {

// The lines of a page text, after its leading line feed, each without CR LF.
std::vector<std::string> pageLines(std::string_view text) {
  std::vector<std::string> lines;
  // The text must not be empty here, since remove_prefix beyond the end is undefined; the shape
  // test asserts that pages 1 to 10 hold text before it splits them.
  text.remove_prefix(1);
  while (!text.empty()) {
    // A CR LF at the very end adds no empty line, but a doubled one inside the text does:
    // "\nA\r\n\r\nB\r\n" gives "A", "" and "B".
    auto end = text.find("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

bool hasLine(const std::vector<std::string>& lines, std::string_view line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// Searches the raw text, line ends included, so a phrase that wraps onto the next line is not
// found.
bool mentions(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Indexed by page number minus one. The titles are compared with a trimmed screen row as well as
// with the raw first line, so they must stay in page order and free of outer blanks.
const char* const kTitles[] = {"The Idea Behind NEB",
                               "How the Menuing System Works",
                               "Setup",
                               "Sold To",
                               "Ship To",
                               "Spec Instr",
                               "Selections",
                               "Transmit",
                               "Exit",
                               "Credits"};

TEST(InfoTexts, ShapeOfEveryPage) {
  for (int p = 1; p <= kInfoPageCount; ++p) {
    std::string_view text = infoPageText(p);
    ASSERT_FALSE(text.empty()) << p;
    EXPECT_EQ(text.front(), '\n') << p;
    EXPECT_TRUE(text.ends_with("\r\n")) << p;
    auto lines = pageLines(text);
    EXPECT_EQ(lines.front(), kTitles[p - 1]);
    // Rows 2 to 24 give a page 23 rows, so 22 lines leave at least one blank; 79 characters
    // likewise leave the last of the 80 columns free.
    EXPECT_LE(lines.size(), 22u) << p;
    for (const auto& l : lines) {
      EXPECT_LE(l.size(), 79u) << "page " << p << ": " << l;
      EXPECT_EQ(l.find_first_of("\r\n\a\t"), std::string::npos) << "page " << p << ": " << l;
    }
  }
  // The numbers just outside the range, the same two that nextInfoPage returns when the user steps
  // off either end, give empty text.
  EXPECT_TRUE(infoPageText(0).empty());
  EXPECT_TRUE(infoPageText(11).empty());
}

TEST(InfoTexts, FixedLinesAndTopics) {
  auto page = [](int p) { return pageLines(infoPageText(p)); };
  auto one = page(1);
  ASSERT_GE(one.size(), 2u);
  EXPECT_EQ(one[one.size() - 2], "Press [PgDn] to see following pages, [PgUp] for preceding pages, or [Esc] to");
  EXPECT_EQ(one.back(), "close information window.");
  for (const char* topic : {"\"handling\"", "24 hours", "7 days a week", "credit card", "discounted"})
    EXPECT_TRUE(mentions(infoPageText(1), topic)) << topic;

  EXPECT_TRUE(hasLine(page(2), "Pressing [PgUp] or [PgDn] will close the"));
  EXPECT_TRUE(hasLine(page(2), "The Setup box is not tested until a call is placed."));
  for (const char* topic : {"[Del]", "[Ins]", "[F1]", "[Esc]", "[Enter]", "Sold To box"})
    EXPECT_TRUE(mentions(infoPageText(2), topic)) << topic;
  for (const char* topic :
       {"Com Port #", "Baud Rate", "300", "Hayes-compatible", "Access Code", "PBX", "Dial Mode", "pulse"})
    EXPECT_TRUE(mentions(infoPageText(3), topic)) << topic;
  for (int p : {4, 5, 7})
    EXPECT_TRUE(hasLine(page(p), "Orders received with invalid or missing information may be rejected.")) << p;
  EXPECT_TRUE(mentions(infoPageText(4), "account number"));
  EXPECT_TRUE(mentions(infoPageText(5), "shipping label"));
  for (const char* topic : {"Ship Via", "Payment", "C.O.D.", "Card #", "Exp Date", "Issued To", "embossed"})
    EXPECT_TRUE(mentions(infoPageText(6), topic)) << topic;
  EXPECT_TRUE(hasLine(page(7), "Any entry with a quantity of"));
  for (const char* topic : {"ISBN #", "Title", "Qty", "optional", "required"})
    EXPECT_TRUE(mentions(infoPageText(7), topic)) << topic;
  for (const char* topic : {"Transmit Order", "Do Not Transmit", "eight steps", "\x10", "acknowledgement"})
    EXPECT_TRUE(mentions(infoPageText(8), topic)) << topic;
  // The order file is named as the program writes it.
  EXPECT_TRUE(mentions(infoPageText(9), "NEB20.CNF"));
  EXPECT_FALSE(mentions(infoPageText(9), "NEB.CNF"));
  EXPECT_TRUE(hasLine(page(10), "NEB Order Entry for Linux"));
  EXPECT_TRUE(hasLine(page(10), "Released under the MIT License."));
}

TEST(InfoPages, NextPage) {
  // The result is not clamped: PgUp on 1 gives 0 and Enter on 10 gives 11, both outside the pages.
  // A key with no meaning here returns the page it was given.
  struct {
    int page;
    KeyCode key;
    int next;
  } cases[] = {{3, key::Up, 2},    {3, key::PgUp, 2}, {3, key::Down, 4},    {3, key::PgDn, 4},
               {3, key::Enter, 4}, {1, key::PgUp, 0}, {10, key::Enter, 11}, {5, key::Home, 5},
               {5, key::End, 5},   {5, 'a', 5},       {5, key::F1, 5},      {5, key::Left, 5}};
  for (const auto& c : cases) EXPECT_EQ(nextInfoPage(c.page, c.key), c.next) << c.page << " " << c.key;
}

// Each page is written below the menu bar, one line a row from row 2, the
// rest of rows 2-24 blank; rows 0 and 1 stay as they were.
TEST_F(FormTest, InfoPagesShownAndRestored) {
  fillPattern();
  const ScreenImage before = screenImage();
  // Nine of these step from page 1 to page 10; the tenth is read on page 10 and ends the run.
  for (int i = 0; i < 10; ++i) term.type({key::PgDn});
  runInfoPages();
  EXPECT_TRUE(term.keys.empty());
  ASSERT_EQ(term.shots.size(), 10u);
  for (int p = 1; p <= 10; ++p) {
    const ScreenImage& img = shot(static_cast<std::size_t>(p - 1));
    auto lines = pageLines(infoPageText(p));
    // Row r holds lines[r - 2]: a page of 20 lines fills rows 2 to 21 and must blank 22 to 24.
    // Comparing all 80 columns catches remains of the fill pattern or of a longer page shown
    // before.
    for (int r = 2; r <= 24; ++r) {
      std::size_t i = static_cast<std::size_t>(r - 2);
      EXPECT_EQ(imageRow(img, r), padded(i < lines.size() ? lines[i] : "", 80)) << "page " << p << " row " << r;
    }
    EXPECT_EQ(imageRow(img, 0), imageRow(before, 0));
    EXPECT_EQ(imageRow(img, 1), imageRow(before, 1));
  }
  EXPECT_EQ(screenImage().cells, before.cells);
  EXPECT_EQ(savedAreaCount(), 0);
  EXPECT_EQ(regionDepth(), 0);
}

TEST_F(FormTest, InfoPagesKeys) {
  // The two lists run in parallel, so the last entry of pagesSeen is the page on which the closing
  // key was read.
  struct Case {
    const char* what;
    std::vector<KeyCode> keys;
    std::vector<int> pagesSeen;  // the page up at each key
  } cases[] = {
      {"Enter steps forward and closes after page 10",
       {key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, key::Enter, key::Enter,
        key::Enter},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"PgUp on page 1 closes", {key::PgUp}, {1}},
      {"Up on page 1 closes", {key::Up}, {1}},
      {"Esc closes", {key::PgDn, key::Esc}, {1, 2}},
      {"other keys redraw the page",
       {key::Home, 'x', key::F1, key::Down, key::End, key::Up, key::Up},
       {1, 1, 1, 1, 2, 2, 1}},
  };
  // In the last case Home, x and F1 leave page 1 up, Down moves to 2, End stays there, the first
  // Up returns to 1 and the second closes.
  for (const auto& c : cases) {
    // SetUp ran once for the whole loop, so the pictures of the previous case must go, or shot(i)
    // would still count from them.
    term.shots.clear();
    fillPattern();
    const ScreenImage before = screenImage();
    for (KeyCode k : c.keys) term.type({k});
    runInfoPages();
    EXPECT_TRUE(term.keys.empty()) << c.what;
    ASSERT_EQ(term.shots.size(), c.pagesSeen.size()) << c.what;
    for (std::size_t i = 0; i < c.pagesSeen.size(); ++i)
      EXPECT_EQ(trim(imageRow(shot(i), 2)), kTitles[c.pagesSeen[i] - 1]) << c.what << " key " << i;
    EXPECT_EQ(screenImage().cells, before.cells) << c.what;
  }
}

}  // namespace
