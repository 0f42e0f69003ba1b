#!/usr/bin/env bash
# A port that another program holds by its UUCP lock file: the port alert
# names the device and the holder, nothing is sent. Once the holder is gone its
# lock is stale: the call goes ahead, the program's own lock file stands while
# it holds the port and goes with the close.
source "$(dirname "$0")/lib.bash" "$@"

start_host --answer busy
mkdir "$E2E_DIR/lock"
device=$(readlink -f "$E2E_DIR/com1")
lock="$E2E_DIR/lock/LCK..$(printf '%s' "${device#/dev/}" | tr / _)"
sleep 60 &
holder=$!
printf '%10d\n' "$holder" > "$lock"

start_neb NEB_COM1="$E2E_DIR/com1" NEB_LOCK_DIR="$E2E_DIR/lock"
wait_for "O R D E R   E N T R Y" || finish
type_order || finish
transmit || finish
wait_for "in use by another program (pid $holder)" 10 || finish
check "port alert, first lines" on_screen "Invalid Port Number"
check "port alert names the device" on_screen "$E2E_DIR/com1: in use by another program (pid $holder)"
check "the holder's lock is untouched" test "$(cat "$lock")" = "$(printf '%10d' "$holder")"
keys Enter
check "the alert closes" gone "Invalid Port Number"

kill "$holder"
wait "$holder" 2>/dev/null
transmit || finish
wait_for "All lines are busy at this time." 20 || finish
neb_pid=$(tr -d ' \n' < "$lock")
check "the stale lock was replaced by the program's own" test "$(cat "/proc/$neb_pid/comm" 2>/dev/null)" = neb
check "in the ten-character form" test "$(head -c 11 "$lock" | wc -c)" = 11
keys Enter
check "the lock goes with the port" wait_until 5 test ! -e "$lock"
check "nothing else left in the lock directory" test -z "$(ls -A "$E2E_DIR/lock")"
finish
