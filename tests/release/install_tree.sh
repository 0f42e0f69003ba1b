#!/usr/bin/env bash
# scripts/install.sh (make install) into a temporary DESTDIR makes exactly the
# tree that make install promises: stripped programs that run from it, the
# built manual pages, copyright and changelog, and the host's service units,
# user, settings and logrotate snippet, all under the prefix and naming it. scripts/uninstall.sh takes an
# install away again with the folders it created, keeps folders that were there
# before or that hold other files, and asks which install is meant when two
# are recorded. The records are kept in the temporary directory.
source "$(dirname "$0")/lib.bash" "$@"
command -v cmake >/dev/null 2>&1 || { echo "SKIP: cmake is not installed"; exit 77; }
for p in neb nebhost; do
  [ -x "$build/$p" ] || { echo "SKIP: $build/$p is not built"; exit 77; }
done

make_work install
dest=$work/dest
export NEB_INSTALL_RECORDS=$work/records
install_to() {  # install_to PREFIX: scripts/install.sh into $dest
  DESTDIR=$dest bash "$source/scripts/install.sh" "$build" "$1" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL - install to $1"; exit 1; }
}
uninstall() { bash "$source/scripts/uninstall.sh" "$build" "$@" >"$work/uninstall.log" 2>&1; }
tree() { (cd "$dest" && find . -mindepth 1 | sed 's|^\./||' | sort); }

# usr/local/bin is there before the install, as on most machines.
mkdir -p "$dest/usr/local/bin"
install_to /usr/local
root=$dest/usr/local

expected=(bin/neb bin/nebhost share/man/man1/neb.1.gz share/man/man1/nebhost.1.gz
  share/doc/neb/copyright share/doc/neb/changelog.gz share/doc/nebhost/copyright share/doc/nebhost/changelog.gz
  lib/systemd/system/nebhost.service lib/systemd/system/nebhost@.service lib/sysusers.d/nebhost.conf
  etc/default/nebhost etc/logrotate.d/nebhost)
installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
check "the tree is exactly ${expected[*]}" \
  test "$installed" = "$(printf '%s\n' "${expected[@]}" | sort)"
check "nothing installed outside the prefix" \
  test -z "$(cd "$dest" && find . -type f ! -path './usr/local/*')"

for p in neb nebhost; do
  check "bin/$p is an executable file" test -f "$root/bin/$p" -a -x "$root/bin/$p"
  if command -v readelf >/dev/null 2>&1; then
    check "bin/$p has no run path into the build tree" \
      bash -c "! readelf -d '$root/bin/$p' | grep -E 'R(UN)?PATH' | grep -qF '$build'"
    sections=$(readelf -S -W "$root/bin/$p")
    check "bin/$p has no symbol table, debug information or .comment" \
      bash -c '! grep -qE "\.(symtab|comment|debug_[a-z]+) " <<<"$1"' _ "$sections"
    if [ "$p" = neb ]; then
      # It loads libssl.so.3 itself when a tls:// port is first opened.
      needed=$(readelf -d "$root/bin/$p" | grep NEEDED)
      check "bin/neb needs ncurses and is not linked with OpenSSL" \
        bash -c 'grep -q libncursesw <<<"$1" && ! grep -qE "libssl|libcrypto" <<<"$1"' _ "$needed"
    fi
  fi
  if command -v file >/dev/null 2>&1; then
    check "file calls bin/$p stripped" bash -c "file '$root/bin/$p' | grep -q ', stripped'"
  fi
done
check "installed nebhost runs (--help names its lines)" \
  bash -c "'$root/bin/nebhost' --help | grep -q -- '--listen'"
# Without a terminal the program says so and ends with 1, before touching any file.
check "installed neb runs (no terminal: status 1)" \
  bash -c "cd '$dest' && '$root/bin/neb' </dev/null >/dev/null 2>&1; test \$? -eq 1"
for page in neb nebhost; do
  check "man1/$page.1.gz is the built page, gzip-compressed" \
    bash -c "gzip -dc '$root/share/man/man1/$page.1.gz' | cmp -s - '$build/man/$page.1'"
done
check "doc/neb/copyright is the built one" cmp -s "$root/share/doc/neb/copyright" "$build/doc/copyright"
check "the units start the installed nebhost with the installed settings" \
  bash -c 'grep -qx "ExecStart=/usr/local/bin/nebhost --db \${NEBHOST_DB} \$NEBHOST_OPTIONS" "$1/nebhost.service" &&
           grep -qx "EnvironmentFile=-/usr/local/etc/default/nebhost" "$1/nebhost@.service"' _ \
  "$root/lib/systemd/system"
check "doc/neb/changelog.gz is packaging/changelog" \
  bash -c "gzip -dc '$root/share/doc/neb/changelog.gz' | cmp -s - '$source/packaging/changelog'"

# Installing again to the same place keeps what the first install created.
install_to /usr/local
# A second prefix: all its folders are new.
install_to /opt/neb
check "/opt/neb holds the same tree" \
  test "$(cd "$dest/opt/neb" && find . -type f | sed 's|^\./||' | sort)" = "$installed"

before=$(tree)
uninstall
status=$?
check "with two installs recorded, uninstall without PREFIX refuses (status $status)" test $status -ne 0
check "  it names both prefixes" \
  bash -c "grep -q 'PREFIX=/usr/local' '$work/uninstall.log' && grep -q 'PREFIX=/opt/neb' '$work/uninstall.log'"
check "  and removes nothing" test "$(tree)" = "$before"
uninstall --prefix /opt/nothing-here
status=$?
check "uninstall of a prefix never installed to fails (status $status) and removes nothing" \
  test $status -ne 0 -a "$(tree)" = "$before"

check "uninstall --prefix /opt/neb succeeds" uninstall --prefix /opt/neb
check "  it removes /opt, which the install created, and nothing under usr" \
  test "$(tree)" = "$(grep -v '^opt' <<<"$before")"

# Somebody else's page in a folder the install created: that folder stays.
echo other >"$root/share/man/man1/other.1"
check "uninstall (the one install left) succeeds" uninstall
left=(usr usr/local usr/local/bin usr/local/share usr/local/share/man usr/local/share/man/man1
  usr/local/share/man/man1/other.1)
check "what is left is exactly the folder that existed before and the other page's folders" \
  test "$(tree)" = "$(printf '%s\n' "${left[@]}" | sort)"
check "no install is recorded any more" test -z "$(ls -A "$NEB_INSTALL_RECORDS")"
check "uninstall with nothing recorded says so and succeeds" \
  bash -c "bash '$source/scripts/uninstall.sh' '$build' | grep -q 'nothing installed'"

finish
