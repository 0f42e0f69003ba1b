#!/usr/bin/env bash
# The one version number, project(VERSION) in CMakeLists.txt, is the one that
# the build, the changelog, the manual pages, the package and the programs'
# --version give. A program that does not take --version yet is said so and
# left out of the comparison.
source "$(dirname "$0")/lib.bash" "$@"
version=$(project_version)
check "CMakeLists.txt sets a version ($version)" test -n "$version"
make_work version

check "the build is configured with it" \
  grep -qx "CMAKE_PROJECT_VERSION:STATIC=$version" "$build/CMakeCache.txt"
check "generated/version.h defines NEB_VERSION as it" \
  grep -qx "#define NEB_VERSION \"$version\"" "$build/generated/version.h"

newest() { sed -nE '1s/^neb \(([^)]*)\) .*/\1/p'; }
check "packaging/changelog's newest entry is for it" test "$(newest <"$source/packaging/changelog")" = "$version"
if command -v dpkg-parsechangelog >/dev/null 2>&1; then
  check "dpkg-parsechangelog reads packaging/changelog, newest $version" \
    test "$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version 2>&1)" = "$version"
fi

# th_source PAGE-TEXT: the source field (the fourth) of the .TH line.
th_source() { sed -nE 's/^\.TH +[^ ]+ +[^ ]+ +"[^"]*" +"([^"]*)".*/\1/p' | head -1; }
for page in neb nebhost; do
  check "the built $page.1 names NEB Order Entry $version on its .TH line" \
    test "$(th_source <"$build/man/$page.1")" = "NEB Order Entry $version"
  check "  and differs from man/$page.1 only there" \
    test "$(diff "$source/man/$page.1" "$build/man/$page.1" | grep -c '^[<>]')" -eq 2
done

if command -v cpack >/dev/null 2>&1 && command -v dpkg-deb >/dev/null 2>&1; then
  make_package
  for d in "${debs[@]}"; do
    check "the package $(basename "$d")'s Version is it" test "$(dpkg-deb -f "$d" Version)" = "$version"
    dpkg-deb -x "$d" "$work/root"
  done
  for p in neb nebhost; do
    check "the package $p's changelog.gz has it newest" \
      test "$(gzip -dc "$work/root/usr/share/doc/$p/changelog.gz" | newest)" = "$version"
  done
  for page in neb nebhost; do
    check "the packaged $page.1 names it" \
      test "$(gzip -dc "$work/root/usr/share/man/man1/$page.1.gz" | th_source)" = "NEB Order Entry $version"
  done
else
  echo "cpack or dpkg-deb is not installed: the package is not compared"
fi

# --version: the first line names the version, and no other.
for p in neb nebhost; do
  [ -x "$build/$p" ] || { echo "$p is not built: its --version is not compared"; continue; }
  out=$(cd "$work" && timeout 10 "$build/$p" --version </dev/null 2>&1)
  status=$?
  help=$(cd "$work" && timeout 10 "$build/$p" --help </dev/null 2>&1)
  if [ $status -ne 0 ] && ! grep -q -- '--version' <<<"$help"; then
    echo "SKIP part: $p does not take --version yet (status $status): its version is not compared"
    continue
  fi
  first=$(head -1 <<<"$out")
  check "$p --version succeeds (status $status)" test $status -eq 0
  check "$p --version names $version: $first" \
    test "$(grep -oE '[0-9]+\.[0-9]+(\.[0-9]+)*' <<<"$first" | sort -u)" = "$version"
done

finish
