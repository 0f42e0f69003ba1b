#!/usr/bin/env bash
# A tls:// port whose host does not answer: the program waits up to 10 s for
# the connection and its handshake. Esc cancels there as in the steps after
# it, whether the connection never comes (a listener whose queue is full) or
# the handshake is never answered (a listener that never speaks); another key
# neither cancels nor closes the alert that follows, which names the reason.
# OpenSSL is loaded only then: at the menu the program has no libssl mapped.
source "$(dirname "$0")/lib.bash" "$@"
command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is needed for the listeners"; exit 77; }

python3 - "$E2E_DIR/ports" <<'PY' &
import os, socket, sys, time
full = socket.socket()
full.bind(("127.0.0.1", 0))
full.listen(0)
filler = socket.socket()
filler.connect(full.getsockname())  # the queue's one place: later connections never come
mute = socket.socket()
mute.bind(("127.0.0.1", 0))
mute.listen(8)  # connections are made by the kernel; nothing is ever said on them
with open(sys.argv[1] + ".new", "w") as f:
    f.write(f"{full.getsockname()[1]} {mute.getsockname()[1]}\n")
os.rename(sys.argv[1] + ".new", sys.argv[1])
time.sleep(240)
PY
E2E_HOST_PID=$!
wait_for_file "$E2E_DIR/ports"
read -r full mute <"$E2E_DIR/ports" || { echo "the listeners did not start"; exit 1; }

# neb_pid: the program in the tmux pane (the pane's shell runs it as its child).
neb_pid() { pgrep -P "$(t display-message -p '#{pane_pid}')" -x neb; }
# libssl_mapped: whether the running program has libssl mapped (fails without a program).
libssl_mapped() { grep -q 'libssl\.so' "/proc/$(neb_pid)/maps"; }
no_libssl() {
  local maps
  maps=$(cat "/proc/$(neb_pid)/maps") && [ -n "$maps" ] && ! grep -q 'libssl\.so' <<<"$maps"
}
# connecting PORT: whether the program holds a TCP socket to PORT on loopback,
# the connection or its handshake under way.
connecting() { ss -Htnp dst "127.0.0.1:$1" | grep -qF "pid=$(neb_pid),"; }

# cancel_connect PORT WHAT: Esc in step 1 on tls:// to PORT, once the program
# waits for the connection or its handshake.
cancel_connect() {
  run_neb NEB_COM1="tls://127.0.0.1:$1" || return 1
  check "$2: no libssl at the menu" no_libssl
  transmit || return 1
  wait_for "Initialize Com Port" || return 1
  local started=$SECONDS
  check "$2: the program waits on its connection" wait_until 5 connecting "$1" || return 1
  keys Escape
  wait_for "Transmission cancelled" 4 || return 1
  check "$2: cancelled at once, not at the end of the 10 s wait" test $((SECONDS - started)) -lt 5
  check "$2: cancel alert, second line" on_screen "The order was not sent"
  check "$2: step 1 keeps its triangle" test "$(screen_cut 4 52 20)" = "►Initialize Com Port"
  check "$2: libssl loaded for the tls:// port" libssl_mapped
  keys Enter
  check "$2: progress box gone" gone "Initialize Com Port"
  quit
}

run_neb || finish
type_order || finish
quit || finish

cancel_connect "$full" "connection never made" || finish
cancel_connect "$mute" "handshake never answered" || finish

# No Esc: a key typed during the wait is thrown away, and the alert stays up
# until a key is pressed while it is shown.
run_neb NEB_COM1="tls://127.0.0.1:$mute" || finish
transmit || finish
wait_for "Initialize Com Port" || finish
check "the program waits on its connection" wait_until 5 connecting "$mute" || finish
keys x
wait_for "Invalid Port Number" 15 || finish
check "the alert names the port and the reason" on_screen "tls://127.0.0.1:$mute: no answer to the TLS handshake"
sleep 1  # a fixed wait: the alert is to stay
check "the key typed during the wait did not close the alert" on_screen "Invalid Port Number"
keys Enter
check "alert closed by the key pressed while it was shown" gone "Invalid Port Number"
quit || finish
finish
