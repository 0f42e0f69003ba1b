#!/usr/bin/env bash
# The real program in tmux at 80x24, 80x25 and 120x40: where the menu bar, a
# form with its F1 prompt, an alert and the Ins indicator land; PC keys typed
# as tmux sends them (F2 closing an alert, F5 ending the Exit box, Alt-X
# ending a choice list); and under LC_ALL=C the terminal's line-drawing set.
source "$(dirname "$0")/lib.bash" "$@"

# start_sized COLS ROWS LOCALE [VAR=value ...]: the program in a fresh tmux
# window of that size.
start_sized() {
  fresh_tmux
  rm -f "$E2E_DIR/exit-status" "$E2E_DIR/neb20.cnf"
  t -f /dev/null new-session -d -x "$1" -y "$2" -c "$E2E_DIR" \
    "env LC_ALL=$3 ${*:4} '$E2E_BUILD/neb'; echo \"neb exited \$?\" > '$E2E_DIR/exit-status'; sleep 30"
  t set-option -g remain-on-exit on >/dev/null 2>&1
}

# stop WHAT: a step the rest depends on did not happen.
stop() { check "$1" false; finish; }

labels="Info   Setup   Sold To   Ship To   Spec Instr   Selections   Transmit   Exit"

# size COLS ROWS TOP LEFT: TOP and LEFT are where screen row 1 and column 0 are.
for size in "80 25 1 0" "80 24 0 0" "120 40 8 20"; do
  read -r cols rows top left <<<"$size"
  name="${cols}x${rows}"
  start_sized "$cols" "$rows" C.UTF-8
  wait_for "O R D E R   E N T R Y" || stop "saw O R D E R   E N T R Y"
  check "$name: menu bar on row $top" test "$(screen_cut "$top" $((left + 2)) ${#labels})" = "$labels"
  check "$name: title line 22 rows below it" \
    test "$(screen_cut $((top + 22)) $((left + 12)) 15)" = "O R D E R   E N"

  # Setup: the F1 prompt on screen row 24; Ins switches the indicator on.
  keys Right Enter
  wait_for "Press [F1] for list of selections" || stop "saw Press F1 for list of selections"
  check "$name: F1 prompt on screen row 24, column 23" \
    test "$(screen_cut $((top + 23)) $((left + 23)) 33)" = "Press [F1] for list of selections"
  keys Insert
  if [ "$rows" -eq 24 ]; then
    check "$name: Ins at the right end of the bottom row" wait_for_cut 23 66 3 "Ins"
  else
    check "$name: Ins on screen row 0, column 50" wait_for_cut $((top - 1)) $((left + 50)) 3 "Ins"
  fi

  # The COM port list ends on Alt-X and the field keeps its value.
  keys F1
  wait_for "2: Port #2" || stop "saw 2: Port #2"
  keys M-x
  gone "2: Port #2" || check "$name: Alt-X ends the list" false
  check "$name: the port field still holds 1" test "$(screen_cut $((top + 3)) $((left + 15)) 1)" = "1"
  keys Escape
  gone "COM Port #:" || stop "Esc closes Setup"

  # Sold To closed empty: its alert, centred; F2 closes it.
  keys Right Enter
  wait_for "City, St Zip:" || stop "saw City, St Zip:"
  keys PageDown
  wait_for "Name field is incorrect" || stop "saw Name field is incorrect"
  check "$name: alert line on screen row 12, column 28" \
    test "$(screen_cut $((top + 11)) $((left + 28)) 23)" = "Name field is incorrect"
  keys F2
  gone "Name field is incorrect" || check "$name: F2 closes the alert" false
  check "$name: the form is still open" on_screen "City, St Zip:"
  keys Escape
  gone "City, St Zip:" || stop "cleared City, St Zip:"

  # Exit: F5 on "Do Not Exit" goes back to the bar; on "Exit Program" it ends.
  keys End Enter
  wait_for "Do Not Exit" || stop "saw Do Not Exit"
  keys F5
  gone "Do Not Exit" || check "$name: F5 ends the Exit box" false
  check "$name: still running" test ! -e "$E2E_DIR/exit-status"
  keys Enter
  wait_for "Exit Program" || stop "saw Exit Program"
  keys Down F5
  wait_for_exit
  check "$name: F5 on Exit Program ends with 0" grep -qx "neb exited 0" "$E2E_DIR/exit-status"
  check "$name: the order was saved" test -s "$E2E_DIR/neb20.cnf"
