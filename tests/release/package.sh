#!/usr/bin/env bash
# cpack makes a Debian package of both programs, their manual pages, copyright
# and changelog, with the runtime libraries declared; its programs run when
# unpacked. The package is built in a temporary directory and never installed here.
source "$(dirname "$0")/lib.bash" "$@"
make_work package
make_package

dpkg-deb -c "$deb" | awk '{print $NF}' >"$work/contents"
for f in ./usr/bin/neb ./usr/bin/nebhost ./usr/share/man/man1/neb.1.gz ./usr/share/man/man1/nebhost.1.gz \
  ./usr/share/doc/neb/copyright ./usr/share/doc/neb/changelog.gz; do
  check "the package holds $f" grep -qx -- "$f" "$work/contents"
done
check "the programs are installed executable" \
  test "$(dpkg-deb -c "$deb" | grep -cE '^-rwxr-xr-x .* \./usr/bin/neb(host)?$')" -eq 2
check "every other file is rw-r--r--, every folder rwxr-xr-x, all owned by root" \
  test -z "$(dpkg-deb -c "$deb" | grep -vE '^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x) root/root ' )"

field() { dpkg-deb -f "$deb" "$1"; }
check "Package is neb" test "$(field Package)" = neb
check "Section is comm, Priority optional" test "$(field Section) $(field Priority)" = "comm optional"
maintainer=$(sed -n 's/^NEB_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
check "Maintainer is the NEB_MAINTAINER setting ($maintainer)" test "$(field Maintainer)" = "$maintainer"
synopsis=$(field Description | head -1)
check "the synopsis is shorter than 80, has no leading article, no trailing period" \
  bash -c '[ ${#1} -lt 80 ] && ! grep -qiE "^(a|an|the) |\.$" <<<"$1"' _ "$synopsis"
depends=$(field Depends)
echo "  Depends: $depends"
for lib in libncursesw6 libsqlite3-0; do
  check "Depends names $lib" grep -qE "(^|, )$lib( |,|$)" <<<"$depends"
done
check "md5sums covers every file" \
  test "$(dpkg-deb -I "$deb" md5sums | awk '{print "./" $2}' | sort)" = "$(grep -v '/$' "$work/contents" | sort)"

dpkg-deb -x "$deb" "$work/root"
check "the packaged nebhost runs" bash -c "'$work/root/usr/bin/nebhost' --help | grep -q -- '--pty'"
check "the packaged manual page is the built one" \
  bash -c "gzip -dc '$work/root/usr/share/man/man1/neb.1.gz' | cmp -s - '$build/man/neb.1'"
check "the packaged changelog is packaging/changelog" \
  bash -c "gzip -dc '$work/root/usr/share/doc/neb/changelog.gz' | cmp -s - '$source/packaging/changelog'"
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
