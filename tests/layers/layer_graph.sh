#!/usr/bin/env bash
# Reads every #include under src/, host/ and common/ and fails on
#  - an include "..." between modules that the layer table in
#    docs/architecture.md does not allow. A module is a folder of src/
#    (src/main.cpp is the module "main"), a room of the host (host/store is
#    the folder host/store/, included as "store/..."; a file of host/ outside
#    a room belongs to no module), or common/, the plumbing both programs
#    link (included as "common/...");
#  - an include <...> of the system or of a library (a name with a slash or
#    ending in .h) in src/ outside src/platform, or in a header of the
#    platform (or of common/) that such a file reaches through its includes
#    "...": the machine is reached only through the platform's interfaces,
#    and they show none of it (the host and common/ may);
#  - an include <...> that the table of private headers keeps to other files
#    (CLI11 is for host/cli/cli.cpp alone);
#  - a path that docs/architecture.md names and the tree lacks: a name that
#    starts with a top folder (src/, host/, tests/...) or a module of the table
#    (platform/terminal/key_decoder is src/platform/terminal/key_decoder), given whole, without
#    its extension (.h, .cpp, .sh) or as a pattern (tests/e2e/*.sh).
# Usage: layer_graph.sh SOURCE_DIR
set -u
source=$(cd "${1:?source dir}" && pwd)
doc=$source/docs/architecture.md

# table BEGIN-MARKER: the rows "| a | b |" between the markers, as "a|b" lines.
table() {
  sed -n "/<!-- $1 begin -->/,/<!-- $1 end -->/p" "$doc" | grep '^|' | while IFS='|' read -r _ a b _; do
    a=$(echo "$a" | tr -d ' `')
    [ -n "$a" ] && [[ $a != -* ]] && [ "$a" != module ] && [ "$a" != header ] || continue
    echo "$a|$(echo "$b" | tr -d ' `')"
  done
}

declare -A allowed
modules=0
while IFS='|' read -r module uses; do
  allowed[$module]=" $module ${uses//,/ } "
  modules=$((modules + 1))
done < <(table "layer table")
[ "$modules" -gt 0 ] || { echo "FAIL - no layer table in $doc"; exit 1; }
declare -A privateTo
while IFS='|' read -r prefix files; do
  privateTo[$prefix]=" ${files//,/ } "
done < <(table "private headers")

fails=0
fail() { echo "FAIL - $*"; fails=$((fails + 1)); }

# system_reached FILE: the includes <...> of the system or of a library in the
# platform's and common/'s headers that FILE reaches through its includes
# "platform/..." and "common/...", and theirs in turn, as "name|header" lines
# (header: the one FILE includes that leads there).
system_reached() {
  local first inc path
  local -A seen=()
  local -a queue=()
  while IFS= read -r first; do
    queue=("$first")
    while [ ${#queue[@]} -gt 0 ]; do
      inc=${queue[0]}; queue=("${queue[@]:1}")
      case $inc in
        platform/*) path=src/$inc ;;
        common/*) path=$inc ;;
        *) continue ;;
      esac
      [ -f "$path" ] && [ -z "${seen[$path]+x}" ] || continue
      seen[$path]=1
      while IFS= read -r next; do
        [[ $next == */* || $next == *.h ]] && echo "$next|$first"
      done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$path")
      while IFS= read -r next; do
        [[ $next == */* ]] || next=${inc%/*}/$next  # a header beside the one that includes it
        queue+=("$next")
      done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$path")
    done
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(\(platform\|common\)\/[^"]*\)".*/\1/p' "$1")
}
cd "$source"
while IFS= read -r file; do
  case $file in
    src/main.cpp) from=main ;;
    src/*/*) from=${file#src/}; from=${from%%/*} ;;
    host/*/*) from=${file#host/}; from=host/${from%%/*} ;;
    host/*) from=host ;;
    common/*) from=common ;;
    *) continue ;;
  esac
  if [ -z "${allowed[$from]+x}" ]; then
    fail "$file: module '$from' is not in the layer table"; continue
  fi
  while IFS= read -r inc; do
    case $inc in
      */*) to=${inc%%/*}
           # in the host and common/, "store/..." is the room host/store; a
           # name that is no room is a module of src/
           if [[ $from == host* || $from == common ]] && [ "$to" != common ]; then
             if [ -n "${allowed[host/$to]+x}" ]; then to=host/$to; else to=src; fi
           fi ;;
      version.h) to=version ;;
      *) to=$from ;;  # a header beside the file
    esac
    [[ ${allowed[$from]} == *" $to "* ]] || fail "$file includes \"$inc\": $from may not use $to"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  if [[ $file == src/* && $from != platform ]]; then
    while IFS='|' read -r inc through; do
      fail "$file reaches <$inc> through $through: only src/platform reaches the system and its libraries"
    done < <(system_reached "$file")
  fi
  while IFS= read -r inc; do
    if [[ $from != platform && $from != host* && $from != common && ( $inc == */* || $inc == *.h ) ]]; then
      fail "$file includes <$inc>: only src/platform reaches the system and its libraries"
    fi
    for prefix in "${!privateTo[@]}"; do
      if [[ $inc == "$prefix"* && ${privateTo[$prefix]} != *" $file "* ]]; then
        only=${privateTo[$prefix]# }
        fail "$file includes <$inc>: only ${only% } may"
      fi
    done
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
done < <(if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$source" ]; then
           git ls-files --cached --others --exclude-standard -- 'src/*' 'host/*' 'common/*'
         else
           find src host common -type f 2>/dev/null
         fi)

# The paths the document names. A name with a placeholder (tests/<module>/,
# src/forms/<name>_form.{h,cpp}) stands for many and is not looked for.
roots="\.ci|src|host|common|tests|bench|cmake|docs|scripts|man|packaging"
for module in "${!allowed[@]}"; do [[ $module == */* ]] || roots+="|$module"; done
while IFS= read -r named; do
  path=$named
  [[ $path == *[\<\{]* ]] && continue
  first=${path%%/*}
  [[ $first != host && $first != common && -n ${allowed[$first]+x} ]] && path=src/$path
  found=
  for candidate in "$path" "$path.h" "$path.cpp" "$path.sh"; do
    compgen -G "$candidate" >/dev/null && { found=1; break; }
  done
  [ -n "$found" ] || fail "docs/architecture.md names $named, which the tree does not hold"
done < <(grep -oP "(?<![A-Za-z0-9_./<>*-])($roots)/[A-Za-z0-9_.*/<>{}-]*" "$doc" | sed 's/\.*$//' | sort -u)

[ "$fails" -eq 0 ] || { echo "$fails fault(s) against the layer rules"; exit 1; }
echo "layer graph: every include follows the table, every path named exists"
