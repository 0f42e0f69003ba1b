# Helpers for end-to-end tests: the real build/neb in a tmux of 80x25 of its
# own (a private server socket), files in a temporary directory.
# Sourced by the tests (tests/e2e/*.sh) with the build and source directories.

set -u
export LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/waits.bash"
E2E_BUILD=${1:?build dir}
E2E_SOURCE=${2:?source dir}
E2E_BUILD=$(cd "$E2E_BUILD" && pwd)
E2E_SOCKET="neb-e2e-$$-$RANDOM"
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/neb-e2e.XXXXXX")
E2E_FAILS=0
# The port's UUCP lock files in a directory of the test's own: every test's
# port is a link named com1, whose lock name LCK..com1 they would all share.
export NEB_LOCK_DIR="$E2E_DIR/run-lock"
mkdir "$NEB_LOCK_DIR"

command -v tmux >/dev/null 2>&1 || { echo "SKIP: tmux is not installed"; exit 77; }
[ -x "$E2E_BUILD/neb" ] || { echo "SKIP: $E2E_BUILD/neb is not built"; exit 77; }

e2e_cleanup() {
  tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1
  [ -n "${E2E_HOST_PID:-}" ] && kill "$E2E_HOST_PID" >/dev/null 2>&1
  rm -rf "$E2E_DIR"
}
trap e2e_cleanup EXIT

t() { LC_ALL=C.UTF-8 tmux -u -L "$E2E_SOCKET" "$@"; }

# not_running PID: whether the process has ended.
not_running() { ! kill -0 "$1" 2>/dev/null; }

# fresh_tmux: ends this test's tmux server, waits for what ran in its panes
# to end (a program the hang-up ends saves its order first, and holds the
# order file until it has), and takes a new socket for the next start_neb. A
# server that is still exiting can take a new session on its old socket down
# with it ("server exited unexpectedly").
fresh_tmux() {
  local programs p
  programs=$(t list-panes -a -F '#{pane_pid}' 2>/dev/null | xargs -r -n 1 pgrep -P)
  t kill-server >/dev/null 2>&1
  for p in $programs; do wait_until 10 not_running "$p"; done
  E2E_SOCKET="neb-e2e-$$-$RANDOM$RANDOM"
}

# start_neb [VAR=value ...]: starts the program in E2E_DIR.
start_neb() {
  t -f /dev/null new-session -d -x 80 -y 25 -c "$E2E_DIR" \
    "env LC_ALL=C.UTF-8 $* '$E2E_BUILD/neb'; echo \"neb exited \$?\" > '$E2E_DIR/exit-status'; sleep 30"
  t set-option -g remain-on-exit on >/dev/null 2>&1
}

# start_host [options]: nebhost on a pseudo-terminal at $E2E_DIR/com1, its
# order log in $E2E_DIR/orders.db; start_neb then needs NEB_COM1=$E2E_DIR/com1.
start_host() {
  [ -x "$E2E_BUILD/nebhost" ] || { echo "SKIP: $E2E_BUILD/nebhost is not built"; exit 77; }
  "$E2E_BUILD/nebhost" --pty "$E2E_DIR/com1" --db "$E2E_DIR/orders.db" "$@" 2>"$E2E_DIR/nebhost.log" &
  E2E_HOST_PID=$!
  wait_for_file "$E2E_DIR/com1" && return 0
  echo "nebhost did not make its pseudo-terminal"; cat "$E2E_DIR/nebhost.log"; exit 1
}

screen() { t capture-pane -p; }
# The screen with its colours as escape sequences.
screen_attrs() { t capture-pane -p -e; }
screen_row() { screen | sed -n "$(( $1 + 1 ))p"; }
# screen_cut ROW COL LEN: the characters of a row from column COL (0-based).
screen_cut() { local line; line=$(screen_row "$1"); printf '%s' "${line:$2:$3}"; }

keys() { t send-keys "$@"; }

# wait_for_exit [seconds]: until the program has ended (its shell wrote the
# exit status).
wait_for_exit() { wait_for_file "$E2E_DIR/exit-status" "${1:-5}"; }

# wait_for TEXT [seconds]: until TEXT stands on the screen.
wait_for() {
  local text=$1
  wait_until "${2:-5}" on_screen "$text" && return 0
  echo "timed out waiting for: $text"
  screen | sed 's/^/  | /'
  E2E_FAILS=$((E2E_FAILS + 1))  # so that "|| finish" fails the test
  return 1
}

# wait_for_row ROW TEXT [seconds]: until row ROW begins with TEXT.
row_begins() { [[ "$(screen_row "$1")" == "$2"* ]]; }
wait_for_row() {
  local r=$1 text=$2
  wait_until "${3:-5}" row_begins "$r" "$text" && return 0
  echo "timed out waiting for row $r to begin with: $text"
  screen | sed 's/^/  | /'
  E2E_FAILS=$((E2E_FAILS + 1))
  return 1
}

