#!/usr/bin/env bash
# Two real programs on one order file: the second start is refused with one
# line on stderr; once the first is killed, the next start runs.
source "$2/tests/e2e/lib.bash" "$@"

title="O R D E R   E N T R Y   A N D   T R A N S M I S S I O N"
start_neb
wait_for "$title" 20 || finish

second() { (cd "$1" && "$E2E_BUILD/neb" </dev/null >/dev/null 2>"$E2E_DIR/second.err"); }
second "$E2E_DIR"
check "the second start exits 1" test $? -eq 1
check "with one line on stderr" test "$(wc -l <"$E2E_DIR/second.err")" -eq 1
check "naming the file and its directory" \
  grep -qxF "neb: neb20.cnf in $(cd "$E2E_DIR" && pwd -P) is in use by another program" "$E2E_DIR/second.err"

# The same file through a link in another directory is the same file.
mkdir "$E2E_DIR/elsewhere"
ln -s "$E2E_DIR/neb20.cnf" "$E2E_DIR/elsewhere/neb20.cnf"
second "$E2E_DIR/elsewhere"
check "a link to the file in use is refused too" grep -qF "is in use by another program" "$E2E_DIR/second.err"

check "the first program still runs" on_screen "$title"

# Killed without a chance to clean up: the kernel lets go of the lock.
kill -KILL "$(t display-message -p '#{pane_pid}' | xargs pgrep -P | head -1)" 2>/dev/null
wait_for_exit 20
check "the first program was killed" grep -qx "neb exited 137" "$E2E_DIR/exit-status"
fresh_tmux
rm -f "$E2E_DIR/exit-status"
start_neb
check "after the first dies the next start runs" wait_for "$title" 20
finish
