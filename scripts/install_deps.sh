#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that a task needs. Runs
# apt-get update first, and sudo when not root.
# Usage: scripts/install_deps.sh [--list] [build|package|all]   (default: all)
#   build    compiling neb and nebhost (make, make run, make install)
#   package  build, and what cpack needs for the .deb (make package)
#   all      package, and the tests and benchmarks (make test, make bench)
# --list prints the group's packages instead of installing them.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config
  libncurses-dev          # terminfo and key decoding for the terminal backend
  libsqlite3-dev          # the host's order log
  libpq-dev               # the host's order store in PostgreSQL
  libcli11-dev            # the host's command-line options
  libssl-dev              # TLS for network ports and nebhost --listen-tls
  libcpp-httplib-dev      # the HTTP server of nebhost --http (the seller's inbox)
  libsystemd-dev          # nebhost tells systemd when it is ready (sd_notify)
)
package_packages=(
  dpkg-dev file           # cpack: dpkg-shlibdeps for Depends, file to find the binaries
)
test_packages=(
  postgresql              # a real server for the PostgreSQL store's tests and benchmark
  sqlite3                 # the sqlite3 shell the report benchmark compares with
  util-linux              # setpriv: the tests run the PostgreSQL server as an unprivileged user
  openssl                 # test certificates
  libbenchmark-dev        # make bench
  dialog                  # make bench: start-up and memory measured beside dialog's
  libgtest-dev libgmock-dev googletest   # unit tests
  clang libclang-rt-dev   # sanitizer build and libFuzzer targets
  clang-format clang-tidy # .ci/run: the one layout and the static checks
  tmux                    # end-to-end tests on a real terminal
  iproute2                # ss: the TLS connect test waits for the program's connection
  procps                  # pgrep: the end-to-end tests find the program under its tmux pane
  minicom                 # the end-to-end test of a port minicom holds through a link
  strace                  # the test that kills a save of the order file at each system call
  groff-base man-db       # manual page checks
  ncurses-term            # terminfo entries for the key decoder table (rxvt, putty)
  lintian                 # the package check
  systemd                 # systemd-analyze verify and security on the service units
  logrotate               # the release test reads the package's logrotate snippet
  python3-prometheus-client  # the inbox test reads /metrics with Prometheus's own parser
  chromium                # a real browser for the seller's inbox end-to-end test and its screenshot
  xvfb xdotool imagemagick fonts-dejavu-core   # the real-terminal test: a virtual display, keystrokes, screenshots
  x11-xserver-utils       # xmodmap: its keys for the letters beyond ASCII it types
  xterm rxvt-unicode xfce4-terminal            # the terminal emulators it runs the program in
)

list=
[ "${1:-}" = --list ] && { list=1; shift; }
case ${1:-all} in
  build) packages=("${build_packages[@]}") ;;
  package) packages=("${build_packages[@]}" "${package_packages[@]}") ;;
  all) packages=("${build_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  *) echo "install_deps: unknown group '$1' (build, package, all)" >&2; exit 2 ;;
esac
if [ -n "$list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
