/*
 * Holds the wording of the information pages and turns it into text ready to be written to the
 * screen. The table keeps each page as a list of views onto string literals; the first call of
 * infoPageText joins every page and stores the results, and that call and later ones hand out
 * views of the stored strings. A page's place in the table is its number less one, so moving an
 * entry renumbers the pages. Nothing here wraps or measures lines, so the limits given in the
 * header have to be kept when the wording is edited.
 */
#include "forms/info_texts.h"

#include <array>
#include <initializer_list>
#include <string>

#include "version.h"

namespace {

using Lines = std::initializer_list<std::string_view>;

// Each page as its lines, title first; joined below into the page text.
const std::array<Lines, kInfoPageCount> kPages{{
    {
        "The Idea Behind NEB",
        "",
        "NEB lets you order straight from the provider, with no middleman between",
        "you and the books you want. Ordering this way brings you five benefits:",
        "",
        "  1. Lower administrative overhead, which NEB passes on to you as",
        "     discounted prices.",
        "  2. Fewer people \"handling\" your order, so fewer chances for mistakes.",
        "  3. Faster processing: your order is usually filled within 24 hours.",
        "  4. You can order 24 hours a day, 7 days a week, from any phone.",
        "  5. You can charge your order to a major credit card.",
        "",
        "This program gathers your order on the screen and sends it to NEB's",
        "computer through your modem. The menu bar at the top leads to each step.",
        "",
        "Press [PgDn] to see following pages, [PgUp] for preceding pages, or [Esc] to",
        "close information window.",
    },
    {
        "How the Menuing System Works",
        "",
        "The menu bar offers eight selections: Info, Setup, Sold To, Ship To,",
        "Spec Instr, Selections, Transmit and Exit. Move the highlight with the left",
        "and right arrows and press [Enter] to open the selection highlighted.",
        "",
        "Inside a box, the up and down arrows move from field to field. Within a",
        "field, the left and right arrows move the cursor, [Del] deletes the",
        "character under it and [Ins] switches between inserting and overtyping.",
        "Pressing [PgUp] or [PgDn] will close the",
        "box you are working in and keep what you typed.",
        "",
        "The Setup and Spec Instr boxes hold choices from a list. Press [F1] in such",
        "a field to open its list, pick an entry with the arrows and press [Enter].",
        "",
        "Some boxes are tested when you close them. The Sold To box is tested when",
        "it is closed, to make sure its information is complete; if something is",
        "missing, a message tells you what to fill in.",
        "The Setup box is not tested until a call is placed.",
        "Pressing [Esc] closes a box and bypasses the validity testing.",
    },
    {
        "Setup",
        "",
        "The Setup box holds the four settings needed to call NEB:",
        "",
        "Com Port #   The serial port your modem is connected to. For an internal",
        "             modem it must agree with the port the modem is configured for.",
        "",
        "Baud Rate    The highest speed your modem supports. If you are not sure,",
        "             pick 300, which works with any Hayes-compatible modem.",
        "",
        "Access Code  The digits a private exchange (PBX) needs to reach an outside",
        "             line, such as 9. Leave it blank when you dial out directly.",
        "",
        "Dial Mode    Tone or pulse dialing. If you are not sure, choose pulse",
        "             dialing, which works on every line.",
    },
    {
        "Sold To",
        "",
        "Enter the buyer's name and address in the Sold To box: the name, up to two",
        "address lines, the city, state and zip code, and the telephone number.",
        "",
        "The telephone number becomes your account number with NEB, so enter it",
        "with its area code. NEB may also use it to call you about a problem with",
        "your order.",
        "",
        "Orders received with invalid or missing information may be rejected.",
    },
    {
        "Ship To",
        "",
        "Enter the name and address of the person who is to receive the order. It",
        "is used for the shipping label. Lines you leave blank are filled in from",
        "the Sold To box when the Ship To box is opened.",
        "",
        "The carrier may use the telephone number to arrange a delivery time with",
        "the recipient.",
        "",
        "Orders received with invalid or missing information may be rejected.",
    },
    {
        "Spec Instr",
        "",
        "This box has two fields:",
        "",
        "Ship Via   The carrier that is to deliver your order, chosen from the list",
        "           that [F1] opens. Some carriers cost more than others.",
        "",
        "Payment    How you will pay, chosen from the list that [F1] opens. C.O.D.",
        "           costs more; it is paid on delivery in cash or by check. Please",
        "           have the exact amount ready when paying in cash.",
        "",
        "When you pay by credit card, a second box asks for the card's details:",
        "",
        "Card #     The number embossed on the card.",
        "Exp Date   The card's expiration date, as month and year.",
        "Issued To  The card holder's name, exactly as it appears on the card.",
    },
    {
        "Selections",
        "",
        "The Selections box holds up to five items, one on each line:",
        "",
        "ISBN #   The book's ISBN. This field is required.",
        "Title    The book's title. It is optional; type as much of it as fits.",
        "Qty      The number of copies you want.",
        "",
        "Any entry with a quantity of",
        "zero is ignored when the order is transmitted.",
        "",
        "Orders received with invalid or missing information may be rejected.",
    },
    {
        "Transmit",
        "",
        "Transmit asks you to choose between Transmit Order and Do Not Transmit",
        "Order. When you choose to transmit, the order is first tested for missing",
        "information. Then the modem is configured and tested. Any problem found",
        "along the way is shown in a message box.",
        "",
        "While the order is sent, a box lists the eight steps of the transmission,",
        "with the mark \x10 next to the step under way.",
        "",
        "Just before the modem disconnects, NEB sends back an acknowledgement",
        "number. It identifies your order; keep it in case you need to ask about",
        "the order later.",
    },
    {
        "Exit",
        "",
        "Exit leaves the program and returns you to the operating system.",
        "",
        "Before leaving, everything you entered is saved to a disk file named",
        "NEB20.CNF in the current directory, so that you can transmit the order",
        "another time or change it before sending it.",
    },
    {
        "Credits",
        "",
        "NEB Order Entry for Linux",
        "",
        "Order entry and transmission program for customers of NEB.",
        "Copyright (c) the NEB Order Entry authors.",
        "Released under the MIT License.",
        "",
        "Version " NEB_VERSION,
    },
}};

// Builds one string from a page's lines. The page about leaving the program, for example, starts
// as a line feed, "Exit", CR LF, and then a lone CR LF for the empty entry that follows the title.
// An empty entry in the table is thus a blank row on the screen, and no entry should carry a line
// end of its own.
std::string join(Lines lines) {
  // runInfoPages puts the cursor at row 1, column 0, and this line feed takes it to row 2, the
  // first row it has cleared. With the title on row 2, a page of 22 lines ends on row 23, and its
  // last line end leaves the cursor on row 24, still on the screen.
  std::string text = "\n";
  for (std::string_view line : lines) {
    text += line;
    // Both characters are needed: CR goes back to column 0 and LF goes one row down. The last line
    // gets the pair too.
    text += "\r\n";
  }
  return text;
}

}  // namespace

// The view points into storage that lasts until the program ends and is not changed after it is
// built, so callers may keep it without copying.
std::string_view infoPageText(int page) {
  // The lambda runs once, on the first call, whatever page that call asks for. Joining on first
  // use also means the strings are not built in a run that never opens the pages.
  static const std::array<std::string, kInfoPageCount> texts = [] {
    std::array<std::string, kInfoPageCount> t;
    // Both arrays take their size from kInfoPageCount, so index i is valid in each. A page added
    // to the table needs that constant raised; a constant larger than the table would give pages
    // holding just the opening line feed.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = join(kPages[i]);
    return t;
  }();
  // The test has to come before the subtraction below: page 0 would become -1 and, cast to size_t,
  // a huge index.
  if (page < 1 || page > kInfoPageCount) return {};
  // Pages count from 1 and the array from 0, so page 10 is texts[9].
  return texts[static_cast<std::size_t>(page - 1)];
}
