# Shared helpers of the benchmark scripts, sourced by them.
#   bench_start NAME    a temporary folder in $work, whose processes ($pids) end with the script
#   wait_line FILE TEXT waits up to 60 s for TEXT in FILE; ends the script if it never comes
# shellcheck shell=bash
bench_start() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorvantis-$1-XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}

wait_line() {
  for _ in $(seq 600); do
    grep -qF -- "$2" "$1" && return 0
    sleep 0.1
  done
  echo "no \"$2\" in $1" >&2
  exit 1
}
