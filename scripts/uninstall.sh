#!/usr/bin/env bash
# Takes away an install made by scripts/install.sh (make install): its files,
# then the folders it created, deepest first, where they are empty. Folders that
# existed before the install are never removed.
# With --prefix and/or --destdir it takes that install; without them the only
# one recorded. When several installs match, it lists them and removes nothing.
# Usage: scripts/uninstall.sh BUILD [--prefix PREFIX] [--destdir DESTDIR]
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/install_record.bash"

build=${1:?build directory}
shift
want_prefix= want_destdir= by_prefix= by_destdir=
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) want_prefix=$(normal_path "${2:?--prefix needs a path}"); by_prefix=1; shift 2 ;;
    --destdir)
      by_destdir=1
      want_destdir=${2-}
      if [ -n "$want_destdir" ]; then want_destdir=$(normal_path "$want_destdir"); fi
      [ "$want_destdir" != / ] || want_destdir=
      shift 2 ;;
    *) echo "uninstall: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
records=$(records_dir "$build")

describe() {  # describe RECORD: how to name that install to make uninstall
  local d
  d=$(record_field "$1" destdir)
  echo "PREFIX=$(record_field "$1" prefix)${d:+ DESTDIR=$d}"
}

all=() matching=()
for record in "$records"/*.txt; do
  [ -f "$record" ] || continue
  all+=("$record")
  [ -z "$by_prefix" ] || [ "$(record_field "$record" prefix)" = "$want_prefix" ] || continue
  [ -z "$by_destdir" ] || [ "$(record_field "$record" destdir)" = "$want_destdir" ] || continue
  matching+=("$record")
done

if [ ${#all[@]} -eq 0 ]; then
  echo "uninstall: nothing installed from this build"
  exit 0
fi
if [ ${#matching[@]} -eq 0 ]; then
  echo "uninstall: no install recorded for${by_prefix:+ PREFIX=$want_prefix}${by_destdir:+ DESTDIR=$want_destdir}; recorded:" >&2
  for record in "${all[@]}"; do echo "  make uninstall $(describe "$record")" >&2; done
  exit 1
fi
if [ ${#matching[@]} -gt 1 ]; then
  echo "uninstall: ${#matching[@]} installs recorded; say which one (nothing removed):" >&2
  for record in "${matching[@]}"; do echo "  make uninstall $(describe "$record")" >&2; done
  exit 1
fi

record=${matching[0]}
status=0
while IFS= read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    rm -fv -- "$path" || status=1
  fi
done < <(record_paths "$record" file)
while IFS= read -r dir; do
  [ -d "$dir" ] || continue
  if [ -z "$(ls -A -- "$dir")" ]; then
    rmdir -v -- "$dir" || status=1
  else
    echo "kept $dir: not empty"
  fi
done < <(record_paths "$record" dir | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-)
if [ $status -eq 0 ]; then
  rm -f -- "$record"
else
  echo "uninstall: some paths could not be removed; $record is kept" >&2
fi
exit $status
