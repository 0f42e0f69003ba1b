#!/usr/bin/env bash
# Makes the README's pictures of the seller's inbox: build/nebhost --http on a
# store of a few sample orders, photographed by a headless chromium at a
# desktop's width (docs/screenshots/inbox.png) and at a phone's
# (docs/screenshots/inbox_phone.png).
#
# Usage: scripts/inbox_screenshot.sh [BUILD_DIR [OUT_DIR]]
#   BUILD_DIR  where nebhost is (default: build, made with `make` when missing)
#   OUT_DIR    where the PNGs go (default: docs/screenshots)
# Needs chromium and sqlite3 (scripts/install_deps.sh installs both). A by-hand
# tool: `make test` does not run it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs/screenshots}
if [ ! -x "$build/nebhost" ]; then
  [ "$build" = "$root/build" ] || { echo "no nebhost in $build" >&2; exit 1; }
  make -C "$root" programs
fi
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed (scripts/install_deps.sh)" >&2; exit 1; }
source "$root/tests/support/chromium.bash"
chromium_usable || { echo "chromium cannot run here (scripts/install_deps.sh installs it)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/neb-inbox-shot.XXXXXX")
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The store's tables as nebhost makes them, then the sample orders as a host
# would have stored them (card numbers masked to their last four digits).
"$build/nebhost" --listen 127.0.0.1:0 --db "$work/orders.db" 2>"$work/make.log" &
host_pid=$!
for ((i = 0; i < 100; i++)); do grep -q "serving" "$work/make.log" && break; sleep 0.05; done
kill "$host_pid"; wait "$host_pid" 2>/dev/null || true
host_pid=
day=$(date -u +%Y-%m-%d)
sqlite3 "$work/orders.db" <<SQL
INSERT INTO calls(id, line, dialled, started_at, ended_at, outcome)
  VALUES (1, 'tls:0.0.0.0:2323', '18005550100', '${day}T09:00:00.000Z', '${day}T09:01:00.000Z', 'completed');
WITH o(n, name, city, status, payment, card, at) AS (VALUES
  (1, 'GREEN GABLES BOOKS', 'AVONLEA PE C0A 1H0', 'accepted', '2: Visa', '************1111', '09:12'),
  (2, 'J Q PUBLIC', 'SPRINGFIELD IL 62701', 'accepted', '3: C.O.D.', NULL, '10:40'),
  (3, 'CITY LIBRARY ACQUISITIONS', 'PORTLAND OR 97205', 'cancelled', '1: MasterCard', '************4444', '11:05'),
  (4, 'ADA LOVELACE', 'LONDON W1U 4EG', 'sent', '2: Visa', '************0004', '13:27'),
  (5, 'ST JUDE SCHOOL', 'DAYTON OH 45402', 'sent', '3: C.O.D.', NULL, '14:58'))
INSERT INTO orders(id, call_id, ack_number, account, transmit_seq, received_at, status,
  sold_to_name, sold_to_address1, sold_to_address2, sold_to_city_st_zip, sold_to_phone,
  ship_to_name, ship_to_address1, ship_to_address2, ship_to_city_st_zip, ship_to_phone,
  ship_via, payment, card_number, card_expiry, card_holder)
SELECT n, 1, printf('NEB%09d', n), printf('217555%04d', 120 + n), n, '${day}T' || at || ':00.000Z', status,
  name, '12 MAIN ST', '', city, '217-555-0123', name, '12 MAIN ST', '', city, '217-555-0123',
  '2: U.S. Postal Service', payment, card, CASE WHEN card IS NULL THEN NULL ELSE '12/29' END,
  CASE WHEN card IS NULL THEN NULL ELSE name END
FROM o;
INSERT INTO order_lines(order_id, line_no, isbn, title, qty) VALUES
  (1, 1, '0131103628', 'C PROGRAMMING LANGUAGE', 2), (1, 2, '0201633612', 'DESIGN PATTERNS', 1),
  (2, 1, '0262033844', 'INTRODUCTION TO ALGORITH', 1),
  (3, 1, '0596007124', 'HEAD FIRST DESIGN PATTER', 12),
  (4, 1, '0201896834', 'ART OF COMPUTER PROGRAMM', 3), (4, 2, '0131101633', 'C PROGRAMMING (1ST ED)', 1),
  (4, 3, '0321573513', 'ALGORITHMS', 1),
  (5, 1, '0439708184', 'HARRY POTTER SORCERERS S', 30);
SQL

"$build/nebhost" --http 127.0.0.1:0 --db "$work/orders.db" 2>"$work/inbox.log" &
host_pid=$!
port=
for ((i = 0; i < 100; i++)); do
  port=$(sed -n 's/.*inbox on http:\/\/127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$work/inbox.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { cat "$work/inbox.log" >&2; exit 1; }
shot "http://127.0.0.1:$port/" "$out/inbox.png" 1100,520
shot "http://127.0.0.1:$port/" "$out/inbox_phone.png" 390,844
echo "wrote $out/inbox.png and $out/inbox_phone.png"
