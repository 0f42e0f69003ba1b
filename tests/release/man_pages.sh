#!/usr/bin/env bash
# Both manual pages render without a single groff or man warning, fit an
# 80-column terminal, and document what the programs really have: the files
# and variables of neb, every option of nebhost --help and every table and
# column of the host's database schema.
source "$(dirname "$0")/lib.bash" "$@"
command -v groff >/dev/null 2>&1 || { echo "SKIP: groff is not installed"; exit 77; }
command -v man >/dev/null 2>&1 || { echo "SKIP: man is not installed"; exit 77; }
utf8=$(locale -a 2>/dev/null | grep -ix -m1 -E 'c\.utf-?8|en_US\.utf-?8' || echo C)
export LC_ALL=$utf8 MANWIDTH=80 MAN_KEEP_FORMATTING= MANPAGER=cat PAGER=cat

make_work man
mentions() { grep -qF -- "$2" "$work/$1.txt" || { echo "  $1(1) does not mention: $2"; return 1; }; }

for page in neb nebhost; do
  src=$source/man/$page.1
  groff -man -Tutf8 -ww -z "$src" 2>"$work/$page.groff"
  check "$page.1: groff -man -ww: no warnings" test ! -s "$work/$page.groff"
  cat "$work/$page.groff"
  man --warnings -l "$src" 2>"$work/$page.err" | col -b >"$work/$page.txt"
  check "$page.1: man -l --warnings: no warnings" test ! -s "$work/$page.err"
  cat "$work/$page.err"
  check "$page.1: no line wider than 80 columns" \
    test -z "$(awk 'length($0) > 80' "$work/$page.txt")"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    check "$page.1: has $section" grep -qx "$section" "$work/$page.txt"
  done
  if command -v lexgrog >/dev/null 2>&1; then
    check "$page.1: whatis finds its NAME line" bash -c "lexgrog '$src' | grep -q '\"$page - '"
  fi
done

for word in neb20.cnf nebcat.dat NEB_COM1 NEB_COM2 NEB_COM3 NEB_COM4 /dev/ttyS0 /dev/ttyUSB0 /dev/ttyACM0 dialout; do
  check "neb.1 mentions $word" mentions neb "$word"
done

if [ -x "$build/nebhost" ]; then
  options=$("$build/nebhost" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u)
  check "nebhost --help lists options" test -n "$options"
  for o in $options; do check "nebhost.1 documents $o" mentions nebhost "$o"; done
else
  echo "nebhost is not built: its options are not compared"
fi
for example in "--pty run/com1 --db run/orders.db" "--device /dev/ttyUSB0 --baud 2400" \
  "--listen 127.0.0.1:2323" "serial1=nullmodem" "-serial tcp:127.0.0.1:2323" "--list --db" "--json --db"; do
  check "nebhost.1 example: $example" mentions nebhost "$example"
done

# The JSON shape of a choice, with its quotes (a macro argument would lose them).
check "nebhost.1 shows a choice as in --json" mentions nebhost '{"code": 2, "label": "U.S. Postal Service"}'

# Tables and columns from the schema the host creates.
schema=$(sed -n '/CREATE TABLE/,/)sql"/p' "$source/host/store/sqlite_schema.cpp")
tables=$(grep -oE 'CREATE TABLE IF NOT EXISTS [a-z_]+' <<<"$schema" | awk '{print $NF}')
columns=$(grep -E '^ +[a-z_]+ +(INTEGER|TEXT|BLOB|REAL)' <<<"$schema" | awk '{print $1}' | sort -u)
check "the schema's tables and columns are found" test -n "$tables" -a -n "$columns"
for name in $tables; do check "nebhost.1 documents table $name" mentions nebhost "$name"; done
for name in $columns; do
  case $name in
    ship_to_*) check "nebhost.1 documents column $name" mentions nebhost "ship_to_" ;;
    *) check "nebhost.1 documents column $name" mentions nebhost "$name" ;;
  esac
done

finish
