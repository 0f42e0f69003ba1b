#!/usr/bin/env bash
# The real program in real terminal emulators on a virtual X display (Xvfb),
# where buyers run it, with no tmux in between to re-render the screen: xterm
# as xterm-256color and as xterm (eight colours and bold), rxvt-unicode, and a
# VTE terminal (xfce4-terminal, else lxterminal). In each the walk below is
# typed as keystrokes (xdotool), and at each of its screens every cell of the
# window's screenshot is checked against the screen the program means to draw
# (meant_screens: the same keys on the headless terminal): a blank in its
# background colour throughout, a glyph on its background. The terminals show
# the VGA palette and other default colours, so that a cell left in them
# fails too.
# Then in each, afresh, a name and address with accented letters, a dash and
# the euro sign are typed as text and left through Exit, and the order file
# is read for their code page 437 bytes.
# Skips where no X server can start or a terminal is not installed.
set -u
export LC_ALL=C.UTF-8 LANG=C.UTF-8
build=$(cd "${1:?build dir}" && pwd)
source "$(dirname "$0")/waits.bash"
helpers=$build/tests

for tool in Xvfb xdotool xmodmap import convert xterm urxvt; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
vte=
for candidate in xfce4-terminal lxterminal; do
  command -v "$candidate" >/dev/null 2>&1 && { vte=$candidate; break; }
