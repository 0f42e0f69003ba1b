#!/usr/bin/env bash
# A host that refuses every record frame: each record is offered again and then
# given up, the host gives no acknowledgement, and the program says the
# transmission failed because records were refused, instead of reporting success.
source "$(dirname "$0")/lib.bash" "$@"

start_host --refuse-frames --trace
start_neb NEB_COM1="$E2E_DIR/com1"
wait_for "O R D E R   E N T R Y" || finish
type_order || finish
transmit || finish
wait_for "Order transmission failed" 60 || finish
check "the reason" on_screen "NEB refused part of the order"
check "no success line" gone "Order successfully transmitted"
# Fifteen records (four lines of each address, 0301 to 0305, two order lines),
# each offered 16 times.
check "every record offered 16 times" test "$(grep -c 'tx <NAK>' "$E2E_DIR/nebhost.log")" -eq 240
keys Enter
check "progress box gone" gone "Receive Acknowledgement"
finish
