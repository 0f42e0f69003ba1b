#!/usr/bin/env bash
# The layer check on small made-up trees: each fault it is there to find makes
# it fail and is named, and a tree that keeps the rules passes.
# Usage: layer_graph_faults.sh SOURCE_DIR
set -u
check=$(cd "${1:?source dir}" && pwd)/tests/layers/layer_graph.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/neb-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
fails=0

# tree NAME: a tree whose modules keep the rules: low, high (may use low), host.
tree() {
  local t=$work/$1
  mkdir -p "$t/docs" "$t/src/low" "$t/src/high" "$t/src/platform" "$t/host"
  cat >"$t/docs/architecture.md" <<'DOC'
<!-- layer table begin -->
| module | may include |
|---|---|
| platform | |
| low | platform |
| high | low, platform, version |
| host | |
<!-- layer table end -->
<!-- private headers begin -->
| header | only in |
|---|---|
| `CLI/` | host/cli.cpp |
<!-- private headers end -->
The paths named: low/low, src/high/, host/modem.cpp, src/*/high.cpp, tests/<module>/.
DOC
  printf '#include "low/low.h"\n#include "high/high.h"\n#include "version.h"\n#include <string>\n' >"$t/src/high/high.cpp"
  printf '#pragma once\n#include "platform/io.h"\n' >"$t/src/low/low.h"
  printf '#include <termios.h>\n#include <sys/socket.h>\n' >"$t/src/platform/io.cpp"
  printf '#include "cli.h"\n#include <CLI/CLI.hpp>\n' >"$t/host/cli.cpp"
  printf '#include "modem.h"\n#include <termios.h>\n' >"$t/host/modem.cpp"
  echo "$t"
}

# expect NAME WANT-TEXT: the check fails on the tree and says WANT-TEXT.
expect() {
  local out
  if out=$(bash "$check" "$work/$1" 2>&1); then
    echo "FAIL - $1: the check passed"; fails=$((fails + 1))
  elif [[ $out != *"$2"* ]]; then
    echo "FAIL - $1: the check did not say: $2"; echo "$out" | sed 's/^/  | /'; fails=$((fails + 1))
  else
    echo "ok - $1"
  fi
}

t=$(tree clean)
if out=$(bash "$check" "$t" 2>&1); then echo "ok - a tree that keeps the rules passes"; else
  echo "FAIL - a tree that keeps the rules failed:"; echo "$out" | sed 's/^/  | /'; fails=$((fails + 1))
fi

t=$(tree upward); printf '#include "high/high.h"\n' >"$t/src/low/up.cpp"
expect upward 'src/low/up.cpp includes "high/high.h": low may not use high'
t=$(tree skipped); printf '#include "version.h"\n' >"$t/src/low/v.cpp"
expect skipped 'src/low/v.cpp includes "version.h": low may not use version'
t=$(tree unlisted); mkdir "$t/src/extra"; printf 'int x;\n' >"$t/src/extra/x.cpp"
expect unlisted "src/extra/x.cpp: module 'extra' is not in the layer table"
t=$(tree host_uses_src); printf '#include "low/low.h"\n' >"$t/host/bad.cpp"
expect host_uses_src 'host/bad.cpp includes "low/low.h": host may not use src'
t=$(tree system_outside_platform); printf '#include <termios.h>\n' >"$t/src/high/tty.cpp"
expect system_outside_platform 'src/high/tty.cpp includes <termios.h>: only src/platform'
t=$(tree library_outside_platform); printf '#include <openssl/ssl.h>\n' >"$t/src/low/tls.h"
expect library_outside_platform 'src/low/tls.h includes <openssl/ssl.h>'
t=$(tree private_header); printf '#include <CLI/CLI.hpp>\n' >"$t/host/main.cpp"
expect private_header 'host/main.cpp includes <CLI/CLI.hpp>: only host/cli.cpp may'
t=$(tree gone_file); echo 'The TLS lines: host/tls_line.' >>"$t/docs/architecture.md"
expect gone_file 'docs/architecture.md names host/tls_line, which the tree does not hold'
t=$(tree gone_module_file); echo 'Keys: low/key_decoder (platform).' >>"$t/docs/architecture.md"
expect gone_module_file 'docs/architecture.md names low/key_decoder, which the tree does not hold'
t=$(tree gone_pattern); echo 'Scripts: tests/e2e/*.sh.' >>"$t/docs/architecture.md"
expect gone_pattern 'docs/architecture.md names tests/e2e/*.sh, which the tree does not hold'
t=$(tree no_table); : >"$t/docs/architecture.md"
expect no_table "no layer table"

[ "$fails" -eq 0 ] || { echo "$fails check(s) failed"; exit 1; }
echo "all checks passed"
