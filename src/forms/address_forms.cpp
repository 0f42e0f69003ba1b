/*
 * Runs the two address boxes over the global order, one for the buyer and one for the recipient.
 * Both go through editAddress, which sets up five fields, reads them, and hands the block to the
 * test it was given. A test returns null to accept the block or a pointer to the alert to show,
 * which sends the user back to the fields. The two forms differ in their Placement, their test,
 * and the filling of blank lines that the recipient's form does before its box opens.
 */
#include "forms/address_forms.h"

#include <array>

#include "order/order_record.h"
#include "popups/alert_box.h"
#include "runtime/form.h"
#include "runtime/screen.h"

namespace {

// ╔ ═ ╗ ║ ╝ ═ ╚ ║
constexpr std::string_view kFrame{"\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA", 8};
constexpr std::string_view kLinePicture = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
constexpr std::string_view kPhonePicture = "999-999-9999";

// Only the columns vary between the boxes; both cover rows 3 to 10. boxLeft and boxRight are the
// frame's columns, while shift moves labels and fields, so the three must change together.
struct Placement {
  int boxLeft;
  int boxRight;
  int shift;  // columns right of the Sold To positions
};

// The recipient's box is this one moved ten columns right: 11 + 10 = 21 and 58 + 10 = 68.
constexpr Placement kSoldTo{11, 58, 0};
constexpr Placement kShipTo{21, 68, 10};

struct Label {
  int row;
  int col;  // Sold To column
  const char* text;
};

// The order must match that of addressLines, since addAddressFields pairs label i with line i.
// Each label ends at column 25, for example 21 + 5 characters of "Name:", which leaves one blank
// column before the field.
constexpr std::array<Label, 5> kLabels{{
    {4, 21, "Name:"},
    {5, 18, "Address:"},
    {6, 18, "Address:"},
    {7, 13, "City, St Zip:"},
    {8, 20, "Phone:"},
}};
// A 30-character line fills columns 27 to 56, inside the frame at 58; the shifted form has 37 to
// 66 inside 68.
constexpr int kFieldCol = 27;

// A failing test and the lines of its alert; lines[2] may be null.
struct Failure {
  const char* lines[3];
};

// Counts what is not blank, hyphens included: 555-123-4567 gives 10 digits + 2 hyphens = 12 and
// passes, while one missing digit gives 11 and fails.
bool phoneIncomplete(const AddressLine& phone) {
  int kept = 0;
  for (char c : phone.view())
    if (c != ' ' && c != '\t') ++kept;
  return kept != 12;
}

void showFailure(const Failure& f) {
  int n = 0;
  // n advances only for lines that are present, so it ends as the height to give alertBox.
  for (const char* line : f.lines)
    if (line) setAlertLine(n++, line);
  alertBox(alertLines, n);
}

void addAddressFields(AddressBlock& block, const Placement& at) {
  auto lines = addressLines(block);
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    setCursor(kLabels[i].row, kLabels[i].col + at.shift);
    writeText(kLabels[i].text);
    addGet(kLabels[i].row, kFieldCol + at.shift, *lines[i], i == 4 ? kPhonePicture : kLinePicture);
  }
}

// The loop shared by both forms: edit, then test unless Esc ended the read;
// a failed test shows its alert and editing starts again at the name.
template <typename Test>
void editAddress(AddressBlock& block, const Placement& at, Test firstFailure) {
  bool done = false;
  while (!done) {
    // The fields are added anew on each round because clearGets below has dropped those of the
    // round before.
    addAddressFields(block, at);
    showCursor();
    readGets();
    clearGets();
    // Esc is looked at before the test, so it closes the box even when the block would fail.
    if (lastKey() == key::Esc) {
      done = true;
    } else if (const Failure* f = firstFailure(block)) {
      showFailure(*f);
    } else {
      done = true;
    }
  }
  hideCursor();
}

// The tests run from the top field down and the first failure wins, so one alert is shown per
// round. The failures are static because the caller uses the pointer after the return. The second
// address line is not tested and may stay blank.
const Failure* soldToFailure(const AddressBlock& b) {
  static constexpr Failure name{{"Name field is incorrect", "Please enter buyer's name", nullptr}};
  static constexpr Failure address{{"First address field is incorrect", "Please enter buyer's address", nullptr}};
  static constexpr Failure city{{"City, St Zip field is incorrect", "Please enter buyer's City, St Zip", nullptr}};
  static constexpr Failure phone{
      {"Phone number field is incorrect", "Please enter buyer's phone number", "(include area code)"}};
  if (b.name.beginsWithTwoBlanks()) return &name;
  if (b.address1.beginsWithTwoBlanks()) return &address;
  if (b.cityStZip.beginsWithTwoBlanks()) return &city;
  if (phoneIncomplete(b.phone)) return &phone;
  return nullptr;
}

// Unlike the buyer's test this one lets the phone pass in any state.
const Failure* shipToFailure(const AddressBlock& b) {
  static constexpr Failure name{{"Name field is incorrect", "Please enter recipient's name", nullptr}};
  static constexpr Failure address{{"First address field is incorrect", "Please enter recipient's address", nullptr}};
  static constexpr Failure city{{"City, St Zip field is incorrect", "Please enter recipient's City, St Zip", nullptr}};
  if (b.name.beginsWithTwoBlanks()) return &name;
  if (b.address1.beginsWithTwoBlanks()) return &address;
  if (b.cityStZip.beginsWithTwoBlanks()) return &city;
  return nullptr;
}

// The region is pushed before the frame is drawn over it; the caller owes one popRegion after
// editing.
void openBox(const Placement& at) {
  pushRegion(3, at.boxLeft, 10, at.boxRight);
  drawFramedBox(3, at.boxLeft, 10, at.boxRight, kFrame, ' ');
}

}  // namespace

void runSoldToForm() {
  openBox(kSoldTo);
  editAddress(order.soldTo, kSoldTo, soldToFailure);
  popRegion();
}

void runShipToForm() {
  auto from = addressLines(order.soldTo);
  auto to = addressLines(order.shipTo);
  // Lines are filled one by one, so a recipient's name already entered stays while a blank city is
  // taken over. The copies go into the order before editing starts, so closing with Esc does not
  // undo them, and a later change to the buyer's block does not reach them.
  for (std::size_t i = 0; i < to.size(); ++i)
    if (to[i]->beginsWithTwoBlanks()) *to[i] = *from[i];
  openBox(kShipTo);
  editAddress(order.shipTo, kShipTo, shipToFailure);
  popRegion();
}
