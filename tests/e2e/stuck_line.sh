#!/usr/bin/env bash
# A line that does not drain: a pseudo-terminal whose buffer is full before the
# program starts and whose other end never reads. The first modem command
# cannot go out; the send ends as a time-out, step 2 shows its alert, and the
# port is closed and free again.
source "$(dirname "$0")/lib.bash" "$@"

python3 - "$E2E_DIR/com1" <<'PY' &
import os, select, sys, termios, time, tty
master, slave = os.openpty()
os.symlink(os.ttyname(slave), sys.argv[1])
tty.setraw(slave)
os.set_blocking(slave, False)
block = b"J" * 4096
while True:
    try:
        os.write(slave, block)
    except BlockingIOError:
        # Full once no room comes back (the kernel moves bytes on a little later).
        if not select.select([], [slave], [], 0.1)[1]:
            break
open(sys.argv[1] + ".full", "w").close()
time.sleep(120)  # holds the master, never reads it
PY
E2E_HOST_PID=$!
wait_for_file "$E2E_DIR/com1.full" || { echo "the pseudo-terminal was not filled"; exit 1; }

mkdir "$E2E_DIR/lock"
start_neb NEB_COM1="$E2E_DIR/com1" NEB_LOCK_DIR="$E2E_DIR/lock"
wait_for "O R D E R   E N T R Y" || finish
type_order || finish
transmit || finish
wait_for "Modem failed to accept configuration command." 20 || finish
check "step 2 keeps its triangle" test "$(screen_cut 5 52 14)" = "►Program Modem"
keys Enter
check "progress box gone" gone "Program Modem"
check "the port is free again: a second program can open it" python3 -c "
import fcntl, os
fd = os.open('$E2E_DIR/com1', os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)"
check "its lock file is gone" test -z "$(ls -A "$E2E_DIR/lock")"
keys End Enter
check "the program still takes keys: Exit asks" wait_for "Do Not Exit" 5
finish
