// Random key streams into the screens that take keys. The first byte picks a
// scenario and its modes; the rest become keys. Whatever the keys, every text
// stays NUL-terminated within its capacity, the cursor stays on the screen, the
// region stack is balanced and no edit fields are left pending.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_terminal.h"
#include "forms/address_forms.h"
#include "forms/info_pages.h"
#include "forms/selections_form.h"
#include "forms/setup_form.h"
#include "forms/special_instructions_form.h"
#include "order/order_record.h"
#include "program_state.h"
#include "runtime/fatal.h"
#include "runtime/fixed_text.h"
#include "runtime/form.h"
#include "runtime/screen.h"
#include "shell/menu_bar.h"
#include "shell/title_screen.h"
#include "virtual_clock.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "key_stream invariant broken: %s\n", what);
    std::abort();
  }
}

template <std::size_t N>
void requireTerminated(const FixedText<N>& t, const char* what) {
  require(t.data[N] == '\0', what);
}

// Bytes to keys: 0x00 or 0xE0 followed by a byte is an extended key with that
// scan code (as the PC keyboard sends them); 0xF0 followed by two bytes is any
// 16-bit key value (little-endian); every other byte is that character.
std::vector<KeyCode> decodeKeys(const std::uint8_t* data, std::size_t size) {
  std::vector<KeyCode> keys;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if ((b == 0x00 || b == 0xE0) && i + 1 < size) {
      keys.push_back(static_cast<KeyCode>(key::Extended | data[++i]));
    } else if (b == 0xF0 && i + 2 < size) {
      keys.push_back(static_cast<KeyCode>(data[i + 1] | (data[i + 2] << 8)));
      i += 2;
    } else {
      keys.push_back(b);
    }
  }
  return keys;
}

// What a scenario gets besides the keys: mode bits from the first byte.
struct Setup {
  std::uint8_t modes;
  FakeTerminal& term;
  bool bit(int n) const { return (modes >> n) & 1; }
};

// Each scenario sets up one screen and runs it to its end (the keys end with
// a tail of Esc); check then tests the scenario's own data. check also runs
// when the script ran out first (KeysExhausted, caught by the caller).
// To add a screen: write its run and check and add a row to kScenarios.
struct Scenario {
  const char* name;
  void (*run)(const Setup&);
  void (*check)();
};

// ---- the form runtime: one field of each picture type ----

struct FormVars {
  FixedText<30> name;
  FixedText<30> phone;  // "999-999-9999" stores 12 of 30
  FixedText<5> expiry;
  FixedText<24> card;
  FixedText<4> access;
  FixedText<2> shortText;  // narrower than its picture
  char tiny[8];            // capacity 3, canaries after it
  std::int16_t choice;
  std::int16_t qty;
  std::int16_t wide;
};
FormVars formVars;

// A key hook that behaves like a pick box on F1: covers the field, moves the
// cursor, reads a key, restores the screen and gives a digit or drops F1.
KeyCode popUpHook() {
  if (lastKey() != key::F1) return lastKey();
  pushRegion(4, 12, 9, 24);
  clearRegion(4, 12, 9, 24);
  drawBox(4, 12, 9, 24, true);
  setCursor(6, 14);
  hideCursor();
  const KeyCode k = waitKey();
  popRegion();
  showCursor();
  if (k == key::Enter) return static_cast<KeyCode>('0' + 3);
  return 0;
}

