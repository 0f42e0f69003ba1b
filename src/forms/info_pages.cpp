/*
 * Shows the information pages in a loop that ends on Esc or when the page number leaves its range,
 * then puts the covered rows back.
 */
#include "forms/info_pages.h"

#include "forms/info_texts.h"
#include "runtime/screen.h"

int nextInfoPage(int page, KeyCode key) {
  switch (key) {
    case key::Up:
    case key::PgUp: return page - 1;
    case key::Down:
    case key::PgDn:
    case key::Enter: return page + 1;
    default: return page;
  }
}

void runInfoPages() {
  int saved = saveArea(2, 0, 24, 79);
  int page = 1;
  while (page >= 1 && page <= kInfoPageCount) {
    clearRegion(2, 0, 24, 79);
    // The cursor starts one row above the cleared area because the page text begins with a line
    // feed.
    setCursor(1, 0);
    writeText(infoPageText(page));
    KeyCode k = waitKey();
    if (k == key::Esc) break;
    page = nextInfoPage(page, k);
  }
  restoreArea(saved);
}
