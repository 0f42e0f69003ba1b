#!/usr/bin/env bash
# Installs what the build made (cmake --install --strip) under DESTDIR and
# PREFIX, and records it for scripts/uninstall.sh: every file, and every folder
# that did not exist before, so that uninstalling takes away only what this
# install put there. A second install to the same place adds to its record.
# Usage: [DESTDIR=dir] scripts/install.sh BUILD PREFIX
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/install_record.bash"

build=${1:?build directory}
prefix=${2:?prefix}
case $prefix in
  /*) ;;
  *) echo "install: PREFIX must be an absolute path, not '$prefix'" >&2; exit 2 ;;
esac
plain_path PREFIX "$prefix"
prefix=$(normal_path "$prefix")
destdir=${DESTDIR:-}
if [ -n "$destdir" ]; then
  plain_path DESTDIR "$destdir"
  destdir=$(normal_path "$destdir")
  [ "$destdir" != / ] || destdir=
fi
records=$(records_dir "$build")
record=$(record_file "$records" "$destdir" "$prefix")

# The files come from a trial install into a scratch folder: cmake offers no
# list of them beforehand, and the folders must be looked at before they exist.
stage=$(mktemp -d "${TMPDIR:-/tmp}/neb-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
if ! DESTDIR=$stage/root cmake --install "$build" --prefix "$prefix" --strip >"$stage/log" 2>&1; then
  cat "$stage/log" >&2
  echo "install: cmake --install failed" >&2
  exit 1
fi

mkdir -p "$records"
new=$record.new
{
  printf 'destdir\t%s\nprefix\t%s\n' "$destdir" "$prefix"
  (cd "$stage/root" && find . -type f -o -type l) | sed 's|^\.||' | while IFS= read -r path; do
    printf 'file\t%s\n' "$destdir$path"
    dir=$(dirname "$destdir$path")
    while [ "$dir" != / ] && [ ! -d "$dir" ]; do
      printf 'dir\t%s\n' "$dir"
      dir=$(dirname "$dir")
    done
  done
  if [ -f "$record" ]; then grep -E $'^(file|dir)\t' "$record" || true; fi
} | awk '!seen[$0]++' >"$new"
# Written before the real install, so that an install that fails half-way can
# still be taken away.
mv -f "$new" "$record"

if ! DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" --strip; then
  # Only what is there now is left in the record.
  while IFS=$'\t' read -r kind path; do
    case $kind in
      file) [ -e "$path" ] || [ -L "$path" ] || continue ;;
      dir) [ -d "$path" ] || continue ;;
    esac
    printf '%s\t%s\n' "$kind" "$path"
  done <"$record" >"$new"
  if grep -qE $'^(file|dir)\t' "$new"; then mv -f "$new" "$record"; else rm -f "$new" "$record"; fi
  echo "install: cmake --install failed" >&2
  exit 1
fi
echo "install: recorded in $record (make uninstall takes it away)"
