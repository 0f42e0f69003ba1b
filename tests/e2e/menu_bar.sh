#!/usr/bin/env bash
# The title screen and the menu bar of the real program at 80x25.
source "$(dirname "$0")/lib.bash" "$@"

start_neb
wait_for "O R D E R   E N T R Y   A N D   T R A N S M I S S I O N" || finish

banner_top=" █$(printf '▀%.0s' $(seq 76))█"
banner_bottom=" █$(printf '▄%.0s' $(seq 76))█"
check "banner top edge on row 4" test "$(screen_row 4)" = "$banner_top"
check "banner bottom edge on row 20" test "$(screen_row 20)" = "$banner_bottom"
check "title line on row 23" test "$(screen_row 23)" = "            O R D E R   E N T R Y   A N D   T R A N S M I S S I O N"
check "the eight labels on row 1" test "$(screen_row 1)" = "  Info   Setup   Sold To   Ship To   Spec Instr   Selections   Transmit   Exit"
check "message row shows Info's message" test "$(screen_row 2)" = "Program Information"

# The highlighted label is drawn in another colour than the rest of row 1.
highlighted() { screen_attrs | sed -n 2p | grep -qE $'\e\\[[0-9;]*m'"$1"$'\e\\['; }
check "Info is highlighted" highlighted Info

keys Left
wait_for_row 2 "Exit Program and Return to DOS" || finish
check "Left from Info highlights Exit" highlighted Exit

keys s
wait_for_row 2 "Program Configuration Settings" || finish
check "s highlights Setup" highlighted Setup

keys x
sleep 0.3  # a fixed wait: nothing is to change
check "x changes nothing" test "$(screen_row 2)" = "Program Configuration Settings"

keys Escape
wait_for_row 2 "Program Information" || finish
check "Esc highlights Info" highlighted Info

finish
