#!/usr/bin/env bash
# Reads every #include "..." under src/ and host/ and fails on an edge between
# modules that the table in docs/architecture.md does not allow. A module is a
# folder of src/ (src/main.cpp is the module "main"), or host/ as a whole.
# Usage: layer_graph.sh SOURCE_DIR
set -u
source=$(cd "${1:?source dir}" && pwd)
doc=$source/docs/architecture.md

# The table: the lines between the two markers, "| module | may include |".
declare -A allowed
while IFS='|' read -r _ module uses _; do
  module=$(echo "$module" | tr -d ' `')
  [ -n "$module" ] && [ "$module" != module ] && [[ $module != -* ]] || continue
  allowed[$module]=" $module $(echo "$uses" | tr -d '`' | tr ',' ' ') "
done < <(sed -n '/<!-- layer table begin -->/,/<!-- layer table end -->/p' "$doc" | grep '^|')
[ ${#allowed[@]} -gt 0 ] || { echo "FAIL - no layer table in $doc"; exit 1; }

fails=0
cd "$source"
while IFS= read -r file; do
  case $file in
    src/main.cpp) from=main ;;
    src/*/*) from=${file#src/}; from=${from%%/*} ;;
    host/*) from=host ;;
    *) continue ;;
  esac
  if [ -z "${allowed[$from]+x}" ]; then
    echo "FAIL - $file: module '$from' is not in the layer table"; fails=$((fails + 1)); continue
  fi
  while IFS= read -r inc; do
    case $from in
      host) # host shares no code with src/: only its own headers (and the generated version).
        case $inc in */*) to=src ;; version.h) to=host ;; *) to=host ;; esac ;;
      *) case $inc in
           */*) to=${inc%%/*} ;;
           version.h) to=version ;;
           *) to=$from ;;  # a header beside the file
         esac ;;
    esac
    if [[ ${allowed[$from]} != *" $to "* ]]; then
      echo "FAIL - $file includes \"$inc\": $from may not use $to"; fails=$((fails + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard 'src/*' 'host/*' 2>/dev/null || find src host -type f)

[ "$fails" -eq 0 ] || { echo "$fails include(s) cross the layer table"; exit 1; }
echo "layer graph: every include follows the table"
