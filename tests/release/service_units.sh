#!/usr/bin/env bash
# The service units of the nebhost package as systemd sees them: systemd-analyze
# verify finds nothing to say of nebhost.service and of an instance of
# nebhost@.service, in a root made of the unpacked package and the system's own
# targets; systemd-analyze security rates each exposure at most 2.0 ("OK"), with
# the options the units promise. Its user is one systemd-sysusers makes, and
# its logrotate snippet is one logrotate reads.
source "$(dirname "$0")/lib.bash" "$@"
command -v systemd-analyze >/dev/null 2>&1 || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
make_work units
make_package

root=$work/root
dpkg-deb -x "$hostdeb" "$root"
units=$root/lib/systemd/system
# What the units name beside them: the targets and slices of this system.
mkdir -p "$root/usr/lib/systemd/system"
cp -a /usr/lib/systemd/system/*.target /usr/lib/systemd/system/*.slice "$root/usr/lib/systemd/system/" 2>/dev/null
maxExposure=2.0

for unit in nebhost.service nebhost@ttyUSB0.service; do
  # An instance is named by its path beside the template, which systemd loads for it.
  verified=$(systemd-analyze verify --man=no --root="$root" "$units/$unit" 2>&1)
  check "systemd-analyze verify $unit says nothing" test -z "$verified"
  [ -z "$verified" ] || echo "$verified" | sed 's/^/  /'
  security=$(systemd-analyze security --offline=yes --root="$root" "$units/$unit" 2>&1)
  exposure=$(sed -nE 's/.*Overall exposure level for [^:]*: ([0-9.]+).*/\1/p' <<<"$security")
  echo "  $unit: exposure $exposure (at most $maxExposure)"
  check "systemd-analyze security rates $unit at most $maxExposure" \
    awk -v e="$exposure" -v m="$maxExposure" 'BEGIN { exit !(e != "" && e + 0 <= m + 0) }'
  for option in 'NoNewPrivileges=' 'ProtectSystem=' 'PrivateTmp=' 'CapabilityBoundingSet=~CAP_SYS_ADMIN' \
    'SystemCallFilter=~@privileged' 'RestrictNamespaces=~user'; do
    check "  $unit: $option is in force" grep -qE "^✓ $option" <<<"$security"
  done
done

# The units' own settings, as systemd reads them.
show() { grep -E "^$2=" "$units/$1" | cut -d= -f2- | tr '\n' ' ' | sed 's/ $//'; }
for unit in nebhost.service nebhost@.service; do
  check "$unit: Type=notify, Restart=on-failure but not after a refused command line, its user, its state folder" \
    test "$(show $unit Type) $(show $unit Restart) $(show $unit RestartPreventExitStatus) $(show $unit User)" \
    = "notify on-failure 2 nebhost" -a "$(show $unit StateDirectory)" = nebhost
done
check "nebhost@.service opens its device alone, and the UUCP lock folder" \
  test "$(show nebhost@.service DevicePolicy) | $(show nebhost@.service DeviceAllow) | $(show nebhost@.service ReadWritePaths)" \
  = "closed | /dev/%I rw | -/run/lock -/var/lock"

# The shipped settings are a command line the host takes: the unit's ExecStart with
# them (its port made a free one) starts a host that serves.
(
  set -a
  source "$root/etc/default/nebhost"
  set +a
  options=${NEBHOST_OPTIONS//127.0.0.1:2323/127.0.0.1:0}
  # shellcheck disable=SC2086 # split as systemd splits $NEBHOST_OPTIONS
  "$root/usr/bin/nebhost" --db "$work/orders.db" $options 2>"$work/defaults.log" &
  host=$!
  for _ in $(seq 100); do grep -q "serving tcp:127.0.0.1:" "$work/defaults.log" && break; sleep 0.05; done
  kill $host
  wait $host
)
check "the host starts with the shipped NEBHOST_OPTIONS and stops on SIGTERM" \
  bash -c 'grep -q "serving tcp:127.0.0.1:[0-9]*, 4 callers at once" "$1" && grep -q " stopped$" "$1"' _ "$work/defaults.log"
check "  and NEBHOST_DB is the service's state folder" \
  bash -c 'source "$1" && test "$NEBHOST_DB" = /var/lib/nebhost/orders.db' _ "$root/etc/default/nebhost"

if command -v systemd-sysusers >/dev/null 2>&1; then
  mkdir -p "$work/users/etc"
  printf 'root:x:0:0:root:/root:/bin/sh\n' >"$work/users/etc/passwd"
  printf 'root:x:0:\ndialout:x:20:\n' >"$work/users/etc/group"
  mkdir -p "$work/users/usr/lib/sysusers.d"
  cp "$root/usr/lib/sysusers.d/nebhost.conf" "$work/users/usr/lib/sysusers.d/"
  made=$(systemd-sysusers --root="$work/users" --dry-run nebhost.conf 2>&1)
  check "systemd-sysusers makes the user nebhost, home /var/lib/nebhost" \
    bash -c 'grep -q "Creating user .nebhost." <<<"$1" && grep -q "^u nebhost - .* /var/lib/nebhost$" "$2"' _ \
    "$made" "$root/usr/lib/sysusers.d/nebhost.conf"
  check "  and puts it in dialout, for the serial lines" grep -qx 'm nebhost dialout' "$root/usr/lib/sysusers.d/nebhost.conf"
fi
if command -v logrotate >/dev/null 2>&1; then
  # Read as root would, with this machine's users (nebhost is made by the package).
  sed 's/^\tsu nebhost nebhost$/\tsu root root/' "$root/etc/logrotate.d/nebhost" >"$work/logrotate.conf"
  check "logrotate reads the snippet without an error" \
    bash -c 'logrotate --debug --state "$1/state" "$1/logrotate.conf" >"$1/logrotate.log" 2>&1 &&
             ! grep -qiE "^error|: error" "$1/logrotate.log"' _ "$work"
  check "  it makes the hosts reopen their log with SIGHUP" \
    grep -q "systemctl kill --signal=HUP --kill-whom=main 'nebhost.service' 'nebhost@\*.service'" \
    "$root/etc/logrotate.d/nebhost"
fi

finish
