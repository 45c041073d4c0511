#!/usr/bin/env bash
# second_launch.sh BUILD_DIR [RUNS]: how long a second launch takes to hand a link to the
# running instance and end, for Quorvantis (`Quorvantis zelmor-quorvantis://watchlist` while
# it runs minimized) beside a bare GApplication program doing the same
# (bench/bare_gapplication). Each launch is timed from its start to its end; the two are
# taken in turn, RUNS times each (default 30), after a warm-up of each; medians and the
# ratio. On a private Xvfb and session bus (tests/shell/with_display.sh), in a fresh home.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/rel}
runs=${2:-30}
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec tests/shell/with_display.sh bash "$0" "$@"
fi
# shellcheck source=bench/lib.sh
source bench/lib.sh
bench_start launch
export HOME=$work XDG_DATA_HOME=$work/.local/share XDG_CONFIG_HOME=$work/.config
export XDG_CACHE_HOME=$work/.cache WEBKIT_DISABLE_COMPOSITING_MODE=1
export QUORVANTIS_DEV_WEB_BASE=http://127.0.0.1:9

"$build/app/Quorvantis" --minimized >"$work/ours.log" 2>&1 &
pids+=($!)
wait_line "$work/ours.log" "frontend booted /index.html"
"$build/bench/bare_gapplication" >"$work/bare.log" 2>&1 &
pids+=($!)
wait_line "$work/bare.log" "bare launch ready"

# One launch, its time in microseconds.
launch() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "the launch $* failed" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
ours=()
bare=()
launch "$build/app/Quorvantis" zelmor-quorvantis://watchlist >/dev/null
launch "$build/bench/bare_gapplication" zelmor-quorvantis://watchlist >/dev/null
for _ in $(seq "$runs"); do
  bare+=("$(launch "$build/bench/bare_gapplication" zelmor-quorvantis://watchlist)")
  ours+=("$(launch "$build/app/Quorvantis" zelmor-quorvantis://watchlist)")
done
wait_line "$work/bare.log" "got zelmor-quorvantis://watchlist"
wait_line "$work/ours.log" "deep link: zelmor-quorvantis://watchlist"
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.1f", m / 1000}'; }
m_ours=$(median "${ours[@]}")
m_bare=$(median "${bare[@]}")
echo "second launch handing a link, median of $runs each (ms): Quorvantis $m_ours, bare GApplication $m_bare," \
  "ratio $(awk -v a="$m_ours" -v b="$m_bare" 'BEGIN { printf "%.2f", a / b }')× (target within 1.5×)"
