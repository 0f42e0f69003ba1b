#!/usr/bin/env bash
# Removes what `cmake --install` put in place, as listed in its manifest
# (build/install_manifest.txt by default), under $DESTDIR when that is set:
# the manifest holds the paths without it. Directories are left alone.
# Usage: [DESTDIR=dir] scripts/uninstall.sh [MANIFEST]
set -euo pipefail
manifest=${1:-build/install_manifest.txt}
if [ ! -f "$manifest" ]; then
  echo "nothing installed from this build ($manifest is missing)"
  exit 0
fi
status=0
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  target="${DESTDIR:-}$path"
  if [ -e "$target" ] || [ -L "$target" ]; then
    rm -fv -- "$target" || status=1
  fi
done <"$manifest"
exit $status
