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

# The project's version as CMakeLists.txt sets it: project(neb VERSION x.y.z).
project_version() {
  sed -nE 's/^project\([^)]*VERSION ([0-9][0-9.]*).*/\1/p' "$source/CMakeLists.txt" | head -1
}

# make_package: the two .debs that cpack makes from the build, under $work/package:
# the buyer's program in $deb (neb), the seller's host in $hostdeb (nebhost), both in
# $debs. Skips the check (77) when cpack or the programs are missing.
make_package() {
  local tool p
  for tool in cpack dpkg-deb; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  [ -f "$build/CPackConfig.cmake" ] || { echo "SKIP: $build has no CPack configuration"; exit 77; }
  for p in neb nebhost; do
    [ -x "$build/$p" ] || { echo "SKIP: $build/$p is not built"; exit 77; }
  done
  if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL - cpack -G DEB"
    exit 1
  fi
  debs=("$work"/package/*.deb)
  check "two .debs are made, neb and nebhost" \
    test "$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | sort | tr '\n' ' ')" = "neb nebhost "
  deb=$(ls "$work"/package/neb_*.deb)
  hostdeb=$(ls "$work"/package/nebhost_*.deb)
}
