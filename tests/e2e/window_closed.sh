#!/usr/bin/env bash
# The program ended from outside saves the order: its tmux window closed
# (SIGHUP) in the middle of a form, and SIGTERM during a call through nebhost
# (the line dropped and its lock file gone, transmitSeq advanced past a call
# whose records went out). The next start shows what was typed.
source "$(dirname "$0")/lib.bash" "$@"

title="O R D E R   E N T R Y   A N D   T R A N S M I S S I O N"
neb_pid() { pgrep -P "$(t display-message -p '#{pane_pid}')" | head -1; }
# ended PID: waits up to 10 s for the process to end.
ended() { wait_until 10 not_running "$1"; }
# restart [VAR=value ...]: a new tmux and program, once the one before has
# ended (closing its window saves the order, which takes a moment).
restart() {
  local old
  old=$(neb_pid 2>/dev/null)
  fresh_tmux
  [ -z "$old" ] || ended "$old" || return 1
  rm -f "$E2E_DIR/exit-status"
  start_neb "$@"
  wait_for "$title" 10
}
# open_sold_to: from the menu bar on Info.
open_sold_to() {
  keys Right Right Enter
  wait_for "City, St Zip:"
}

start_neb
wait_for "$title" 10 || finish
open_sold_to || finish
keys -l "jane doe"; keys Enter
keys -l "12 main"
wait_for "12 MAIN" || finish
pid=$(neb_pid)
t kill-session
check "the program ends when its window closes" ended "$pid"
check "the order file is written whole" test "$(stat -c %s "$E2E_DIR/neb20.cnf" 2>/dev/null)" = 665
check "for the user alone" test "$(stat -c %a "$E2E_DIR/neb20.cnf")" = 600
restart || finish
open_sold_to || finish
check "the name typed before the window closed" on_screen "Name: JANE DOE"
check "the address line that was being edited" on_screen "Address: 12 MAIN"
keys Escape
check "Esc closes Sold To" gone "City, St Zip:"

# SIGTERM in step 6, while the records go out: between the program and
# nebhost a relay passes every byte, and from the first record's DC1 on holds
# the host's answers back, so that the program waits there (16 tries of 5 s).
rm -f "$E2E_DIR/neb20.cnf"
mkdir "$E2E_DIR/lock"
start_host
python3 - "$E2E_DIR/com1" "$E2E_DIR/relay" >"$E2E_DIR/relay.log" 2>&1 <<'PY' &
import os, select, sys, time, tty
host = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(host)
master, slave = os.openpty()
tty.setraw(slave)
os.symlink(os.ttyname(slave), sys.argv[2])
os.close(slave)  # the program's side: the master reads EIO until it is opened, and again once it is closed
opened = held = False
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    ready, _, _ = select.select([master, host], [], [], 1)
    if master in ready:
        try:
            data = os.read(master, 4096)
        except OSError:
            if opened:
                break  # the program has closed the line: so does the relay, towards the host
            time.sleep(0.05)
            continue
        opened = True
        held = held or b"\x11" in data
        os.write(host, data)
    if host in ready:
        data = os.read(host, 4096)
        if not held:
            os.write(master, data)
os.close(host)
PY
E2E_RELAY_PID=$!
trap 'kill "$E2E_RELAY_PID" 2>/dev/null; e2e_cleanup' EXIT
wait_for_file "$E2E_DIR/relay" || { echo "the relay did not start"; cat "$E2E_DIR/relay.log"; exit 1; }
restart NEB_COM1="$E2E_DIR/relay" NEB_LOCK_DIR="$E2E_DIR/lock" || finish
type_order || finish
transmit || finish
wait_for "►Transmit Order Data" 30 || finish
check "the port's lock file is taken during the call" test -n "$(ls -A "$E2E_DIR/lock")"
kill -TERM "$(neb_pid)"
wait_for_exit 10
check "SIGTERM ends the program by the signal" grep -qx "neb exited 143" "$E2E_DIR/exit-status"
check "the terminal is given back" off_screen "Transmit Order Data"
check "the port's lock file is gone" test -z "$(ls -A "$E2E_DIR/lock")"
check "the order file is written whole" test "$(stat -c %s "$E2E_DIR/neb20.cnf" 2>/dev/null)" = 665
check "transmitSeq advanced past the call whose records went out" \
  test "$(od -An -tu2 -j663 -N2 "$E2E_DIR/neb20.cnf" | tr -d ' ')" = 1
check "the host saw the line close in the middle of the records" wait_until 5 grep -q "call 1 ended: line-closed" "$E2E_DIR/nebhost.log"
kill "$E2E_RELAY_PID" 2>/dev/null
restart || finish
open_sold_to || finish
check "the next start shows the order typed before the call" on_screen "Name: JOHN Q PUBLIC"
finish
