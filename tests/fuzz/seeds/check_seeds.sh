#!/usr/bin/env bash
# The committed seeds are what fuzz_seeds makes from the current encoders:
# regenerate them with `build/tests/fuzz_seeds tests/fuzz/corpus` after a change.
# Inputs a fuzzer found are kept by hand beside them as found_<what they show>.
set -u
GENERATOR=${1:?fuzz_seeds}
CORPUS=${2:?tests/fuzz/corpus}
OUT=$(mktemp -d "${TMPDIR:-/tmp}/neb-seeds.XXXXXX")
trap 'rm -rf "$OUT"' EXIT
"$GENERATOR" "$OUT" || exit 1
status=0
for target in "$OUT"/*; do
  diff -r -x 'found_*' "$target" "$CORPUS/$(basename "$target")" || status=1
done
exit $status
