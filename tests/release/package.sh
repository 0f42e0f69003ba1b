#!/usr/bin/env bash
# cpack makes a Debian package of both programs and their manual pages, with
# the runtime libraries declared; its programs run when unpacked. The package
# is built in a temporary directory and never installed here.
source "$(dirname "$0")/lib.bash" "$@"
for tool in cpack dpkg-deb; do
  command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -f "$build/CPackConfig.cmake" ] || { echo "SKIP: $build has no CPack configuration"; exit 77; }
for p in neb nebhost; do
  [ -x "$build/$p" ] || { echo "SKIP: $build/$p is not built"; exit 77; }
done

make_work package

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL - cpack -G DEB"
  exit 1
fi
debs=("$work"/package/*.deb)
check "one .deb is made" test ${#debs[@]} -eq 1 -a -f "${debs[0]}"
deb=${debs[0]}
dpkg-deb -c "$deb" | awk '{print $NF}' >"$work/contents"
for f in ./usr/bin/neb ./usr/bin/nebhost ./usr/share/man/man1/neb.1.gz ./usr/share/man/man1/nebhost.1.gz; do
  check "the package holds $f" grep -qx -- "$f" "$work/contents"
done
check "the programs are installed executable" \
  test "$(dpkg-deb -c "$deb" | grep -cE '^-rwxr-xr-x .* \./usr/bin/neb(host)?$')" -eq 2

field() { dpkg-deb -f "$deb" "$1"; }
check "Package is neb" test "$(field Package)" = neb
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
check "Version is the project's ($version)" test "$(field Version)" = "$version"
depends=$(field Depends)
echo "  Depends: $depends"
for lib in libncursesw6 libsqlite3-0; do
  check "Depends names $lib" grep -qE "(^|, )$lib( |,|$)" <<<"$depends"
done

dpkg-deb -x "$deb" "$work/root"
check "the packaged nebhost runs" bash -c "'$work/root/usr/bin/nebhost' --help | grep -q -- '--pty'"
check "the packaged manual page is man/neb.1" \
  bash -c "gzip -dc '$work/root/usr/share/man/man1/neb.1.gz' | cmp -s - '$source/man/neb.1'"

finish
