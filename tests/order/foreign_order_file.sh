#!/usr/bin/env bash
# The order file where others can write, seen as two users: an attacker who
# plants a file or a link, and the victim who then runs the program there
# (through the real file layer, order_save_driver). Each attack is refused at
# start with one line on stderr and exit 1, and nothing is read, written or
# removed; the user's own link is followed; another user's file in the user's
# own directory is replaced by one for the user alone; stale copies are
# cleared only beside a file of the user's.
source "$2/tests/e2e/lib.bash" "$@"
DRIVER=$E2E_BUILD/tests/order_save_driver
[ "$(id -u)" -eq 0 ] || { echo "SKIP: two users need root (setpriv)"; exit 77; }
command -v setpriv >/dev/null 2>&1 || { echo "SKIP: setpriv is not installed"; exit 77; }
[ -x "$DRIVER" ] || { echo "SKIP: $DRIVER is not built"; exit 77; }

VICTIM=40001 ATTACKER=40002
as() {
  local uid=$1
  shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
}
as "$VICTIM" test -x "$DRIVER" || { echo "SKIP: another user cannot run $DRIVER"; exit 77; }

WORK=$E2E_DIR
chmod 755 "$WORK"

# shared NAME MODE: a directory of root's with MODE (1777 sticky, 777 open), in $D.
shared() {
  D=$WORK/$1
  mkdir "$D"
  chmod "$2" "$D"
}
# home UID NAME: a private directory of the user's.
home() {
  mkdir "$WORK/$2"
  chown "$1:$1" "$WORK/$2"
  chmod 755 "$WORK/$2"
}
zeros() { head -c 665 /dev/zero; }
# run DIR MODE: the victim's program in DIR (start: only the start's claim and
# clean-up; save: a whole save); its status in $status, its stderr in $WORK/err.
run() {
  (cd "$1" && as "$VICTIM" "$DRIVER" "$2") 2>"$WORK/err"
  status=$?
}
refused() {  # refused WORDS: exit 1 and one line on stderr saying WORDS
  [ "$status" -eq 1 ] && [ "$(wc -l <"$WORK/err")" -eq 1 ] && grep -qF -- "$1" "$WORK/err"
}
owner_mode() { stat -c '%u %a' "$1"; }

home "$VICTIM" victim
home "$ATTACKER" attacker
# Long enough to be read whole as an order, so that no alert stops the save.
as "$VICTIM" sh -c "printf 'secret%700s' '' > '$WORK/victim/private.txt' && chmod 600 '$WORK/victim/private.txt'"
cp "$WORK/victim/private.txt" "$WORK/private.copy"

# A mode-0666 order file planted in a directory everyone can write: its mode
# would be kept, and the attacker would read the card.
shared open 777
as "$ATTACKER" sh -c "head -c 665 /dev/zero > '$D/neb20.cnf' && chmod 666 '$D/neb20.cnf'"
run "$D" save
check "a planted file is refused at start" refused "belongs to another user"
check "and names it" grep -qF "$D/neb20.cnf" "$WORK/err"
check "the planted file is left as it was" cmp -s "$D/neb20.cnf" <(zeros)
check "and stays the attacker's" test "$(owner_mode "$D/neb20.cnf")" = "$ATTACKER 666"

# A link in a sticky directory to a mode-0666 file of the attacker's own: the
# file would be rewritten in place with the order.
shared sticky-to-theirs 1777
as "$ATTACKER" sh -c "head -c 665 /dev/zero > '$WORK/attacker/f' && chmod 666 '$WORK/attacker/f'"
as "$ATTACKER" ln -s "$WORK/attacker/f" "$D/neb20.cnf"
run "$D" save
check "another user's link in a sticky directory is not followed" refused "link of another user"
check "the file it names is untouched" cmp -s "$WORK/attacker/f" <(zeros)

# A link in a sticky directory to the victim's private file: the save would
# replace that file with an order.
shared sticky-to-mine 1777
as "$ATTACKER" ln -s "$WORK/victim/private.txt" "$D/neb20.cnf"
run "$D" save
check "a link to the victim's own file is refused as well" refused "link of another user"
check "the victim's file keeps its text" cmp -s "$WORK/victim/private.txt" "$WORK/private.copy"

# The start's clean-up in the link target's directory: a file of the victim's
# that looks like one of our stale copies would be removed.
shared sticky-cleanup 1777
as "$VICTIM" sh -c "echo report > '$WORK/victim/report.txt' && echo draft > '$WORK/victim/.report.txt.Xy3kQz'"
as "$ATTACKER" ln -s "$WORK/victim/report.txt" "$D/neb20.cnf"
run "$D" start
check "the start through such a link is refused" refused "link of another user"
check "the victim's look-alike file stays" test -e "$WORK/victim/.report.txt.Xy3kQz"

# The victim's own link in a sticky directory is followed, and the file it
# names is the victim's alone; a mode the victim gave it is kept.
shared sticky-own-link 1777
as "$VICTIM" ln -s "$WORK/victim/orders.cnf" "$D/neb20.cnf"
run "$D" save
check "the user's own link is followed" test "$status" -eq 0
check "the file it names is written, for the user alone" test "$(owner_mode "$WORK/victim/orders.cnf")" = "$VICTIM 600"
check "the link stays a link" test -L "$D/neb20.cnf"
chmod 640 "$WORK/victim/orders.cnf"
run "$D" save
check "a mode of the user's own file is kept" test "$(owner_mode "$WORK/victim/orders.cnf")" = "$VICTIM 640"

# Another user's file in the victim's own directory (left by root, say): it
# is used, and the new file is the victim's, mode 0600, not the old mode.
home "$VICTIM" victim-own-dir
zeros >"$WORK/victim-own-dir/neb20.cnf"
chmod 644 "$WORK/victim-own-dir/neb20.cnf"
as "$VICTIM" sh -c "echo draft > '$WORK/victim-own-dir/.neb20.cnf.Ab12Cd'"
run "$WORK/victim-own-dir" start
check "another user's file where only the user writes is used" test "$status" -eq 0
check "no clean-up beside a file that is not the user's" test -e "$WORK/victim-own-dir/.neb20.cnf.Ab12Cd"
run "$WORK/victim-own-dir" save
check "the save works" test "$status" -eq 0
check "the new file is the user's, mode 0600" test "$(owner_mode "$WORK/victim-own-dir/neb20.cnf")" = "$VICTIM 600"
run "$WORK/victim-own-dir" start
check "beside the user's own file the stale copy goes" test ! -e "$WORK/victim-own-dir/.neb20.cnf.Ab12Cd"

finish