done
[ -n "$vte" ] || { echo "SKIP: no VTE terminal (xfce4-terminal, lxterminal) is installed"; exit 77; }
for program in "$build/neb" "$helpers/meant_screens" "$helpers/screenshot_cells"; do
  [ -x "$program" ] || { echo "SKIP: $program is not built"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/neb-terminals.XXXXXX")
# The last screenshot of each screen, for a person to look at.
shots=$build/e2e-shots/real_terminals
rm -rf "$shots"
mkdir -p "$shots"
pids=()
cleanup() {
  # A terminal held still (type_names) takes the signal once it runs again.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" >/dev/null 2>&1 && kill -CONT "${pids[i]}" >/dev/null 2>&1; done
  wait >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_until 5 test -s "$work/display" || { echo "SKIP: no X server could start:"; cat "$work/xvfb.log"; exit 77; }
export DISPLAY=":$(cat "$work/display")"

# The letters beyond ASCII that the names are typed with get keys of their
# own, once, before any terminal starts, as a keyboard layout that has them
# would. xdotool types a character that has no key by binding a spare key to
# it for that one key press and taking the binding back at once; a terminal
# slow to read the press (under load) looks the key up after the binding is
# gone, and the character is lost. (Each binding change also makes every
# terminal fetch the whole keyboard map again in the middle of the typing.)
# With the keys bound, xdotool finds each character on its key and the map
# stays the same throughout. The server keeps the map (-noreset) between
# clients.
typed_keysyms=("eacute Eacute" "udiaeresis Udiaeresis" "ntilde Ntilde" "lstroke Lstroke" "oacute Oacute"
  "zacute Zacute" emdash EuroSign)
mapfile -t spare_keycodes < <(xmodmap -pke | awk '$3 == "=" && NF == 3 && $2 > 8 { print $2 }')
[ "${#spare_keycodes[@]}" -ge "${#typed_keysyms[@]}" ] || {
  echo "FAIL - the display has ${#spare_keycodes[@]} spare keycodes, the names need ${#typed_keysyms[@]}"
  exit 1
}
bindings=()
for i in "${!typed_keysyms[@]}"; do bindings+=(-e "keycode ${spare_keycodes[i]} = ${typed_keysyms[i]}"); done
xmodmap "${bindings[@]}"
keymap=$(xmodmap -pke)
for i in "${!typed_keysyms[@]}"; do
  grep -q "^keycode *${spare_keycodes[i]} = ${typed_keysyms[i]%% *} " <<<"$keymap" || {
    echo "FAIL - keycode ${spare_keycodes[i]} did not take ${typed_keysyms[i]}"
    exit 1
  }
done

# The VGA palette in the ANSI order (black, red, green, brown, blue, ...), and
# default colours that no attribute means.
palette=(000000 aa0000 00aa00 aa5500 0000aa aa00aa 00aaaa aaaaaa 555555 ff5555 55ff55 ffff55 5555ff ff55ff 55ffff ffffff)
default_fg=d0c0b0
default_bg=203040
palette_list=$(IFS=,; echo "${palette[*]}")

# The walk: keys as X names, "shot" where a screen is checked, and its name.
walk=(shot title
  Right Right Return shot sold_to
  Next shot sold_to_alert
  Return Escape Right Right Right Return shot selections
  Escape Left Return F1 shot ship_via_list)
names=()
keys_only=()
for ((i = 0; i < ${#walk[@]}; i++)); do
  if [ "${walk[i]}" = shot ]; then
    names+=("${walk[i + 1]}")
    keys_only+=(shot)
    i=$((i + 1))
  else
    keys_only+=("${walk[i]}")
  fi
done
mkdir -p "$work/meant"
(cd "$work/meant" && "$helpers/meant_screens" "${keys_only[@]}") >"$work/meant.txt" || {
  echo "FAIL - meant_screens could not walk the keys"
  exit 1
}

fails=0

# found_window NAME: whether the terminal titled neb-NAME shows its window;
# sets window to it.
found_window() {
  window=$(xdotool search --onlyvisible --name "^neb-$1\$" 2>/dev/null | head -1)
  [ -n "$window" ]
}

# start_terminal NAME COMMAND...: the terminal at the top left of the display,
# running the program in a fresh folder; sets window to its window.
start_terminal() {
  local name=$1
  shift
  mkdir -p "$work/$name/run" "$work/$name/home"
  local attempt
  window=
  # A terminal that could not reach the display at all (it says so and ends
  # at once) is started a second time; one that shows no window then fails.
  for attempt in 1 2; do
    (cd "$work/$name/run" && HOME="$work/$name/home" XDG_CONFIG_HOME="$work/$name/home/.config" exec "$@") \
      >"$work/$name/terminal.log" 2>&1 &
    pids+=($!)
    wait_until 10 found_window "$name" && break
    grep -q "open display" "$work/$name/terminal.log" || break
    echo "# $name could not open the display; starting it again"
    stop_terminal
  done
  [ -n "$window" ] || {
    echo "FAIL - $name: no window"
    cat "$work/$name/terminal.log"
    sed 's/^/  xvfb| /' "$work/xvfb.log"
    return 1
  }
  # No window manager: the keyboard goes to the window under the pointer.
  xdotool mousemove --window "$window" 20 20
}

# check_screen NAME N TITLE: waits up to 5 s for the window to show screen N.
# The first screen also finds where the cells lie.
check_screen() {
  local name=$1 n=$2 title=$3 shot="$work/$1/shot.ppm" i out=
  for ((i = 0; i < 25; i++)); do
    # Now and then import waits on a window for good: a screenshot gets 5 s.
    timeout 5 import -window "$window" -depth 8 "$shot" 2>/dev/null || { sleep 0.2; continue; }
    if out=$("$helpers/screenshot_cells" "$work/meant.txt" "$n" "$shot" "$palette_list" ${grid:+"$grid"}); then
      [ -z "$grid" ] && grid=$(sed -n 's/^grid //p' <<<"$out")
      convert "$shot" "$shots/$name-$title.png"
      echo "ok - $name: $title, every cell in its colours"
      return 0
    fi
    sleep 0.2
  done
  convert "$shot" "$shots/$name-$title.png"
  echo "FAIL - $name: $title (screenshot $shots/$name-$title.png)"
  sed 's/^/  | /' <<<"$out"
  fails=$((fails + 1))
  return 1
}

# walk_terminal NAME: types the walk into the window and checks each screen.
walk_terminal() {
  local name=$1 n=0 k
  grid=
  check_screen "$name" 0 "${names[0]}" || return 1
  for ((k = 2; k < ${#walk[@]}; k++)); do
    if [ "${walk[k]}" = shot ]; then
      n=$((n + 1))
      check_screen "$name" "$n" "${names[n]}"
      k=$((k + 1))
      continue
    fi
    xdotool key "${walk[k]}"
    # A lone Esc is told from the start of a key's sequence by a pause.
    if [ "${walk[k]}" = Escape ]; then sleep 0.4; else sleep 0.1; fi
  done
}

# stop_terminal: ends the last terminal started (and the program in it).
stop_terminal() {
  kill "${pids[-1]}" >/dev/null 2>&1 && kill -CONT "${pids[-1]}" >/dev/null 2>&1
  wait "${pids[-1]}" >/dev/null 2>&1
  unset 'pids[-1]'
}

# in_terminal NAME STEP COMMAND...: starts the terminal, takes STEP
# (walk_terminal or type_names) in it and ends it.
in_terminal() {
  local name=$1 step=$2
  shift 2
  if start_terminal "$name" "$@"; then
    "$step" "$name"
  else
    fails=$((fails + 1))
  fi
  stop_terminal
}

# expect_bytes LABEL FILE OFFSET TEXT: the 30 characters of a text field of
# the order file at OFFSET are TEXT (with \xHH escapes) padded with blanks.
expect_bytes() {
  local want got
  want=$(printf '%b' "$4" | od -An -tx1 | tr -d ' \n')
  while [ "${#want}" -lt 60 ]; do want+=20; done
  got=$(od -An -tx1 -j "$3" -N 30 "$2" 2>/dev/null | tr -d ' \n')
  if [ "$got" = "$want" ]; then
    echo "ok - $1"
  else
    echo "FAIL - $1"
    echo "  | want $want"
    echo "  | got  ${got:-no file}"
    fails=$((fails + 1))
  fi
}

# type_names NAME: a buyer's name and address with letters beyond ASCII typed
# as text (xdotool type, as a keyboard layout sends them) and kept through
# Exit: the order file holds their code page 437 forms, upper-cased, with the
# capital of its letter where the page has none (ó as O) and the nearest
# form of what the page lacks (Ł as L, — as -, € as EUR).
type_names() {
  local name=$1 file=$work/$1/run/neb20.cnf key
  grid=
  check_screen "$name" 0 "${names[0]}" || return 1
  for key in Right Right Return; do xdotool key "$key"; sleep 0.1; done
  # The form is open, empty, before its fields are typed.
  check_screen "$name" 1 "${names[1]}" || return 1
  # The name is typed while the terminal is held still, as a loaded machine
  # holds it: its key presses wait for the terminal and reach the program
  # together once it runs again.
  kill -STOP "${pids[-1]}"
  xdotool type --delay 80 'José Müller-Peña'
  kill -CONT "${pids[-1]}"
  xdotool key Return
  sleep 0.1
  xdotool type --delay 80 'Łódź — 5 €'
  xdotool key Return
  # Esc closes the form without its tests; the fields left with Enter stay.
  sleep 0.1
  xdotool key Escape
  sleep 0.4
  for key in End Return Down Return; do xdotool key "$key"; sleep 0.2; done
  wait_until 5 test -s "$file"
  expect_bytes "$name: the name typed, in code page 437" "$file" 10 'JOS\x90 M\x9aLLER-PE\xa5A'
  expect_bytes "$name: the address typed, in code page 437" "$file" 42 'LODZ - 5 EUR'
}

xterm_args=(-u8 -fa 'DejaVu Sans Mono' -fs 11 -geometry 80x25+0+0 -bw 0 -b 0 +sb
  -bg "#$default_bg" -fg "#$default_fg" -xrm 'XTerm*cursorBlink: false')
for i in "${!palette[@]}"; do xterm_args+=(-xrm "XTerm*color$i: #${palette[i]}"); done
for term in xterm-256color xterm; do
  name=xterm-as-$term
  in_terminal "$name" walk_terminal xterm "${xterm_args[@]}" -tn "$term" -T "neb-$name" -e "$build/neb"
  in_terminal "$name-names" type_names xterm "${xterm_args[@]}" -tn "$term" -T "neb-$name-names" -e "$build/neb"
done

urxvt_args=(-fn 'xft:DejaVu Sans Mono:size=11' -geometry 80x25+0+0 -b 0 -w 0 +sb -bg "#$default_bg"
  -fg "#$default_fg" -tn rxvt-unicode-256color -xrm 'URxvt.perl-ext-common:' -xrm 'URxvt.cursorBlink: false')
for i in "${!palette[@]}"; do urxvt_args+=(-xrm "URxvt.color$i: #${palette[i]}"); done
in_terminal rxvt-unicode walk_terminal urxvt "${urxvt_args[@]}" -title neb-rxvt-unicode -e "$build/neb"
in_terminal rxvt-unicode-names type_names urxvt "${urxvt_args[@]}" -title neb-rxvt-unicode-names -e "$build/neb"

# The VTE terminals take their settings from files under XDG_CONFIG_HOME.
vte_home=$work/$vte/home/.config
colours=$(printf '#%s;' "${palette[@]}")
case $vte in
  xfce4-terminal)
    mkdir -p "$vte_home/xfce4/terminal"
    cat >"$vte_home/xfce4/terminal/terminalrc" <<EOF
[Configuration]
FontName=DejaVu Sans Mono 11
ColorPalette=${colours%;}
ColorForeground=#$default_fg
ColorBackground=#$default_bg
ColorUseTheme=FALSE
ColorBoldIsBright=FALSE
MiscAlwaysShowTabs=FALSE
MiscMenubarDefault=FALSE
MiscToolbarDefault=FALSE
MiscCursorBlinks=FALSE
ScrollingBar=TERMINAL_SCROLLBAR_NONE
ShortcutsNoHelpkey=TRUE
ShortcutsNoMenukey=TRUE
ShortcutsNoMnemonics=TRUE
EOF
    vte_command=(xfce4-terminal --disable-server --geometry 80x25+0+0 --hide-menubar --hide-toolbar
      --hide-scrollbar -T "neb-$vte" -x "$build/neb")
    ;;
  lxterminal)
    mkdir -p "$vte_home/lxterminal"
    {
      echo "[general]"
      echo "fontname=DejaVu Sans Mono 11"
      echo "fgcolor=#$default_fg"
      echo "bgcolor=#$default_bg"
      echo "scrollback=0"
      echo "hidescrollbar=true"
      echo "hidemenubar=true"
      echo "cursorblinks=false"
      echo "boldbright=false"
      echo "color_preset=Custom"
      for i in "${!palette[@]}"; do echo "palette_color_$i=#${palette[i]}"; done
    } >"$vte_home/lxterminal/lxterminal.conf"
    vte_command=(lxterminal --no-remote --geometry=80x25 -t "neb-$vte" -e "$build/neb")
    ;;
esac
in_terminal "$vte" walk_terminal "${vte_command[@]}"
# The same settings, and the title the names run is found by.
mkdir -p "$work/$vte-names"
cp -r "$work/$vte/home" "$work/$vte-names/"
in_terminal "$vte-names" type_names "${vte_command[@]/#neb-$vte/neb-$vte-names}"

if [ "$fails" -ne 0 ]; then
  echo "$fails check(s) failed"
  exit 1
fi
echo "all checks passed"
