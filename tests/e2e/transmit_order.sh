#!/usr/bin/env bash
# A complete order typed into the real program and transmitted through nebhost
# on a pseudo-terminal: the acknowledgement alert, then the order in the host's
# log field by field.
source "$(dirname "$0")/lib.bash" "$@"
command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is needed to read the host's JSON"; exit 77; }

start_host
start_neb NEB_COM1="$E2E_DIR/com1"
wait_for "O R D E R   E N T R Y" || finish
type_order || finish
transmit || finish
wait_for "Synchronize With NEB" 5 || finish
wait_for "Acknowledgement number is: " 40 || finish

ack=$(screen | grep -o 'Acknowledgement number is: [^║ ]*' | sed 's/.*: //')
check "success line under the number" on_screen "Order successfully transmitted to NEB"
check "an acknowledgement number of 1 to 12 characters" test -n "$ack" -a "${#ack}" -le 12
keys Enter
check "progress box gone after the alert" gone "Synchronize With NEB"

check "the host logged the order field by field" python3 - "$E2E_BUILD/nebhost" "$E2E_DIR/orders.db" "$ack" <<'PY'
import json, subprocess, sys
host, db, ack = sys.argv[1:4]
orders = json.loads(subprocess.run([host, "--json", "--db", db], check=True, capture_output=True, text=True).stdout)
if isinstance(orders, dict):
    orders = orders.get("orders", [])
if len(orders) != 1:
    print(f"  {len(orders)} orders logged"); sys.exit(1)
o = orders[0]
flat = json.dumps(o)
problems = []
def has(text, what):
    if text not in flat:
        problems.append(f"{what}: {text!r} missing")
if o.get("ack_number", o.get("ack")) != ack:
    problems.append(f"ack number {o.get('ack_number', o.get('ack'))!r} != {ack!r}")
has("2175550123", "account")
for text, what in [("JOHN Q PUBLIC", "names"), ("12 MAIN ST", "address"), ("SPRINGFIELD IL 62701", "city"),
                   ("217-555-0123", "phone"),
                   ("1111", "card's last digits"), ("12/29", "expiry"), ("JANE PUBLIC", "holder"),
                   ("0131103628", "isbn 1"), ("C PROGRAMMING", "title 1"), ("0201633612", "isbn 2"),
                   ("DESIGN PATTERNS", "title 2")]:
    has(text, what)
for key, code, label in [("ship_via", 2, "U.S. Postal Service"), ("payment", 2, "Visa")]:
    if o.get(key) != {"code": code, "label": label}:
        problems.append(f"{key}: {o.get(key)!r}")
if "4111 1111 1111 1111" in flat:
    problems.append("card number stored in the clear")
lines = o.get("lines", [])
qtys = sorted(int(l.get("qty", -1)) for l in lines)
if qtys != [1, 2]:
    problems.append(f"quantities {qtys}")
if str(o.get("transmit_seq", o.get("seq"))) not in ("0", "00"):
    problems.append(f"sequence {o.get('transmit_seq', o.get('seq'))!r}")
for p in problems: print("  " + p)
sys.exit(1 if problems else 0)
PY

# The sequence number advanced and reaches the order file at Exit.
quit
check "order file keeps the ack number and sequence 1" python3 -c "
import struct, sys
d = open('$E2E_DIR/neb20.cnf', 'rb').read()
sys.exit(0 if d[651:663].rstrip(b' \0').decode() == '$ack' and struct.unpack('<h', d[663:665])[0] == 1 else 1)"

finish
