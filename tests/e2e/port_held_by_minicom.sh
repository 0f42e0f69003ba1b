#!/usr/bin/env bash
# A port held by the real minicom through a symbolic link: minicom names its
# UUCP lock after the link (LCK..com1), not after the pty the link leads to.
# Transmit then reports the port in use by minicom and leaves no lock behind.
# Once minicom has quit the call goes ahead, and while the program holds the
# port a new minicom on the same link finds it locked.
source "$(dirname "$0")/lib.bash" "$@"

command -v minicom >/dev/null 2>&1 || { echo "SKIP: minicom is not installed"; exit 77; }

# minicom in a tmux server of its own, with a configuration of the test's own:
# the port through the link, the lock directory, no modem strings.
MC_SOCKET="$E2E_SOCKET-minicom"
mc() { tmux -L "$MC_SOCKET" "$@"; }
trap 'mc kill-server >/dev/null 2>&1; e2e_cleanup' EXIT
start_minicom() {
  mc kill-server >/dev/null 2>&1
  mc -f /dev/null new-session -d -x 80 -y 25 "env HOME='$E2E_DIR/home' TERM=xterm minicom neb; sleep 30"
}
# minicom_shows TEXT: whether minicom's screen shows TEXT.
minicom_shows() { mc capture-pane -p | grep -qF -- "$1"; }
no_locks() { [ -z "$(ls -A "$E2E_DIR/lock")" ]; }

start_host --answer busy
mkdir "$E2E_DIR/lock" "$E2E_DIR/home"
printf 'pu port %s\npu lock %s\npu minit\npu mreset\n' "$E2E_DIR/com1" "$E2E_DIR/lock" >"$E2E_DIR/home/.minirc.neb"
check "com1 is a symbolic link" test -L "$E2E_DIR/com1"
device=$(readlink -f "$E2E_DIR/com1")
link_lock="$E2E_DIR/lock/LCK..com1"
device_lock="$E2E_DIR/lock/LCK..$(printf '%s' "${device#/dev/}" | tr / _)"

start_minicom
wait_until 5 test -s "$link_lock"
holder=$(tr -d ' \n' <"$link_lock" 2>/dev/null)
check "minicom locks the link's name" test "$(cat "/proc/$holder/comm" 2>/dev/null)" = minicom
check "and not the device's" test ! -e "$device_lock"

start_neb NEB_COM1="$E2E_DIR/com1" NEB_LOCK_DIR="$E2E_DIR/lock"
wait_for "O R D E R   E N T R Y" || finish
type_order || finish
transmit || finish
wait_for "in use by another program (pid $holder)" 10 || finish
check "port alert" on_screen "Invalid Port Number"
check "it names the link and minicom's pid" on_screen "$E2E_DIR/com1: in use by another program (pid $holder)"
check "minicom's lock is untouched" test "$(tr -d ' \n' <"$link_lock")" = "$holder"
check "no lock of the program's is left" test "$(ls -A "$E2E_DIR/lock")" = LCK..com1
keys Enter
check "the alert closes" gone "Invalid Port Number"

# minicom quits (its window closes): its lock goes, and the call goes ahead.
mc kill-server
check "minicom took its lock away" wait_until 5 test ! -e "$link_lock"
transmit || finish
wait_for "All lines are busy at this time." 20 || finish
neb_pid=$(tr -d ' \n' <"$device_lock" 2>/dev/null)
check "the program locks the device's name" test "$(cat "/proc/$neb_pid/comm" 2>/dev/null)" = neb
check "and the link's, with the same pid" test "$(tr -d ' \n' <"$link_lock" 2>/dev/null)" = "$neb_pid"

# The alert is up, the port still held: a new minicom finds it locked.
start_minicom
check "minicom finds the port locked" wait_until 5 minicom_shows "Device $E2E_DIR/com1 is locked."
check "minicom left the program's lock alone" test "$(tr -d ' \n' <"$link_lock" 2>/dev/null)" = "$neb_pid"
keys Enter
check "the alert closes" gone "All lines are busy at this time."
check "both locks go with the port" wait_until 5 no_locks
finish
