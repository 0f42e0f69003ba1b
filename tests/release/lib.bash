# What the release checks share: the build and source directories from the
# arguments, a temporary directory removed on exit, check and finish.
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
fails=0

# make_work NAME: a fresh temporary directory in $work, removed on exit.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/neb-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok - $what"; else echo "FAIL - $what"; fails=$((fails + 1)); fi
}

finish() {
  [ "$fails" -eq 0 ] || { echo "$fails check(s) failed"; exit 1; }
  echo "all checks passed"
  exit 0
}
