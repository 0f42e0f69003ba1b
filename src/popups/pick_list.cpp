#include "popups/pick_list.h"

#include "platform/terminal/key_code.h"
#include "runtime/screen.h"

namespace {

int firstVisible = 1;

void writeItem(const StringList* list, int item, int row, int left, int width) {
  setCursor(row, left);
  writePadded(list->item(item), width);
}

}  // namespace

int pickListFirstVisible() { return firstVisible; }
void setPickListFirstVisible(int n) { firstVisible = n; }

void pickList(const StringList* list, int top, int left, int bottom, int right, std::int16_t& choice, int resume) {
  const int count = list != nullptr ? list->count() : 0;
  if (count < 1) {
    // Nothing to pick from: behave as a cancel rather than read past the list.
    choice = 0;
    return;
  }
  const int rows = bottom - top + 1;
  const int span = bottom - top;
  const int width = right - left + 1;

  int current = choice;
  if (resume == 1) {
    if (current < 1 || current > count) current = 1;
    if (current == 1) firstVisible = 1;
  } else {
    current = 1;
    firstVisible = 1;
  }
  // A firstVisible left by an earlier run may lie after the starting item.
  if (firstVisible < 1 || firstVisible > current) firstVisible = current;
  // Here the starting item lies below the window and becomes its top row: with 3 rows,
  // firstVisible 1 and current 5, firstVisible turns into 5.
  if (current - firstVisible > span) firstVisible = current;

  bool redraw = true;
  for (;;) {
    if (redraw) {
      clearRegion(top, left, bottom, right);
      for (int i = 0; i <= span && firstVisible + i <= count; ++i)
        writeItem(list, firstVisible + i, top + i, left, width);
    }
    swapAttributes();
    writeItem(list, current, top + (current - firstVisible), left, width);
    swapAttributes();
    // Stored before the wait, so that Enter and the resume exit can simply return.
    choice = static_cast<std::int16_t>(current);

    const KeyCode k = waitKey();
    if (k == key::Esc) {
      choice = 0;
      return;
    }
    if (k == key::Enter) return;

    // The bar is removed before anything moves; otherwise a scroll would carry the highlighted row
    // along.
    writeItem(list, current, top + (current - firstVisible), left, width);
    redraw = false;
    switch (k) {
      case key::Down:
        if (current != count) ++current;
        if (current - firstVisible > span) {
          // After the scroll only the new bottom row needs writing, and painting the bar there
          // does that.
          scrollRegionUp(top, left, bottom, right, 1);
          ++firstVisible;
        }
        break;
      case key::Up:
        if (current > 1) --current;
        if (current < firstVisible) {
          scrollRegionDown(top, left, bottom, right, 1);
          --firstVisible;
        }
        break;
      case key::PgDn:
        firstVisible += rows;
        current += rows;
        if (current > count) current = count;
        // Keeps the last page full: with 7 items in 3 rows, paging down from firstVisible 4 gives
        // 7, pulled back to 5. The next line covers lists shorter than the window.
        if (firstVisible + span > count) firstVisible = count - span;
        if (firstVisible < 1) firstVisible = 1;
        redraw = true;
        break;
      case key::PgUp:
        current -= rows;
        firstVisible -= rows;
        if (current < 1) current = 1;
        if (firstVisible < 1) firstVisible = 1;
        redraw = true;
        break;
      case key::Home:
        current = 1;
        firstVisible = 1;
        redraw = true;
        break;
      case key::End:
        current = count;
        firstVisible = count - span;
        if (firstVisible < 1) firstVisible = 1;
        redraw = true;
        break;
      default:
        if (resume == 1) return;
        break;
    }
  }
}
