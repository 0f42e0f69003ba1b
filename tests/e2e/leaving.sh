#!/usr/bin/env bash
# The ways the real program ends that do not go through the screens: --help,
# -h, --version and an unknown option without a terminal; Abort in the disk error
# dialog (an fsync failing with EIO, made so by strace) leaving one line on
# the normal screen and exit status 3; and Ctrl-C / Ctrl-\ sent while the
# program saves after Exit (the save held up by strace) leaving it to finish
# with 0.
source "$(dirname "$0")/lib.bash" "$@"

stop() { check "$1" false; finish; }

# No terminal at all: a new session, stdin from /dev/null, output to files.
out=$E2E_DIR/out err=$E2E_DIR/err
setsid "$E2E_BUILD/neb" --help </dev/null >"$out" 2>"$err"
check "--help: exit 0" test $? -eq 0
check "--help: usage on stdout" grep -q "^Usage: neb \[--help | --version\]" "$out"
check "--help: nothing on stderr" test ! -s "$err"
setsid "$E2E_BUILD/neb" -h </dev/null >"$E2E_DIR/out-h" 2>"$err"
check "-h: exit 0" test $? -eq 0
check "-h: the same text as --help" cmp -s "$out" "$E2E_DIR/out-h"
setsid "$E2E_BUILD/neb" --version </dev/null >"$out" 2>"$err"
check "--version: exit 0" test $? -eq 0
check "--version: the version on stdout" grep -qE "^neb \(NEB Order Entry\) [0-9]+\.[0-9]+\.[0-9]+$" "$out"
setsid "$E2E_BUILD/neb" --frobnicate </dev/null >"$out" 2>"$err"
check "unknown option: exit 2" test $? -eq 2
check "unknown option: one line on stderr" test "$(wc -l <"$err")" -eq 1
check "unknown option: it names the option" grep -q -- "--frobnicate" "$err"
check "unknown option: nothing on stdout" test ! -s "$out"

command -v strace >/dev/null 2>&1 || { echo "SKIP: strace is not installed"; finish; }

# start_traced STRACE-OPTIONS: the program under strace in tmux, its pid in
# $E2E_DIR/pid (the shell that writes it becomes the program). LeakSanitizer
# cannot run under ptrace: in the sanitizer build it is off for these runs.
start_traced() {
  fresh_tmux
  rm -f "$E2E_DIR/exit-status" "$E2E_DIR/neb20.cnf" "$E2E_DIR/pid"
  t -f /dev/null new-session -d -x 80 -y 25 -c "$E2E_DIR" \
    "strace -f -qq -o /dev/null $1 sh -c 'echo \$\$ > pid; exec env LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 $E2E_BUILD/neb'; \
     echo \"neb exited \$?\" > '$E2E_DIR/exit-status'; sleep 30"
  t set-option -g remain-on-exit on >/dev/null 2>&1
}

# Abort: every fsync fails with EIO, the dialog offers Retry, Abort, Fail.
start_traced "-e trace=fsync -e inject=fsync:error=EIO"
wait_for "O R D E R   E N T R Y" 10 || stop "the program started under strace"
keys End Enter
wait_for "Exit Program" || stop "the Exit box"
keys Down Enter
wait_for "Device Write Fault" 10 || stop "the disk error dialog"
check "the dialog names the drive" on_screen "Drive C: Write Error"
keys Down Enter
wait_for_exit 10 || stop "the program ended after Abort"
check "Abort: exit status 3" grep -qx "neb exited 3" "$E2E_DIR/exit-status"
line="neb: writing neb20.cnf failed (Device Write Fault); the order was not saved."
check "Abort: one line on the normal screen" on_screen "$line"
check "Abort: the full screen is gone" off_screen "O R D E R   E N T R Y"
check "Abort: no order file" test ! -e "$E2E_DIR/neb20.cnf"

# Ctrl-C and Ctrl-\ (as kill sends them; the terminal is raw) during the
# save: each fsync is held up for 1.5 s.
start_traced "-e trace=fsync -e inject=fsync:delay_enter=1500000"
wait_for "O R D E R   E N T R Y" 10 || stop "the program started under strace"
pid=$(cat "$E2E_DIR/pid")
keys End Enter
wait_for "Exit Program" || stop "the Exit box"
keys Down Enter
sleep 0.5  # a fixed wait, into the first held fsync: the program is not to end
check "still saving when the signals come" test ! -e "$E2E_DIR/exit-status"
kill -INT "$pid"
kill -QUIT "$pid"
wait_for_exit 10 || stop "the program ended after the save"
check "signals during the save: exit status 0" grep -qx "neb exited 0" "$E2E_DIR/exit-status"
check "signals during the save: the order file is whole" test "$(stat -c %s "$E2E_DIR/neb20.cnf" 2>/dev/null)" = 665

finish
