#!/usr/bin/env bash
# lintian finds no error and no warning in the two packages that cpack makes; its
# informational tags are shown in the log.
source "$(dirname "$0")/lib.bash" "$@"
command -v lintian >/dev/null 2>&1 || { echo "SKIP: lintian is not installed"; exit 77; }
make_work lintian
make_package

# lintian leaves temporary files of its own behind: they go in the work folder, removed with it.
TMPDIR="$work" lintian --display-info --tag-display-limit 0 --fail-on error,warning "${debs[@]}" >"$work/lintian.txt" 2>"$work/lintian.err"
status=$?
sed 's/^/  /' "$work/lintian.txt"
grep -v 'root privileges' "$work/lintian.err" | sed 's/^/  /'
check "lintian --fail-on error,warning succeeds (status $status)" test $status -eq 0
check "lintian reports no error and no warning" test -z "$(grep -E '^[EW]: ' "$work/lintian.txt")"

finish
