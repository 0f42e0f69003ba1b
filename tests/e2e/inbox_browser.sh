#!/usr/bin/env bash
# The seller's inbox in a real headless browser: an order typed into the real
# program goes over tls:// to nebhost --listen-tls, which serves the inbox
# beside the line; chromium then finds the order on the list and on its own
# page, with the card number masked. Then the inbox alone on the same store,
# bound beyond loopback with a token: the browser signs in by ?token= (the
# cookie and the redirect that drops it) and finds the order again, and a
# request without the token is refused.
source "$(dirname "$0")/lib.bash" "$@"
command -v openssl >/dev/null 2>&1 || { echo "SKIP: openssl is not installed"; exit 77; }
command -v curl >/dev/null 2>&1 || { echo "SKIP: curl is not installed"; exit 77; }
[ -x "$E2E_BUILD/nebhost" ] || { echo "SKIP: $E2E_BUILD/nebhost is not built"; exit 77; }
source "$E2E_SOURCE/tests/support/chromium.bash"
chromium_usable || { echo "SKIP: chromium cannot run here"; exit 77; }

certs=$E2E_DIR/certs
mkdir "$certs"
bash "$E2E_SOURCE/tests/support/test_certs.sh" "$certs" || { echo "could not make the certificates"; exit 1; }

"$E2E_BUILD/nebhost" --listen-tls 127.0.0.1:0 --cert "$certs/localhost.pem" --key "$certs/localhost.key" \
  --http 127.0.0.1:0 --db "$E2E_DIR/orders.db" 2>"$E2E_DIR/nebhost.log" &
E2E_HOST_PID=$!
tls_port=$(log_port '.*serving tls:127\.0\.0\.1:\([0-9]*\).*') || finish
http_port=$(log_port '.*inbox on http:\/\/127\.0\.0\.1:\([0-9]*\)\/.*') || finish
inbox="http://127.0.0.1:$http_port"

dom "$inbox/" > "$E2E_DIR/empty.html"
check "the inbox is empty before the call" grep -q 'id="none"' "$E2E_DIR/empty.html"

start_neb NEB_COM1="tls://localhost:$tls_port" NEB_TLS_CA="$certs/ca.pem"
wait_for "O R D E R   E N T R Y" 10 || finish
type_order || finish
transmit || finish
wait_for "Acknowledgement number is: " 40 || finish
ack=$(screen | grep -o 'Acknowledgement number is: [^║ ]*' | sed 's/.*: //')
check "an acknowledgement number came back" test -n "$ack"
keys Enter

dom "$inbox/" > "$E2E_DIR/list.html"
check "the list shows the order" grep -q ">$ack</a>" "$E2E_DIR/list.html"
check "the list shows the buyer" grep -q "JOHN Q PUBLIC" "$E2E_DIR/list.html"
check "the list shows the items" grep -q "2 × C PROGRAMMING" "$E2E_DIR/list.html"
check "the list shows the card masked" grep -q '\*\{12\}1111' "$E2E_DIR/list.html"
dom "$inbox/order/$ack" > "$E2E_DIR/order.html"
check "the order's page has its number" grep -q "id=\"ack\">$ack<" "$E2E_DIR/order.html"
check "the order's page has the ship-to address" grep -q "SPRINGFIELD IL 62701" "$E2E_DIR/order.html"
check "the order's page has the ISBN" grep -q "0131103628" "$E2E_DIR/order.html"
check "the order's page has the call's records" grep -q "<td class=\"num\">0101</td>" "$E2E_DIR/order.html"
for page in list order; do
  check "no card number in the clear on the $page page" \
    sh -c "! grep -q -e '4111 1111 1111 1111' -e '4111111111111111' '$E2E_DIR/$page.html'"
done
dom "$inbox/?status=cancelled" > "$E2E_DIR/cancelled.html"
check "a status filter leaves the order out" sh -c "! grep -q '$ack' '$E2E_DIR/cancelled.html'"
shot "$inbox/" "$E2E_DIR/inbox.png" 412,900
check "a screenshot at a phone's width" test -s "$E2E_DIR/inbox.png"
kill "$E2E_HOST_PID"; wait "$E2E_HOST_PID" 2>/dev/null

# The inbox alone, beyond loopback: refused without a token file, then with one.
"$E2E_BUILD/nebhost" --http 0.0.0.0:0 --db "$E2E_DIR/orders.db" 2>"$E2E_DIR/refused.log"
check "beyond loopback without a token: exit status 1" test $? -eq 1
check "beyond loopback without a token: the reason" grep -q "needs --http-token-file" "$E2E_DIR/refused.log"
token=$(openssl rand -hex 16)
printf '%s\n' "$token" > "$E2E_DIR/token"
chmod 600 "$E2E_DIR/token"
"$E2E_BUILD/nebhost" --http 0.0.0.0:0 --http-token-file "$E2E_DIR/token" --db "$E2E_DIR/orders.db" \
  2>"$E2E_DIR/nebhost.log" &
E2E_HOST_PID=$!
http_port=$(log_port '.*inbox on http:\/\/0\.0\.0\.0:\([0-9]*\)\/.*') || finish
inbox="http://127.0.0.1:$http_port"
check "without the token: 401" test "$(curl -s -o /dev/null -w '%{http_code}' "$inbox/order/$ack")" = 401
check "with a wrong token: 401" test "$(curl -s -o /dev/null -w '%{http_code}' \
  -H "Authorization: Bearer wrong-$token" "$inbox/")" = 401
check "with the token as Bearer: 200" test "$(curl -s -o /dev/null -w '%{http_code}' \
  -H "Authorization: Bearer $token" "$inbox/")" = 200
dom "$inbox/" > "$E2E_DIR/locked.html"
check "the browser without the token sees the sign-in form" grep -q 'action="/login"' "$E2E_DIR/locked.html"
check "the browser without the token sees no order" sh -c "! grep -q '$ack' '$E2E_DIR/locked.html'"
dom "$inbox/order/$ack?token=$token" > "$E2E_DIR/signed.html"
check "signed in by ?token=, the browser sees the order's page" grep -q "id=\"ack\">$ack<" "$E2E_DIR/signed.html"
check "the token is not in the page" sh -c "! grep -q '$token' '$E2E_DIR/signed.html'"
check "the token is not in the log" sh -c "! grep -q '$token' '$E2E_DIR/nebhost.log'"
finish
