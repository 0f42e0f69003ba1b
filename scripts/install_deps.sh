#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that building, running and
# testing need. Runs apt-get update first, and sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libncurses-dev          # terminfo and key decoding for the terminal backend
  libsqlite3-dev          # the host's order log
  libpq-dev               # the host's order store in PostgreSQL
  postgresql              # a real server for the PostgreSQL store's tests and benchmark
  sqlite3                 # the sqlite3 shell the report benchmark compares with
  util-linux              # setpriv: the tests run the PostgreSQL server as an unprivileged user
  libcli11-dev            # the host's command-line options
  libssl-dev openssl      # TLS for network ports and nebhost --listen-tls; test certificates
  libgtest-dev libgmock-dev googletest   # unit tests
  libbenchmark-dev        # make bench
  clang libclang-rt-dev   # sanitizer build and libFuzzer targets
  tmux                    # end-to-end tests on a real terminal
  strace                  # the test that kills a save of the order file at each system call
  groff-base man-db       # manual page checks
  ncurses-term            # terminfo entries for the key decoder table (rxvt, putty)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
