#!/usr/bin/env bash
# An order typed into the real program and transmitted over tls:// to nebhost
# --listen-tls, with a CA and certificates made for the test: the
# acknowledgement alert, then the order in the host's log. Before that, the
# refusals: a host key open to other users, and a host the program cannot
# trust or that is not this machine over plain tcp://.
source "$(dirname "$0")/lib.bash" "$@"
command -v openssl >/dev/null 2>&1 || { echo "SKIP: openssl is not installed"; exit 77; }
command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is needed to read the host's JSON"; exit 77; }
[ -x "$E2E_BUILD/nebhost" ] || { echo "SKIP: $E2E_BUILD/nebhost is not built"; exit 77; }

certs=$E2E_DIR/certs
mkdir "$certs"
bash "$E2E_SOURCE/tests/support/test_certs.sh" "$certs" || { echo "could not make the certificates"; exit 1; }

# A private key that group or others may read is refused at start.
for mode in 0644 0640 0604; do
  cp "$certs/localhost.key" "$certs/open.key"
  chmod "$mode" "$certs/open.key"
  "$E2E_BUILD/nebhost" --listen-tls 127.0.0.1:0 --cert "$certs/localhost.pem" --key "$certs/open.key" \
    --db "$E2E_DIR/refused.db" >"$E2E_DIR/refused.out" 2>&1
  status=$?
  check "key of mode $mode refused with exit status 1" test "$status" -eq 1
  check "key of mode $mode: the message names the key" grep -q "^nebhost: .*open.key: the private key is open to other users" "$E2E_DIR/refused.out"
done
check "no order log made by a refused start" test ! -e "$E2E_DIR/refused.db"

# host_tls: nebhost on a free loopback port; sets E2E_PORT from its log.
host_tls() {
  # The log of a host started before goes first: its port line would be read
  # before the new host has even opened the file.
  : >"$E2E_DIR/nebhost.log"
  "$E2E_BUILD/nebhost" --listen-tls 127.0.0.1:0 --cert "$certs/$1.pem" --key "$certs/$1.key" \
    --db "$E2E_DIR/orders.db" 2>"$E2E_DIR/nebhost.log" &
  E2E_HOST_PID=$!
  E2E_PORT=$(log_port '.*serving tls:127\.0\.0\.1:\([0-9]*\).*') || exit 1
}

# refused PORT_PATH REASON [VAR=value ...]: a transmission that stops at the
# port alert, its last line the port and the reason.
refused() {
  local path=$1 reason=$2
  shift 2
  run_neb NEB_COM1="$path" "$@" || return 1
  transmit || return 1
  wait_for "Invalid Port Number" 15 || return 1
  check "refused $path: $reason" on_screen "$path: $reason"
  keys Enter
  gone "Invalid Port Number" || true
  quit
}

# The order is typed once and kept in neb20.cnf for every run after.
run_neb || finish
type_order || finish
quit || finish

host_tls self
refused "tls://localhost:$E2E_PORT" "certificate not trusted" || finish
refused "tls://localhost:$E2E_PORT" "certificate not trusted" NEB_TLS_CA="$certs/ca.pem" || finish
kill "$E2E_HOST_PID"; wait "$E2E_HOST_PID" 2>/dev/null
host_tls other
refused "tls://localhost:$E2E_PORT" "certificate is for another name" NEB_TLS_CA="$certs/ca.pem" || finish
# Plain TCP to an address that is not this machine: refused before any
# connection is tried (a documentation address that nothing answers on).
refused "tcp://192.0.2.1:$E2E_PORT" "tcp:// is only for this machine: use tls://" || finish
kill "$E2E_HOST_PID"; wait "$E2E_HOST_PID" 2>/dev/null

host_tls localhost
run_neb NEB_COM1="tls://localhost:$E2E_PORT" NEB_TLS_CA="$certs/ca.pem" || finish
transmit || finish
wait_for "Synchronize With NEB" 10 || finish
wait_for "Acknowledgement number is: " 40 || finish
ack=$(screen | grep -o 'Acknowledgement number is: [^║ ]*' | sed 's/.*: //')
check "success line under the number" on_screen "Order successfully transmitted to NEB"
keys Enter

check "the host took the order over TLS" python3 - "$E2E_BUILD/nebhost" "$E2E_DIR/orders.db" "$ack" <<'PY'
import json, subprocess, sys
host, db, ack = sys.argv[1:4]
orders = json.loads(subprocess.run([host, "--json", "--db", db], check=True, capture_output=True, text=True).stdout)
if isinstance(orders, dict):
    orders = orders.get("orders", [])
flat = json.dumps(orders)
problems = []
if len(orders) != 1: problems.append(f"{len(orders)} orders logged")
if ack not in flat: problems.append(f"ack {ack!r} missing")
for text in ("JOHN Q PUBLIC", "0131103628", "DESIGN PATTERNS", "1111"):
    if text not in flat: problems.append(f"{text!r} missing")
if "4111 1111 1111 1111" in flat or "4111111111111111" in flat: problems.append("card number in the clear")
for p in problems: print("  " + p)
sys.exit(1 if problems else 0)
PY
check "the host logged the call on its TLS line" grep -q "call 1 on tls:127.0.0.1:$E2E_PORT" "$E2E_DIR/nebhost.log"
finish
