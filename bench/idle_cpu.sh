#!/usr/bin/env bash
# idle_cpu.sh BUILD_DIR [SECONDS]: CPU time used while nothing happens, as a share of one CPU,
# summed over each program and every process under it (WebKit's web and network processes):
#
#   bare       the bare WebKitGTK window (bench/bare_webview) showing our own main page
#   shown      Quorvantis with its main window shown on the home page
#   minimized  Quorvantis with its main window minimized (iconified by the window manager)
#
# Each runs on a private Xvfb and session bus (tests/shell/with_display.sh) under openbox, in a
# fresh home, with no web service reachable; the count starts 10 s after the page's first line
# and lasts SECONDS (default 60). The three are taken in turn, ROUNDS times (default 1).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/rel}
seconds=${2:-60}
rounds=${QUORVANTIS_BENCH_ROUNDS:-1}

if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec tests/shell/with_display.sh bash "$0" "$@"
fi
command -v openbox >/dev/null || { echo "openbox is not installed (bash tools/setup.sh)" >&2; exit 2; }
command -v xdotool >/dev/null || { echo "xdotool is not installed (bash tools/setup.sh)" >&2; exit 2; }

# shellcheck source=bench/lib.sh
source bench/lib.sh
bench_start idle
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
export WEBKIT_DISABLE_COMPOSITING_MODE=1 QUORVANTIS_DEV_WEB_BASE=http://127.0.0.1:9
hz=$(getconf CLK_TCK)
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed (bash tools/setup.sh)" >&2; exit 2; }

# utime + stime of a process and every process under it, in clock ticks.
tree_ticks() {
  local total=0 pid
  for pid in $(tree_pids "$1"); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$pid/stat")))
  done
  echo "$total"
}
tree_pids() {
  echo "$1"
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree_pids "$child"; done
}


# measure NAME SEED COMMAND...: starts COMMAND in a home copied from SEED (a folder, or empty
# for a fresh one), lets it settle, answers the share of one CPU it used.
measure() {
  local name=$1 seed=$2
  shift 2
  local home=$work/$name-home
  rm -rf "$home"
  if [ -n "$seed" ]; then cp -r "$seed" "$home"; else mkdir -p "$home"; fi
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
    XDG_CACHE_HOME=$home/.cache "$@" >"$work/$name.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_line "$work/$name.log" "$ready_line" || return 1
  if [ "$name" = minimized ]; then
    local id=""
    for _ in $(seq 100); do
      id=$(xdotool search --onlyvisible --name '^Quorvantis$' | head -n1)
      [ -n "$id" ] && break
      sleep 0.1
    done
    xdotool windowminimize --sync "$id"
  fi
  sleep 10
  local before after
  before=$(tree_ticks "$pid")
  sleep "$seconds"
  after=$(tree_ticks "$pid")
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

# A first run makes the data folder and the database; "onboarded" then keeps the first-run
# dialog away, so the home page shows as a returning user sees it.
seed=$work/seed
mkdir -p "$seed"
HOME=$seed XDG_DATA_HOME=$seed/.local/share XDG_CONFIG_HOME=$seed/.config XDG_CACHE_HOME=$seed/.cache \
  "$build/app/Quorvantis" --minimized >"$work/seed.log" 2>&1 &
seed_pid=$!
ready_line="frontend booted /index.html" wait_line "$work/seed.log" "frontend booted /index.html"
kill "$seed_pid"
wait "$seed_pid" 2>/dev/null
sqlite3 "$seed/.local/share/com.zelmor.quorvantis/zelmor.sqlite" \
  "INSERT OR REPLACE INTO settings(key, value) VALUES ('onboarded', '1')" ||
  { echo "the seed database could not be written" >&2; exit 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
echo "idle CPU over $seconds s, share of one CPU, $rounds round(s) taken in turn"
for round in $(seq "$rounds"); do
  ready_line="bare page booted"
  bare=$(measure bare "" "$build/bench/bare_webview" "$build/app/frontend-dist" index.html)
  ready_line="frontend booted /index.html"
  shown=$(measure shown "$seed" "$build/app/Quorvantis")
  minimized=$(measure minimized "$seed" "$build/app/Quorvantis")
  echo "round $round: bare window $bare %, Quorvantis shown $shown % ($(ratio "$shown" "$bare")×)," \
    "minimized $minimized % ($(ratio "$minimized" "$bare")×)"
done
echo "target: each within 1.5× of the bare window"