void runFormRuntime(const Setup& s) {
  FormVars& v = formVars;
  v.name.fillBlanks();
  v.phone.fillBlanks();
  v.expiry.assign("12/2");  // shorter than its picture
  v.card.fillBlanks();
  v.access.assign("12ab");  // not what the picture takes
  v.shortText.assign("xy");
  std::memset(v.tiny, '#', sizeof v.tiny);
  v.tiny[3] = '\0';
  v.choice = 7;
  v.qty = -32768;
  v.wide = 99;

  setConfirmMode(s.bit(0));
  setInsertMode(s.bit(1));
  setStatusIndicators(s.bit(2));
  s.term.locks = LockState{s.bit(3), s.bit(4), s.bit(5)};
  setExactCompare(s.bit(6));

  // Fields near the screen's edges too: a picture running past column 79.
  const int shift = s.bit(7) ? 60 : 15;
  for (int round = 0; round < 3; ++round) {
    addGet(4, 15, v.choice, "9", popUpHook);
    addGet(5, 15, v.name, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    addGet(6, 15, v.phone, "999-999-9999");
    addGet(7, shift, v.card, "########################");
    addGet(8, 15, v.expiry, "99/99");
    addGet(9, 15, v.access, "9999");
    addGet(10, 15, v.shortText, "!!!!!!");
    addGet(11, 15, v.tiny, 3, "!!!!!!!!");
    addGet(12, 15, v.qty, "99");
    addGet(13, 75, v.wide, "999999");
    addGet(24, 79, v.name, "!!!");
    addGet(14, 15, v.name, "");  // no positions to type into
    showCursor();
    readGets();
    require(pendingGets() == 0, "fields pending after readGets");
    clearGets();
  }
}

void checkFormRuntime() {
  FormVars& v = formVars;
  requireTerminated(v.name, "name");
  requireTerminated(v.phone, "phone");
  requireTerminated(v.expiry, "expiry");
  requireTerminated(v.card, "card");
  requireTerminated(v.access, "access");
  requireTerminated(v.shortText, "shortText");
  require(::strnlen(v.tiny, 4) <= 3, "tiny text past its capacity");
  for (int i = 4; i < 8; ++i) require(v.tiny[i] == '#', "write past a text's capacity");
}

// ---- the order entry forms, on the one order record ----

// The record the forms start from: defaults, or the empty and short texts
// that a short order file leaves, with choice numbers in and out of the lists.
void prepareOrder(const Setup& s) {
  setConfirmMode(s.bit(0));
  setInsertMode(s.bit(1));
  setStatusIndicators(s.bit(2));
  setExactCompare(false);
  if (s.bit(3)) {
    clearOrder(order);
    order.soldTo.name.assign("J");
    order.shipTo.address1.assign("X");
    order.payment.cards[1].cardExpiry.assign("1");
  } else {
    setOrderDefaults(order);
  }
  const auto choice = static_cast<std::int16_t>(((s.modes >> 4) & 7) - 1);  // -1 .. 6
  order.setup.comPort = choice;
  order.setup.baudChoice = choice;
  order.setup.dialMode = choice;
  order.payment.shipVia = choice;
  order.payment.paymentMethod = choice;
}

void checkOrder() {
  for (const AddressBlock* b : {&order.soldTo, &order.shipTo})
    for (const AddressLine* line : addressLines(*b)) requireTerminated(*line, "address line");
  requireTerminated(order.setup.accessCode, "access code");
  for (const CardEntry& c : order.payment.cards) {
    requireTerminated(c.cardNumber, "card number");
    requireTerminated(c.cardExpiry, "card expiry");
    requireTerminated(c.cardHolder, "card holder");
  }
  for (const OrderLine& l : order.lines) {
    requireTerminated(l.isbn, "isbn");
    requireTerminated(l.title, "title");
  }
  requireTerminated(order.ackNumber, "ack number");
}

template <void (*Form)()>
void runOrderForm(const Setup& s) {
  prepareOrder(s);
  hideCursor();
  Form();
  require(!cursorVisible() || Form == runInfoPages, "a form left the cursor shown");
}

// ---- the menu bar ----

void runMenu(const Setup& s) {
  showTitleScreen();
  drawMenuLabels();
  menuChoice = static_cast<std::int16_t>(s.modes % 10);  // 0 and 9 are outside the bar
  runMenuBar(menuChoice);
}

void checkMenu() {
  require(menuChoice >= 1 && menuChoice <= kMenuItems, "menuChoice outside the bar");
  int highlighted = 0;
  for (const auto& p : menuPrompts())
    if (cellAt(p.row, p.col).attr == kEnhancedAttr) ++highlighted;
  require(highlighted == 1, "not exactly one label highlighted");
}

const Scenario kScenarios[] = {
    {"menu bar", runMenu, checkMenu},
    {"form runtime", runFormRuntime, checkFormRuntime},
    {"setup form", runOrderForm<runSetupForm>, checkOrder},
    {"sold to form", runOrderForm<runSoldToForm>, checkOrder},
    {"ship to form", runOrderForm<runShipToForm>, checkOrder},
    {"special instructions form", runOrderForm<runSpecialInstructionsForm>, checkOrder},
    {"selections form", runOrderForm<runSelectionsForm>, checkOrder},
    {"information pages", runOrderForm<runInfoPages>, checkOrder},
};
constexpr std::size_t kScenarioCount = sizeof kScenarios / sizeof kScenarios[0];

constexpr int kEscTail = 64;
FakeTerminal fuzzTerminal;
VirtualClock fuzzClock;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Scenario& scenario = kScenarios[data[0] % kScenarioCount];
  const std::uint8_t modes = data[1];

  fuzzTerminal = FakeTerminal{};
  fuzzClock = VirtualClock{};
  setTerminal(&fuzzTerminal);
  setClock(&fuzzClock);
  resetProgramState();
  for (KeyCode k : decodeKeys(data + 2, size - 2)) fuzzTerminal.keys.push_back(k);

  // After the random keys, Esc keys close every pop-up and end every read, so
  // that a run normally returns and its region stack can be judged.
  for (int i = 0; i < kEscTail; ++i) fuzzTerminal.keys.push_back(key::Esc);

  const int depth = regionDepth();
  const int areas = savedAreaCount();
  bool returned = true;
  try {
    scenario.run(Setup{modes, fuzzTerminal});
  } catch (const KeysExhausted&) {
    returned = false;  // a screen that Esc does not close; its pop-ups may still be open
  }
  scenario.check();
  require(pendingGets() == 0, "fields pending");
  require(cursorRow() >= 0 && cursorRow() < kScreenRows, "cursor row off the screen");
  require(cursorCol() >= 0 && cursorCol() < kScreenCols, "cursor column off the screen");
  const ScreenImage& shown = fuzzTerminal.shown;
  require(
      shown.cursorRow >= 0 && shown.cursorRow < kScreenRows && shown.cursorCol >= 0 && shown.cursorCol < kScreenCols,
      "presented cursor off the screen");
  if (returned) {
    require(regionDepth() == depth, "region stack not balanced");
    require(savedAreaCount() == areas, "saved areas not restored");
  }

  setTerminal(nullptr);
  setClock(nullptr);
  return 0;
}
