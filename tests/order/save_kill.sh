#!/usr/bin/env bash
# Kills a save of the order file at every system call it makes (strace
# injecting SIGKILL at the call's entry), both with an unnamed replacement and
# with a named one. After each kill neb20.cnf must be the old or the new file,
# whole; the only thing of ours ever left beside it is a ".neb20.cnf.XXXXXX"
# copy (for the unnamed replacement only between its link and its rename), and
# the next start removes it.
set -u
BUILD=$(cd "${1:?build dir}" && pwd)
DRIVER=$BUILD/tests/order_save_driver
LIMIT_SECONDS=200
command -v strace >/dev/null 2>&1 || { echo "SKIP: strace is not installed"; exit 77; }
[ -x "$DRIVER" ] || { echo "SKIP: $DRIVER is not built"; exit 77; }
strace -qq -o /dev/null true 2>/dev/null || { echo "SKIP: tracing is not permitted here"; exit 77; }

# The leak checker of a sanitizer build cannot run under a tracer.
traced() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -qq "$@"; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/neb-save-kill.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FAILS=0
fail() { echo "FAIL - $*"; FAILS=$((FAILS + 1)); }
entries() { (cd "$1" && LC_ALL=C ls -A | tr '\n' ' '); }

# The old file: two saves from nothing; the new one: a third save.
mkdir "$WORK/seed" "$WORK/next"
(cd "$WORK/seed" && "$DRIVER" save && "$DRIVER" save) || { echo "the driver cannot save"; exit 1; }
cp "$WORK/seed/neb20.cnf" "$WORK/old"
cp "$WORK/seed/neb20.cnf" "$WORK/next/"
(cd "$WORK/next" && "$DRIVER" save) || { echo "the driver cannot save"; exit 1; }
cp "$WORK/next/neb20.cnf" "$WORK/new"
cmp -s "$WORK/old" "$WORK/new" && { echo "the save changes nothing"; exit 1; }
[ "$(stat -c %s "$WORK/new")" -eq 665 ] || { echo "the saved file is not 665 bytes"; exit 1; }

for mode in save save-named; do
  # The system calls of one save, each as NAME K: its K-th call of that name.
  rm -rf "$WORK/trace" && cp -r "$WORK/seed" "$WORK/trace"
  (cd "$WORK/trace" && traced -o "$WORK/trace.txt" "$DRIVER" "$mode") || { fail "$mode: traced run"; continue; }
  mapfile -t steps < <(awk '
    match($0, /^[a-z_0-9]+\(/) {
      name = substr($0, 1, RLENGTH - 1); seen[name]++
      if (saving) print name, seen[name]
      if (name == "getppid") saving = 1
    }' "$WORK/trace.txt")
  [ "${#steps[@]}" -ge 40 ] || { fail "$mode: only ${#steps[@]} calls traced"; continue; }
  old=0 new=0 strays=0 unreached=0
  for step in "${steps[@]}"; do
    ((SECONDS < LIMIT_SECONDS)) || { fail "$mode: over ${LIMIT_SECONDS}s, stopped at $step"; break 2; }
    read -r name k <<<"$step"
    dir=$WORK/run
    rm -rf "$dir" && cp -r "$WORK/seed" "$dir"
    (cd "$dir" && traced -o /dev/null -e inject="$name:signal=KILL:when=$k" "$DRIVER" "$mode" 2>/dev/null)
    status=$?
    # A few calls (getrandom in the C library's temporary names) are not made
    # in every run: such a run saves undisturbed.
    if [ "$status" -eq 0 ]; then
      unreached=$((unreached + 1))
      cmp -s "$dir/neb20.cnf" "$WORK/new" || fail "$mode: an undisturbed run did not save"
      continue
    fi
    [ "$status" -eq 137 ] || { fail "$mode: killed at $step, exit $status"; continue; }
    if cmp -s "$dir/neb20.cnf" "$WORK/old"; then
      old=$((old + 1))
    elif cmp -s "$dir/neb20.cnf" "$WORK/new"; then
      new=$((new + 1))
    else
      fail "$mode: killed at $step, neb20.cnf is neither the old nor the new file"
    fi
    left=$(entries "$dir")
    if [ "$left" != "neb20.cnf " ]; then
      strays=$((strays + 1))
      for e in $left; do
        [ "$e" = neb20.cnf ] && continue
        [[ "$e" =~ ^\.neb20\.cnf\.[A-Za-z0-9]{6}$ ]] || fail "$mode: killed at $step, left $e"
      done
      if [ "$mode" = save ] && [ "$name" != rename ]; then
        fail "$mode: killed at $step, an unnamed replacement left a copy: $left"
      fi
    fi
    cp "$dir/neb20.cnf" "$WORK/after-kill"
    (cd "$dir" && "$DRIVER" start) || fail "$mode: the start after a kill at $step failed"
    [ "$(entries "$dir")" = "neb20.cnf " ] || fail "$mode: after a kill at $step the start left $(entries "$dir")"
    cmp -s "$dir/neb20.cnf" "$WORK/after-kill" || fail "$mode: the start after a kill at $step changed neb20.cnf"
  done
  echo "$mode: ${#steps[@]} kill points; old file kept $old, new file in place $new, copies left before the next start $strays, call not made $unreached"
  ((unreached <= 3)) || fail "$mode: $unreached of the traced calls were not made again"
  ((old > 0 && new > 0)) || fail "$mode: the kills did not fall both before and after the replacement"
done

[ "$FAILS" -eq 0 ] || { echo "$FAILS check(s) failed"; exit 1; }
echo "all checks passed in ${SECONDS}s"
