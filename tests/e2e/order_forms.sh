#!/usr/bin/env bash
# An order typed through the forms of the real program at 80x25, then saved by
# Exit and checked byte by byte in neb20.cnf.
source "$(dirname "$0")/lib.bash" "$@"
command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is needed to read neb20.cnf"; exit 77; }

start_neb
wait_for "O R D E R   E N T R Y" || finish

# Sold To, with a phone number that lacks its last four digits.
keys Right Right Enter
wait_for "City, St Zip:" || finish
keys -l "john q public"; keys Enter
keys -l "12 main st"; keys Enter Enter
keys -l "springfield il 62701"; keys Enter
keys -l "217555"; keys Enter
wait_for "Phone number field is incorrect" || finish
check "phone alert, second line" on_screen "Please enter buyer's phone number"
check "phone alert, third line" on_screen "(include area code)"
check "name shown upper-cased" on_screen "Name: JOHN Q PUBLIC"
keys Enter                      # closes the alert; editing starts again at Name
check "the phone alert closes" wait_gone "Phone number field is incorrect"
keys Enter Enter Enter Enter    # to Phone
# Typed on the numeric keypad, whose keys give digits as on a PC with Num Lock
# on (the terminal is not switched to the keypad's application mode, in which
# keypad 3 would arrive as the PgDn of the keypad's corner and close the form).
keys KP2 KP1 KP7 KP5 KP5 KP5 KP0 KP1 KP2 KP3
check "phone typed on the keypad" wait_for_cut 8 27 12 "217-555-0123"
keys KPEnter
check "Sold To closed after the fix" gone "City, St Zip:"

# Ship To starts from the buyer's lines.
keys Right Enter
wait_for "City, St Zip:" || finish
check "Ship To pre-filled with the buyer's name" test "$(screen_cut 4 31 19)" = "Name: JOHN Q PUBLIC"
check "Ship To pre-filled with the buyer's phone" on_screen "Phone: 217-555-0123"
keys PageDown
check "Ship To closed" gone "City, St Zip:"

# Spec Instr: Postal Service and Visa through the F1 lists, then the card box.
keys Right Enter
wait_for "Ship Via:" || finish
keys F1
wait_for "2: U.S. Postal Service" || finish
keys Down Enter Enter
keys F1
wait_for "2: Visa" || finish
keys Down Enter Enter
wait_for "Issued To:" || finish
keys -l "4111 1111 1111 1111"; keys Enter
keys -l "1229"; keys Enter
keys -l "jane public"; keys Enter
check "Spec Instr closed" gone "Ship Via:"

# Two order lines.
type_order_lines || finish

# Exit and save.
quit
check "program ended with 0" grep -q "neb exited 0" "$E2E_DIR/exit-status"

check "neb20.cnf holds what was typed" python3 - "$E2E_DIR/neb20.cnf" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
ok = True
def expect(offset, raw, what):
    global ok
    got = data[offset:offset + len(raw)]
    if got != raw:
        print(f"  {what} at {offset}: {got!r} != {raw!r}")
        ok = False
def line30(text):  # a 30-character line in 32 bytes: the text, NUL, a filler byte
    t = text.ljust(30).encode()
    return t + b"\0"
def short(text):    # a text shorter than its field: the text and a NUL
    return text.encode() + b"\0"
def num(n):
    return struct.pack("<h", n)
if len(data) != 665:
    print(f"  size {len(data)}"); sys.exit(1)
expect(0, num(1) + num(1) + b"    " + num(1), "setup")
expect(10, line30("JOHN Q PUBLIC"), "sold-to name")
expect(42, line30("12 MAIN ST"), "sold-to address1")
expect(74, line30(""), "sold-to address2")
expect(106, line30("SPRINGFIELD IL 62701"), "sold-to city")
expect(138, short("217-555-0123"), "sold-to phone")
expect(170, line30("JOHN Q PUBLIC"), "ship-to name")
expect(298, short("217-555-0123"), "ship-to phone")
expect(330, num(2) + num(2), "ship via, payment")
expect(363, line30("JOHN Q PUBLIC"), "MasterCard holder (filled from the buyer on opening)")
expect(395, b"4111 1111 1111 1111     ", "Visa number")
expect(419, b"12/29", "Visa expiry")
expect(424, line30("JANE PUBLIC"), "Visa holder")
expect(456, b"0131103628   " + b"C PROGRAMMING".ljust(24) + num(2), "line 1")
expect(495, b"0201633612   " + b"DESIGN PATTERNS".ljust(24) + num(1), "line 2")
expect(534, b" " * 13 + b" " * 24 + num(0), "line 3")
expect(651, b" " * 12 + num(0), "ack number and sequence")
sys.exit(0 if ok else 1)
PY

finish
