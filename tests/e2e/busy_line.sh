#!/usr/bin/env bash
# A modem that answers the dial with BUSY: the busy alert, the port closed, and
# the sequence number unchanged.
source "$(dirname "$0")/lib.bash" "$@"

start_host --answer busy
start_neb NEB_COM1="$E2E_DIR/com1"
wait_for "O R D E R   E N T R Y" || finish
type_order || finish
transmit || finish
wait_for "All lines are busy at this time." 20 || finish
check "busy alert, second line" on_screen "Please wait one minute before"
check "busy alert, third line" on_screen "trying again."
check "step 4 keeps its triangle" test "$(screen_cut 7 52 16)" = "►Wait For Answer"
keys Enter
check "progress box gone" gone "Wait For Answer"
check "the port is free again: a second program can open it" python3 -c "
import fcntl, os, sys
fd = os.open('$E2E_DIR/com1', os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)"
check "no order logged" bash -c "! '$E2E_BUILD/nebhost' --json --db '$E2E_DIR/orders.db' | grep -q NEB0"
finish
