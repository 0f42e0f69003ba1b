#!/usr/bin/env bash
# The real program through a line that flips one bit of the card number on its
# way to the host (a relay on loopback between the program's tcp:// port and
# nebhost --listen), the number typed with dots, as the card field allows: the
# host refuses the damaged frame, the program offers it again, and the order
# arrives. Nothing the host keeps or shows, the records, the trace and the log,
# --list, --json and --csv, the inbox pages, holds more than the number's last
# four digits.
source "$(dirname "$0")/lib.bash" "$@"
command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is needed for the relay"; exit 77; }
command -v curl >/dev/null 2>&1 || { echo "SKIP: curl is not installed"; exit 77; }
[ -x "$E2E_BUILD/nebhost" ] || { echo "SKIP: $E2E_BUILD/nebhost is not built"; exit 77; }

card=4929.3718.5620.9847

"$E2E_BUILD/nebhost" --listen 127.0.0.1:0 --http 127.0.0.1:0 --db "$E2E_DIR/orders.db" --trace \
  2>"$E2E_DIR/nebhost.log" &
E2E_HOST_PID=$!
host_port=$(log_port '.*serving tcp:127\.0\.0\.1:\([0-9]*\).*') || finish
http_port=$(log_port '.*inbox on http:\/\/127\.0\.0\.1:\([0-9]*\)\/.*') || finish

# The relay: one connection, both ways, flipping bit 6 of the sixth byte of the
# first card record's number ('3' becomes 's').
python3 - "$host_port" "$E2E_DIR/relay.port" "$E2E_DIR/relay.log" <<'PY' &
import re, select, socket, sys
host_port, port_file, log_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
open(port_file, "w").write(str(listener.getsockname()[1]))
listener.settimeout(120)
caller, _ = listener.accept()
host = socket.create_connection(("127.0.0.1", host_port))
seen, flipped = b"", 0
card_record = re.compile(rb"0000000010000018\d{12}0303")
while True:
    ready, _, _ = select.select([caller, host], [], [], 120)
    if not ready:
        break
    for s in ready:
        data = s.recv(4096)
        if not data:
            open(log_file, "w").write(f"flipped {flipped}\n")
            sys.exit(0)
        if s is caller:
            data = bytearray(data)
            for i in range(len(data)):
                seen = (seen + bytes([data[i]]))[-40:]
                if not flipped and len(seen) >= 38 and card_record.fullmatch(seen[-38:-6]):
                    data[i] ^= 0x40
                    flipped = 1
            host.sendall(bytes(data))
        else:
            caller.sendall(data)
PY
relay_pid=$!
trap 'kill "$relay_pid" 2>/dev/null; e2e_cleanup' EXIT
wait_until 5 test -s "$E2E_DIR/relay.port" || { echo "the relay did not start"; exit 1; }
relay_port=$(cat "$E2E_DIR/relay.port")

start_neb NEB_COM1="tcp://127.0.0.1:$relay_port"
wait_for "O R D E R   E N T R Y" 10 || finish
type_order 1 "$card" || finish
transmit || finish
wait_for "Acknowledgement number is: " 60 || finish
ack=$(screen | grep -o 'Acknowledgement number is: [^║ ]*' | sed 's/.*: //')
check "the order arrived in spite of the noise" test -n "$ack"
keys Enter
check "the acknowledgement alert closes" gone "Acknowledgement number is: "
fresh_tmux
wait "$relay_pid" 2>/dev/null
check "the relay flipped a bit of the number" grep -q "flipped 1" "$E2E_DIR/relay.log"
check "the host refused the damaged card record" grep -q "record 0303 refused (check)" "$E2E_DIR/nebhost.log"

for format in list json csv; do
  "$E2E_BUILD/nebhost" "--$format" --db "$E2E_DIR/orders.db" >"$E2E_DIR/report.$format" 2>&1
done
curl -s "http://127.0.0.1:$http_port/" >"$E2E_DIR/list.html"
curl -s "http://127.0.0.1:$http_port/order/$ack" >"$E2E_DIR/order.html"
check "the order's page shows the call's records" grep -q "<td class=\"num\">0303</td>" "$E2E_DIR/order.html"
kill "$E2E_HOST_PID"; wait "$E2E_HOST_PID" 2>/dev/null
E2E_HOST_PID=
sqlite3_dump=$E2E_DIR/records.txt
python3 - "$E2E_DIR/orders.db" >"$sqlite3_dump" <<'PY'
import sqlite3, sys
for code, data in sqlite3.connect(sys.argv[1]).execute("SELECT coalesce(code, ''), data FROM records ORDER BY id"):
    print(code, bytes(data).decode("latin-1").replace("\n", "\\n").replace("\r", "\\r"))
PY
check "the good card record keeps the last four digits" grep -q '0303\*\*\*\*\.\*\*\*\*\.\*\*\*\*\.9847' "$sqlite3_dump"

# No text shows five digits of the number in one run (the card field's separators
# and noise bytes between them joined), times left out.
check "no text holds more than the last four digits" python3 - "$card" "$E2E_DIR/nebhost.log" "$sqlite3_dump" \
  "$E2E_DIR/report.list" "$E2E_DIR/report.json" "$E2E_DIR/report.csv" "$E2E_DIR/list.html" "$E2E_DIR/order.html" <<'PY'
import re, sys
card = re.sub(r"\D", "", sys.argv[1])
time = re.compile(rb"\d{4}-\d\d-\d\d[ T]\d\d:\d\d(:\d\d(\.\d+)?)?Z?")
def shown(text):
    best, ending = 0, [0] * (len(card) + 1)
    for b in text:
        if 48 <= b <= 57:
            for j in range(len(card), 0, -1):
                ending[j] = ending[j - 1] + 1 if card[j - 1] == chr(b) else 0
                best = max(best, ending[j])
        elif not (b in b" -.+" or b < 32 or b >= 127):
            ending = [0] * (len(card) + 1)
    return best
bad = 0
for path in sys.argv[2:]:
    for line in open(path, "rb").read().split(b"\n"):
        n = shown(time.sub(b"<time>", line))
        if n > 4:
            print(f"  {path}: {n} digits of the number: {line[:200]!r}")
            bad += 1
sys.exit(1 if bad else 0)
PY
check "the card field's own text never reached the log" sh -c "! grep -q -e '$card' -e '4929371856209847' '$E2E_DIR/nebhost.log' '$sqlite3_dump'"
finish
