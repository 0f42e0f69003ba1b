#include "forms/selections_form.h"

#include "order/order_record.h"
#include "runtime/form.h"
#include "runtime/screen.h"

namespace {

// A quantity takes digits only: the integer field would take a minus sign,
// and a negative quantity cannot be ordered.
KeyCode quantityKey() {
  const KeyCode k = lastKey();
  return k == '-' ? key::None : k;
}

}  // namespace

void runSelectionsForm() {
  pushRegion(3, 14, 11, 63);
  clearRegion(3, 14, 11, 63);
  drawBox(3, 14, 11, 63, false);
  drawBox(5, 15, 5, 62, false);
  // The dividers come after the rule, so they cross it with a vertical line.
  drawBox(4, 30, 10, 30, false);
  drawBox(4, 57, 10, 57, false);
  setCursor(4, 17);
  writeText("ISBN Number");
  setCursor(4, 32);
  writeText("Title");
  setCursor(4, 59);
  writeText("Qty");

  for (std::size_t i = 0; i < order.lines.size(); ++i) {
    OrderLine& line = order.lines[i];
    int row = 6 + static_cast<int>(i);
    addGet(row, 16, line.isbn, "!!!!!!!!!!!!!");
    addGet(row, 32, line.title, "!!!!!!!!!!!!!!!!!!!!!!!!");
    addGet(row, 60, line.qty, "99", quantityKey);
  }
  showCursor();
  readGets();
  clearGets();
  hideCursor();
  popRegion();
}