done

# Resizing while it runs: 24 rows, too small (the message names both sizes),
# then a large window with the screen centred.
start_sized 80 25 C.UTF-8
wait_for "O R D E R   E N T R Y" || stop "saw the title screen"
t resize-window -x 80 -y 24
wait_for_row 0 "  $labels" || check "resized to 80x24: the menu bar on row 0" false
t resize-window -x 70 -y 20
wait_for "Please enlarge the terminal to 80x24 (it is 70x20)" || check "resized to 70x20: the message" false
t resize-window -x 120 -y 40
wait_for_row 8 "                      $labels" || check "resized to 120x40: the menu bar centred" false

# Resizing while the program waits on the line: the host stops answering
# after three records, so that step 6 waits 5 s for the fourth one's answer.
# The screen is redrawn at once all the same, not when the step ends.
start_host --silent-after 3
start_sized 80 25 C.UTF-8 NEB_COM1="$E2E_DIR/com1"
wait_for "O R D E R   E N T R Y" || stop "saw the title screen"
type_order || stop "typed the order"
transmit || stop "chose Transmit"
wait_for "►Transmit Order Data" 30 || stop "step 6 began"
t resize-window -x 80 -y 24
wait_for_row 0 "  $labels" 2 || check "resized to 80x24 in step 6: the menu bar on row 0 at once" false
check "resized to 80x24 in step 6: the progress box a row up" test "$(screen_cut 2 51 2)" = "┌─"
t resize-window -x 70 -y 20
wait_for "Please enlarge the terminal to 80x24 (it is 70x20)" 2 || check "resized to 70x20 in step 6" false
t resize-window -x 80 -y 25
wait_for_row 1 "  $labels" 2 || check "back to 80x25 in step 6: the menu bar on row 1 at once" false
check "back to 80x25 in step 6: the progress box in place" test "$(screen_cut 3 51 2)" = "┌─"
wait_for "Order transmission failed" 30 || stop "the failure was reported"
kill "$E2E_HOST_PID" 2>/dev/null
E2E_HOST_PID=

# The version on the last information page is the one --version prints.
start_sized 80 25 C.UTF-8
wait_for "O R D E R   E N T R Y" || stop "saw O R D E R   E N T R Y"
version=$("$E2E_BUILD/neb" --version </dev/null | awk '{print $NF}')
keys Enter
wait_for "The Idea Behind NEB" || stop "saw The Idea Behind NEB"
keys PageDown PageDown PageDown PageDown PageDown PageDown PageDown PageDown PageDown
wait_for "Credits" || stop "saw Credits"
check "page 10 shows Version $version" on_screen "Version $version"

# LC_ALL=C: frames in the terminal's line-drawing set (tmux shows its
# characters as l q k x m j), the banner in ASCII.
start_sized 80 25 C
wait_for "O R D E R   E N T R Y" || stop "saw O R D E R   E N T R Y"
check "C locale: banner edge in ASCII" test "$(screen_cut 4 1 3)" = "###"
keys Right Enter
wait_for "COM Port #:" || stop "saw COM Port #:"
check "C locale: Setup frame drawn with line-drawing characters" \
  test "$(screen_cut 3 0 20)" = "lqqqqqqqqqqqqqqqqqqk"
check "C locale: its sides too" test "$(screen_cut 4 0 1)$(screen_cut 4 19 1)" = "xx"
# With -e tmux marks the cells of the line-drawing set with SO and SI.
check "C locale: the line-drawing set is switched on for them" \
  grep -q $'\x0elqq' <(screen_attrs | sed -n 4p)
keys F1
wait_for "2: Port #2" || stop "saw 2: Port #2"
check "C locale: the list's frame too" test "$(screen_cut 5 12 12)" = "lqqqqqqqqqqk"

finish
