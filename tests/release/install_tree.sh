#!/usr/bin/env bash
# `cmake --install` into a temporary DESTDIR makes exactly the tree that
# `make install` promises, with programs that run from it; scripts/uninstall.sh
# then removes every file of it again.
source "$(dirname "$0")/lib.bash" "$@"
command -v cmake >/dev/null 2>&1 || { echo "SKIP: cmake is not installed"; exit 77; }
for p in neb nebhost; do
  [ -x "$build/$p" ] || { echo "SKIP: $build/$p is not built"; exit 77; }
done

make_work install
dest=$work

if ! DESTDIR="$dest" cmake --install "$build" --prefix /usr/local >"$dest.log" 2>&1; then
  cat "$dest.log"
  rm -f "$dest.log"
  echo "FAIL - cmake --install"
  exit 1
fi
rm -f "$dest.log"
root=$dest/usr/local

expected=(bin/neb bin/nebhost share/man/man1/neb.1.gz share/man/man1/nebhost.1.gz)
installed=$(cd "$root" 2>/dev/null && find . -type f -o -type l | sed 's|^\./||' | sort)
check "the tree is exactly ${expected[*]}" \
  test "$installed" = "$(printf '%s\n' "${expected[@]}" | sort)"
check "nothing installed outside the prefix" \
  test -z "$(cd "$dest" && find . -type f ! -path './usr/local/*')"

for p in neb nebhost; do
  check "bin/$p is an executable file" test -f "$root/bin/$p" -a -x "$root/bin/$p"
  if command -v readelf >/dev/null 2>&1; then
    check "bin/$p has no run path into the build tree" \
      bash -c "! readelf -d '$root/bin/$p' | grep -E 'R(UN)?PATH' | grep -qF '$build'"
  fi
done
check "installed nebhost runs (--help names its lines)" \
  bash -c "'$root/bin/nebhost' --help | grep -q -- '--listen'"
# Without a terminal the program says so and ends with 1, before touching any file.
check "installed neb runs (no terminal: status 1)" \
  bash -c "cd '$dest' && '$root/bin/neb' </dev/null >/dev/null 2>&1; test \$? -eq 1"
for page in neb nebhost; do
  check "man1/$page.1.gz is the page from man/, gzip-compressed" \
    bash -c "gzip -dc '$root/share/man/man1/$page.1.gz' | cmp -s - '$source/man/$page.1'"
done

manifest=$build/install_manifest.txt
check "the manifest lists the tree without DESTDIR" \
  test "$(sort "$manifest")" = "$(printf '/usr/local/%s\n' "${expected[@]}" | sort)"

DESTDIR="$dest" bash "$source/scripts/uninstall.sh" "$manifest" >/dev/null
check "uninstall removes every installed file" test -z "$(find "$dest" -type f -o -type l)"
check "uninstall without a manifest does nothing and succeeds" \
  bash "$source/scripts/uninstall.sh" "$dest/no-such-manifest.txt"

finish
