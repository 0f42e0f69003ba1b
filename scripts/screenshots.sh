#!/usr/bin/env bash
# Makes PNG pictures of the real program's screens for the README:
# build/neb, with build/nebhost on a pseudo-terminal as its modem and host,
# runs straight in an xterm on a virtual X display (Xvfb), with nothing in
# between to re-render what it draws. Keys are typed into the window with
# xdotool; the script reads the screen from xterm's own dump of it (its
# print-immediate action, bound to a key the program never gets), and each
# picture is the window, taken with ImageMagick's import.
#
# Usage: scripts/screenshots.sh [BUILD_DIR [OUT_DIR]]
#   BUILD_DIR  where neb and nebhost are (default: build, made with `make` when missing)
#   OUT_DIR    where the PNGs go (default: docs/screenshots)
# Installs xvfb, xterm, xdotool, imagemagick and a font when they are missing
# (apt-get, sudo when not root). A by-hand tool: `make test` does not run it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs/screenshots}

packages=(xvfb xterm xdotool imagemagick fonts-dejavu-core)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ ! -x "$build/neb" ] || [ ! -x "$build/nebhost" ]; then
  [ "$build" = "$root/build" ] || { echo "no neb and nebhost in $build" >&2; exit 1; }
  make -C "$root" build
fi
build=$(cd "$build" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Box lines and block glyphs need a UTF-8 locale.
utf8=$(locale -a 2>/dev/null | grep -ix -m1 -E 'c\.utf-?8|en_US\.utf-?8' || true)
[ -n "$utf8" ] || { echo "no UTF-8 locale (see locale -a)" >&2; exit 1; }
export LANG=$utf8 LC_ALL=$utf8

work=$(mktemp -d "${TMPDIR:-/tmp}/neb-shots.XXXXXX")
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" >/dev/null 2>&1 || true; done
  wait >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The host answers at once but sends at 300 bit/s, so the progress box stays
# long enough to be seen.
"$build/nebhost" --pty "$work/com1" --db "$work/orders.db" --baud 300 2>"$work/host.log" &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/com1" ] && break; sleep 0.1; done
[ -e "$work/com1" ] || { echo "nebhost did not start:" >&2; cat "$work/host.log" >&2; exit 1; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# The VGA text-mode palette, light grey on black: the colours the screens were
# designed for. xterm tells its window id in WINDOWID to the command it runs.
palette=(000000 0000aa 00aa00 00aaaa aa0000 aa00aa aa5500 aaaaaa
         555555 5555ff 55ff55 55ffff ff5555 ff55ff ffff55 ffffff)
xrm=()
for i in "${!palette[@]}"; do xrm+=(-xrm "XTerm*color$i: #${palette[i]}"); done
# F20, which no PC keyboard has, makes xterm write its screen to dumps/screen<time>.
mkdir -p "$work/run" "$work/dumps"
xrm+=(-xrm "XTerm*printFileImmediate: $work/dumps/screen" -xrm 'XTerm*printOptsImmediate: 1'
  -xrm 'XTerm*VT100.translations: #override <Key>F20: print-immediate()')
xterm -u8 -tn xterm-256color -fa 'DejaVu Sans Mono:antialias=false' -fs 13 -geometry 80x25+0+0 -bw 0 \
  -bg '#000000' -fg '#aaaaaa' -cr '#aaaaaa' +sb -b 0 "${xrm[@]}" -xrm 'XTerm*cursorBlink: false' \
  -e sh -c "echo \$WINDOWID > '$work/window'; cd '$work/run' && NEB_COM1='$work/com1' exec '$build/neb'" \
  2>"$work/xterm.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/window" ] && break; sleep 0.1; done
[ -s "$work/window" ] || { echo "xterm did not start:" >&2; cat "$work/xterm.log" >&2; exit 1; }
window=$(cat "$work/window")
# No window manager: the keyboard goes to the window under the pointer.
xdotool mousemove --window "$window" 20 20

# screen: the text xterm shows now.
screen() {
  local dump i
  rm -f "$work"/dumps/*
  xdotool key F20
  for ((i = 0; i < 40; i++)); do
    dump=$(ls "$work"/dumps/ 2>/dev/null | head -1)
    # xterm writes the dump at once; a moment more lets it finish the file.
    [ -n "$dump" ] && { sleep 0.02; cat "$work/dumps/$dump"; return 0; }
    sleep 0.025
  done
  echo "xterm wrote no screen dump" >&2
  exit 1
}
# keys KEY...: X key names, one at a time.
keys() {
  local k
  for k in "$@"; do
    xdotool key "$k"
    sleep 0.05
  done
}
text() { xdotool type --delay 20 "$1"; }

# wait_for TEXT [seconds]
wait_for() {
  local i
  for ((i = 0; i < ${2:-10} * 10; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  echo "timed out waiting for: $1" >&2
  screen | sed 's/^/  | /' >&2
  exit 1
}

# shot NAME: the xterm window as OUT_DIR/NAME.png, once the terminal has drawn
# the whole screen.
shot() {
  sleep 0.4
  import -window "$window" "$out/$1.png"
  echo "wrote $out/$1.png"
}

wait_for "O R D E R   E N T R Y"
shot title

# Sold To: closed with the city line missing.
keys Right Right
wait_for "Enter Buyer's Name and Address"
keys Return
wait_for "City, St Zip:"
text "ADA LOVELACE"; keys Return
text "12 ANALYTICAL WAY"; keys Return
keys Next
wait_for "field is incorrect"
shot sold_to_alert

# The alert goes; the form starts again at its first field.
keys Return
sleep 0.3
keys Return Return Return
text "LONDON SW1A 1AA"; keys Return
text "2025550123"; keys Return
sleep 0.3

# Ship To starts from Sold To's lines.
keys Right Return
wait_for "Enter Ship To Name and Address"
keys Next
sleep 0.3

# Spec Instr: the F1 list of Ship Via, then C.O.D. as the payment.
keys Right Return
wait_for "Ship Via:"
keys F1
wait_for "Federal Express"
shot ship_via_list
keys Down Return
sleep 0.3
keys Return
text "3"; keys Return
sleep 0.3

# Selections: one order line.
keys Right Return
wait_for "ISBN Number"
text "0-201-89683-4"; keys Return
text "THE ART OF PROGRAMMING"; keys Return
text "2"; keys Return
keys Next
sleep 0.3

# Transmit, and the progress box once the order data is on its way.
keys Right Return
wait_for "Transmit Order to NEB"
keys Down Return
found=
for ((i = 0; i < 600; i++)); do
  s=$(screen)
  if grep -qE '►(Transmit Order Data|Receive Acknowledgement)' <<<"$s"; then found=1; break; fi
  grep -qE 'Acknowledgement number is|transmission failed|incomplete' <<<"$s" && break
  sleep 0.02
done
if [ -z "$found" ]; then
  echo "did not see the order data being sent:" >&2
  screen | sed 's/^/  | /' >&2
  exit 1
fi
# This step lasts under a second at 300 bit/s: the terminal gets a moment to draw, no more.
sleep 0.1
import -window "$window" "$out/progress.png"
echo "wrote $out/progress.png"

wait_for "Acknowledgement number is:" 60
shot acknowledgement

keys Return
echo
echo "The host received:"
"$build/nebhost" --list --db "$work/orders.db"
