#!/usr/bin/env bash
# What make run, make install and make package build, read from `make -n`: the
# programs and what they link, never a test, a benchmark, a fuzzer or the
# sanitizer build, and only the build packages installed first. The ninja build
# graph of those targets is checked to reach no test or benchmark source.
source "$(dirname "$0")/lib.bash" "$@"
command -v make >/dev/null 2>&1 || { echo "SKIP: make is not installed"; exit 77; }

# Programs the tests, benchmarks and fuzzers build: test_*, bench_*, fuzz_*,
# and every program that ctest runs.
test_programs=$( (cd "$build" && ctest --show-only=json-v1 2>/dev/null) |
  grep -oE '"/[^"]*/(test|bench|fuzz)_[a-z_]+"' | tr -d '"' | xargs -r -n1 basename | sort -u)

for goal in run install package; do
  commands=$(env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -n -s -C "$source" "$goal" 2>&1)
  builds=$(grep -E '^cmake --build ' <<<"$commands")
  targets=$(sed -nE 's/.*--target (.*)$/\1/p' <<<"$builds" | tr ' ' '\n' | grep -v '^$' | sort -u)
  check "make $goal: every cmake --build names its targets" \
    test -n "$builds" -a "$(grep -c -- '--target ' <<<"$builds")" -eq "$(wc -l <<<"$builds")"
  check "make $goal: builds neb and nebhost" \
    bash -c 'grep -qx neb <<<"$1" && grep -qx nebhost <<<"$1"' _ "$targets"
  bad=$(grep -E '^(test|bench|fuzz)_|^(all|test|tests|check)$' <<<"$targets"; grep -xFf <(echo "$test_programs") <<<"$targets")
  check "make $goal: no test, benchmark or fuzzer among: $(echo $targets)" test -z "$bad"
  check "make $goal: no sanitizer build" bash -c '! grep -q build-san <<<"$1"' _ "$commands"
  check "make $goal: installs no package group but build or package" \
    bash -c '! grep -E "install_deps\.sh" <<<"$1" | grep -vqE "install_deps\.sh (build|package)$"' _ "$commands"

  if [ -f "$build/build.ninja" ] && command -v ninja >/dev/null 2>&1; then
    graph=$(ninja -C "$build" -t commands $targets 2>&1)
    check "make $goal: ninja knows the targets" test $? -eq 0
    check "make $goal: their build graph reaches no test, benchmark or test library" \
      bash -c '! grep -qE "$2/(tests|bench)/|lib(gtest|gmock|benchmark)|-fsanitize=fuzzer([ ,]|$)" <<<"$1"' _ \
      "$graph" "$source"
  fi
done

finish
