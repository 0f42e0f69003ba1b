#!/usr/bin/env bash
# cpack makes two Debian packages from the one tree: neb, the buyer's program
# alone (no library of the host among its dependencies), and nebhost, the
# seller's host with its service units, its user, its settings as conffiles and
# a logrotate snippet; each with its manual page, copyright and changelog, the
# runtime libraries declared. Their programs run when unpacked. The packages are
# built in a temporary directory and never installed here.
source "$(dirname "$0")/lib.bash" "$@"
make_work package
make_package

contents() { dpkg-deb -c "$1" | awk '{print $NF}' | grep -v '/$' | sort; }
expected_neb="./usr/bin/neb ./usr/share/doc/neb/changelog.gz ./usr/share/doc/neb/copyright
./usr/share/man/man1/neb.1.gz"
expected_host="./etc/default/nebhost ./etc/logrotate.d/nebhost ./lib/systemd/system/nebhost.service
./lib/systemd/system/nebhost@.service ./usr/bin/nebhost ./usr/lib/sysusers.d/nebhost.conf
./usr/share/doc/nebhost/changelog.gz ./usr/share/doc/nebhost/copyright ./usr/share/man/man1/nebhost.1.gz"
check "neb holds exactly its program, page and documents" \
  test "$(contents "$deb")" = "$(tr ' ' '\n' <<<"$expected_neb" | sort)"
check "nebhost holds exactly its program, page, documents, units, user and settings" \
  test "$(contents "$hostdeb")" = "$(tr ' ' '\n' <<<"$expected_host" | sort)"

for d in "$deb" "$hostdeb"; do
  name=$(dpkg-deb -f "$d" Package)
  check "$name: programs are rwxr-xr-x, every other file rw-r--r--, every folder rwxr-xr-x, all root's" \
    test -z "$(dpkg-deb -c "$d" | grep -vE '^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x) root/root ' )"
  check "$name: only its program is executable" \
    test "$(dpkg-deb -c "$d" | grep '^-rwx' | awk '{print $NF}')" = "./usr/bin/$name"
  field() { dpkg-deb -f "$d" "$1"; }
  check "$name: Section is comm, Priority optional, Source neb" \
    test "$(field Section) $(field Priority) $(field Source)" = "comm optional neb"
  maintainer=$(sed -n 's/^NEB_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
  check "$name: Maintainer is the NEB_MAINTAINER setting ($maintainer)" test "$(field Maintainer)" = "$maintainer"
  synopsis=$(field Description | head -1)
  check "$name: the synopsis is shorter than 80, has no leading article, no trailing period" \
    bash -c '[ ${#1} -lt 80 ] && ! grep -qiE "^(a|an|the) |\.$" <<<"$1"' _ "$synopsis"
  check "$name: md5sums covers every file" \
    test "$(dpkg-deb -I "$d" md5sums | awk '{print "./" $2}' | sort)" = "$(contents "$d")"
done

has() { grep -qE "(^|, )$2( |,|$)" <<<"$1"; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "  neb Depends: $depends"
check "neb Depends names libncursesw6" has "$depends" libncursesw6
for lib in libpq5 libsqlite3-0 'libcpp-httplib[0-9.]*' libsystemd0 libssl3; do
  check "neb Depends does not name $lib" bash -c '! grep -qE "(^|, )$2( |,|$)" <<<"$1"' _ "$depends" "$lib"
done
# It loads libssl.so.3 when a tls:// port is first opened.
check "neb Recommends libssl3" has "$(dpkg-deb -f "$deb" Recommends)" libssl3
hostdepends=$(dpkg-deb -f "$hostdeb" Depends)
echo "  nebhost Depends: $hostdepends"
for lib in libsqlite3-0 libpq5 libsystemd0; do
  check "nebhost Depends names $lib" has "$hostdepends" $lib
done
check "nebhost Depends does not name libncursesw6" bash -c '! grep -q libncursesw6 <<<"$1"' _ "$hostdepends"
check "nebhost's settings and logrotate snippet are its conffiles" \
  test "$(dpkg-deb -I "$hostdeb" conffiles | sort)" = "$(printf '%s\n' /etc/default/nebhost /etc/logrotate.d/nebhost)"

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -x "$hostdeb" "$work/root"
check "neb's program needs none of the host's libraries" \
  bash -c '! ldd "$1" | grep -qE "libpq|libsqlite3|httplib|libsystemd"' _ "$work/root/usr/bin/neb"
check "the packaged nebhost runs" bash -c "'$work/root/usr/bin/nebhost' --help | grep -q -- '--pty'"
for p in neb nebhost; do
  check "the packaged $p.1 is the built one" \
    bash -c "gzip -dc '$work/root/usr/share/man/man1/$p.1.gz' | cmp -s - '$build/man/$p.1'"
  check "the packaged $p changelog is packaging/changelog" \
    bash -c "gzip -dc '$work/root/usr/share/doc/$p/changelog.gz' | cmp -s - '$source/packaging/changelog'"
done
check "the units start the packaged program with the packaged settings" \
  bash -c 'grep -qx "ExecStart=/usr/bin/nebhost --db \${NEBHOST_DB} \$NEBHOST_OPTIONS" "$1/nebhost.service" &&
           grep -qx "EnvironmentFile=-/etc/default/nebhost" "$1/nebhost.service" &&
           grep -qx "EnvironmentFile=-/etc/default/nebhost" "$1/nebhost@.service"' _ "$work/root/lib/systemd/system"
# The user is made when the package is configured, by the sysusers.d file it ships.
mkdir -p "$work/postinst"
cat >"$work/postinst/systemd-sysusers" <<'STUB'
#!/bin/sh
echo "$@" >"$(dirname "$0")/called"
STUB
chmod +x "$work/postinst/systemd-sysusers"
dpkg-deb -e "$hostdeb" "$work/control"
check "nebhost's postinst makes its user with systemd-sysusers nebhost.conf on configure" \
  bash -c 'PATH="$1:$PATH" sh "$2" configure && test "$(cat "$1/called")" = nebhost.conf' _ \
  "$work/postinst" "$work/control/postinst"
if command -v readelf >/dev/null 2>&1; then
  for p in neb nebhost; do
    sections=$(readelf -S -W "$work/root/usr/bin/$p")
    check "the packaged $p is stripped, without .comment" \
      bash -c '! grep -qE "\.(symtab|comment|debug_[a-z]+) " <<<"$1"' _ "$sections"
    check "the packaged $p is PIE with full RELRO and BIND_NOW" \
      bash -c 'readelf -h "$1" | grep -q "DYN (Position-Independent Executable" &&
               readelf -l -W "$1" | grep -q GNU_RELRO && readelf -d "$1" | grep -qE "BIND_NOW|FLAGS.*NOW"' _ \
      "$work/root/usr/bin/$p"
  done
fi

finish
