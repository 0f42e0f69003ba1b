#!/usr/bin/env bash
# The demo: nebhost on a fresh pseudo-terminal as the modem and the seller's
# host, and the order program in the foreground in run/ with COM1 wired to it.
# The host is stopped when the program ends, also through a signal.
# The builds are made by `make run` before this script runs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NEB_BUILD_DIR:-$root/build}"
run="$root/run"

for program in neb nebhost; do
  if [ ! -x "$build/$program" ]; then
    echo "demo: $build/$program is not built; run make first" >&2
    exit 1
  fi
done

mkdir -p "$run"
rm -f "$run/com1"   # a link left by a host that was killed would look ready at once
"$build/nebhost" --pty "$run/com1" --db "$run/orders.db" 2>>"$run/nebhost.log" &
host=$!

stop_host() {
  if kill -0 "$host" 2>/dev/null; then
    kill -TERM "$host" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
  fi
}
trap stop_host EXIT

for _ in $(seq 200); do
  [ -e "$run/com1" ] && break
  if ! kill -0 "$host" 2>/dev/null; then
    echo "demo: nebhost did not start; see $run/nebhost.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -e "$run/com1" ]; then
  echo "demo: nebhost made no $run/com1; see $run/nebhost.log" >&2
  exit 1
fi

# The program runs as a child that the script waits for, so that a signal to
# the script is handled at once: passed on to the program, then the host stops.
# Its standard input is given explicitly: a background job would get /dev/null.
# The port's lock files go in run/ as well: the program locks the link's name,
# LCK..com1, which the demo of another checkout on this machine would share.
cd "$run"
mkdir -p "$run/lock"
NEB_COM1="$run/com1" NEB_LOCK_DIR="$run/lock" "$build/neb" <&0 &
program=$!
on_signal() {
  kill -TERM "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  exit "$1"
}
trap 'on_signal 129' HUP
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
status=0
wait "$program" || status=$?
echo "The orders the host received: $build/nebhost --list --db $run/orders.db"
exit "$status"
