# Waiting for a condition instead of for a fixed time: sourced by
# tests/e2e/lib.bash and by the tests that run without tmux.

# wait_until SECONDS COMMAND...: until COMMAND succeeds, tried every 50 ms;
# fails when it has not within SECONDS.
wait_until() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 20; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# wait_for_file PATH [seconds]: until PATH exists.
wait_for_file() { wait_until "${2:-5}" test -e "$1"; }
