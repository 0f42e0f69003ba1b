#!/usr/bin/env bash
# The layer check on small made-up trees: each fault it is there to find makes
# it fail and is named, and a tree that keeps the rules passes.
# Usage: layer_graph_faults.sh SOURCE_DIR
set -u
check=$(cd "${1:?source dir}" && pwd)/tests/layers/layer_graph.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/neb-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
fails=0

# tree NAME: a tree whose modules keep the rules: low, high (may use low), the
# host's rooms store and cli (may use store), and common (used by all).
tree() {
  local t=$work/$1
  mkdir -p "$t/docs" "$t/src/low" "$t/src/high" "$t/src/platform" "$t/host/store" "$t/host/cli" "$t/common"
  cat >"$t/docs/architecture.md" <<'DOC'
<!-- layer table begin -->
| module | may include |
|---|---|
| common | |
| platform | common |
| low | platform |
| high | low, platform, version |
| host/store | common |
| host/cli | host/store, common, version |
<!-- layer table end -->
<!-- private headers begin -->
| header | only in |
|---|---|
| `CLI/` | host/cli/cli.cpp |
<!-- private headers end -->
The paths named: low/low, src/high/, host/store/modem.cpp, host/cli, common/wire, src/*/high.cpp, tests/<module>/.
DOC
  printf '#include "low/low.h"\n#include "high/high.h"\n#include "version.h"\n#include <string>\n' >"$t/src/high/high.cpp"
  printf '#pragma once\n#include "platform/io.h"\n' >"$t/src/low/low.h"
  printf '#pragma once\n#include <string>\n#include "io_mode.h"\n' >"$t/src/platform/io.h"
  printf '#pragma once\n#include <cstdint>\n' >"$t/src/platform/io_mode.h"
  printf '#include <termios.h>\n#include <sys/socket.h>\n#include "common/wire.h"\n' >"$t/src/platform/io.cpp"
  printf '#include "cli/cli.h"\n#include "store/modem.h"\n#include "version.h"\n#include <CLI/CLI.hpp>\n' \
    >"$t/host/cli/cli.cpp"
  printf '#include "modem.h"\n#include "common/wire.h"\n#include <termios.h>\n' >"$t/host/store/modem.cpp"
  printf '#pragma once\n#include <stdint.h>\n' >"$t/common/wire.h"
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
t=$(tree host_uses_src); printf '#include "low/low.h"\n' >"$t/host/store/bad.cpp"
expect host_uses_src 'host/store/bad.cpp includes "low/low.h": host/store may not use src'
t=$(tree host_room_upward); printf '#include "cli/cli.h"\n' >"$t/host/store/up.cpp"
expect host_room_upward 'host/store/up.cpp includes "cli/cli.h": host/store may not use host/cli'
t=$(tree host_outside_rooms); printf 'int x;\n' >"$t/host/loose.cpp"
expect host_outside_rooms "host/loose.cpp: module 'host' is not in the layer table"
t=$(tree host_room_unlisted); mkdir "$t/host/extra"; printf 'int x;\n' >"$t/host/extra/x.cpp"
expect host_room_unlisted "host/extra/x.cpp: module 'host/extra' is not in the layer table"
t=$(tree common_uses_host); printf '#include "store/modem.h"\n' >"$t/common/bad.cpp"
expect common_uses_host 'common/bad.cpp includes "store/modem.h": common may not use host/store'
t=$(tree common_uses_src); printf '#include "platform/io.h"\n' >"$t/common/bad.cpp"
expect common_uses_src 'common/bad.cpp includes "platform/io.h": common may not use src'
t=$(tree src_skips_common); printf '#include "common/wire.h"\n' >"$t/src/high/w.cpp"
expect src_skips_common 'src/high/w.cpp includes "common/wire.h": high may not use common'
t=$(tree system_outside_platform); printf '#include <termios.h>\n' >"$t/src/high/tty.cpp"
expect system_outside_platform 'src/high/tty.cpp includes <termios.h>: only src/platform'
t=$(tree library_outside_platform); printf '#include <openssl/ssl.h>\n' >"$t/src/low/tls.h"
expect library_outside_platform 'src/low/tls.h includes <openssl/ssl.h>'
t=$(tree platform_header_shows_system); printf '#pragma once\n#include <termios.h>\n' >"$t/src/platform/io.h"
expect platform_header_shows_system 'src/low/low.h reaches <termios.h> through platform/io.h: only src/platform'
t=$(tree platform_header_reaches_system); printf '#pragma once\n#include <sys/stat.h>\n' >"$t/src/platform/io_mode.h"
expect platform_header_reaches_system 'src/low/low.h reaches <sys/stat.h> through platform/io.h'
t=$(tree platform_header_reaches_common); printf '#pragma once\n#include "common/wire.h"\n' >"$t/src/platform/io_mode.h"
expect platform_header_reaches_common 'src/low/low.h reaches <stdint.h> through platform/io.h'
t=$(tree private_header); printf '#include <CLI/CLI.hpp>\n' >"$t/host/cli/main.cpp"
expect private_header 'host/cli/main.cpp includes <CLI/CLI.hpp>: only host/cli/cli.cpp may'
t=$(tree gone_file); echo 'The TLS lines: host/line/tls_line.' >>"$t/docs/architecture.md"
expect gone_file 'docs/architecture.md names host/line/tls_line, which the tree does not hold'
t=$(tree gone_common_file); echo 'Locks: common/uucp_lock.' >>"$t/docs/architecture.md"
expect gone_common_file 'docs/architecture.md names common/uucp_lock, which the tree does not hold'
t=$(tree gone_module_file); echo 'Keys: low/key_decoder (platform).' >>"$t/docs/architecture.md"
expect gone_module_file 'docs/architecture.md names low/key_decoder, which the tree does not hold'
t=$(tree gone_pattern); echo 'Scripts: tests/e2e/*.sh.' >>"$t/docs/architecture.md"
expect gone_pattern 'docs/architecture.md names tests/e2e/*.sh, which the tree does not hold'
t=$(tree no_table); : >"$t/docs/architecture.md"
expect no_table "no layer table"

[ "$fails" -eq 0 ] || { echo "$fails check(s) failed"; exit 1; }
echo "all checks passed"
