#!/usr/bin/env bash
# Esc while the modem waits for the host to answer ends the call: the dial is
# stopped, the port closed and free for the next call, the order not sent and
# its sequence number unchanged.
source "$(dirname "$0")/lib.bash" "$@"

start_host --answer silent
start_neb NEB_COM1="$E2E_DIR/com1"
wait_for "O R D E R   E N T R Y" || finish
type_order || finish

# dialled N: whether the host has seen N dials (and left each unanswered).
dialled() { [ "$(grep -c 'answered silent' "$E2E_DIR/nebhost.log")" -ge "$1" ]; }

# cancel_during_wait N: transmits, presses Esc once the host has seen the Nth
# dial, in the wait for the answer, and checks the alert.
cancel_during_wait() {
  transmit || return 1
  check "step 4 under way" wait_for_cut 7 52 16 "►Wait For Answer" 20 || return 1
  check "the host saw dial $1" wait_until 5 dialled "$1" || return 1
  keys Escape
  wait_for "Transmission cancelled" 5 || return 1
  check "cancel alert, second line" on_screen "The order was not sent"
  check "step 4 keeps its triangle" test "$(screen_cut 7 52 16)" = "►Wait For Answer"
  keys Enter
  check "progress box gone" gone "Wait For Answer"
}

started=$(date +%s)
cancel_during_wait 1 || finish
check "cancelled long before the 45 s wait for the carrier ended" test $(($(date +%s) - started)) -lt 30
check "the port is free again: a second program can open it" python3 -c "
import fcntl, os
fd = os.open('$E2E_DIR/com1', os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)"

# A second call gets through the port open and dials again.
cancel_during_wait 2 || finish
check "no port alert on the second call" off_screen "Invalid Port Number"
check "the host saw both dials" test "$(grep -c 'answered silent' "$E2E_DIR/nebhost.log")" -eq 2
check "no order logged" bash -c "! '$E2E_BUILD/nebhost' --json --db '$E2E_DIR/orders.db' | grep -q NEB0"

# The sequence number is unchanged when the order file is written at Exit.
quit
check "order file keeps sequence 0" python3 -c "
import struct, sys
d = open('$E2E_DIR/neb20.cnf', 'rb').read()
sys.exit(0 if struct.unpack('<h', d[663:665])[0] == 0 else 1)"
finish