# on_screen TEXT / off_screen TEXT: whether TEXT stands anywhere on the screen.
on_screen() { screen | grep -qF -- "$1"; }
off_screen() { ! on_screen "$1"; }
# gone TEXT [seconds]: waits until TEXT no longer stands on the screen.
gone() { wait_until "${2:-5}" off_screen "$1"; }
# wait_gone TEXT [seconds]: gone, and as with wait_for a time-out shows the
# screen and counts as a failed check.
wait_gone() {
  gone "$1" "${2:-5}" && return 0
  echo "timed out waiting for this to go: $1"
  screen | sed 's/^/  | /'
  E2E_FAILS=$((E2E_FAILS + 1))
  return 1
}
# cut_is ROW COL LEN TEXT: whether those characters of the row are TEXT.
cut_is() { [ "$(screen_cut "$1" "$2" "$3")" = "$4" ]; }
# wait_for_cut ROW COL LEN TEXT [seconds]: waits until they are.
wait_for_cut() { wait_until "${5:-5}" cut_is "$1" "$2" "$3" "$4"; }

# check DESCRIPTION COMMAND...: prints whether COMMAND succeeded, counts a
# failure, and fails with it.
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok - $what"
  else
    echo "FAIL - $what"
    E2E_FAILS=$((E2E_FAILS + 1))
    return 1
  fi
}

finish() {
  if [ "$E2E_FAILS" -ne 0 ]; then
    echo "$E2E_FAILS check(s) failed"
    screen | sed 's/^/  | /'
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# logged_port PATTERN: the port in the first line of nebhost's log that
# matches PATTERN (a sed group), if there is one yet.
logged_port() { sed -n "s/$1/\\1/p" "$E2E_DIR/nebhost.log" | head -1; }
has_logged_port() { [ -n "$(logged_port "$1")" ]; }
# log_port PATTERN: that port, waiting for it.
log_port() {
  wait_until 5 has_logged_port "$1" && { logged_port "$1"; return 0; }
  echo "nebhost did not start" >&2; cat "$E2E_DIR/nebhost.log" >&2; return 1
}

# type_order [PAYMENT CARD]: a complete order through the forms, from the menu bar
# on Info: buyer (recipient pre-filled), Postal Service, the card payment (2, Visa,
# by default) with its card, two lines.
type_order() {
  local payment=${1:-2} card=${2:-4111 1111 1111 1111}
  keys Right Right Enter
  wait_for "City, St Zip:" || return 1
  keys -l "john q public"; keys Enter
  keys -l "12 main st"; keys Enter Enter
  keys -l "springfield il 62701"; keys Enter
  keys -l "2175550123"; keys Enter
  wait_gone "City, St Zip:" || return 1
  keys Right Enter
  wait_for "City, St Zip:" || return 1
  keys PageDown
  wait_gone "City, St Zip:" || return 1
  keys Right Enter
  wait_for "Ship Via:" || return 1
  keys -l "2"; keys Enter
  keys -l "$payment"; keys Enter
  wait_for "Issued To:" || return 1
  keys -l "$card"; keys Enter
  keys -l "1229"; keys Enter
  keys -l "jane public"; keys Enter
  wait_gone "Ship Via:" || return 1
  type_order_lines
}

# type_order_lines: opens Selections (the next item) and fills two order lines.
type_order_lines() {
  keys Right Enter
  wait_for "ISBN Number" || return 1
  keys -l "0131103628"; keys Enter
  keys -l "c programming"; keys Enter
  keys -l "2"; keys Enter
  keys -l "0201633612"; keys Enter
  keys -l "design patterns"; keys Enter
  keys -l "1"; keys PageDown
  wait_gone "ISBN Number"
}

# quit: Exit from the menu bar, which writes the order file; waits for the end.
quit() {
  keys End Enter
  wait_for "Exit Program" || return 1
  keys Down Enter
  wait_for_exit && return 0
  echo "the program did not end"; E2E_FAILS=$((E2E_FAILS + 1)); return 1
}

# run_neb [VAR=value ...]: the program afresh on the order kept in neb20.cnf.
run_neb() {
  fresh_tmux
  rm -f "$E2E_DIR/exit-status"
  start_neb "$@"
  wait_for "O R D E R   E N T R Y" 10 || { cat "$E2E_DIR/exit-status" 2>/dev/null; return 1; }
}

# transmit: Transmit from wherever the bar is, confirming in its pick box.
transmit() {
  keys End Left Enter
  wait_for "Transmit Order to NEB" || return 1
  keys Down Enter
}
