#!/usr/bin/env bash
# shortcut_presses.sh BUILD_DIR [RUNS]: how many presses of the global shortcut reach the
# program. RUNS times (default 10), each on a private Xvfb and session bus of its own
# (tests/shell/with_display.sh), the program starts as the end-to-end tests start it, and once
# both pages have their core and the shortcut is registered, xdotool presses Ctrl+Shift+P once;
# the press counts when the program logs "shortcut pressed" within 20 s. Run several copies
# beside a load (stress-ng) to see presses lost under load; a missed press keeps the run's
# folder and, where xinput is installed, prints the events X delivered (xinput test-xi2).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
build=${1:-build/rel}
runs=${2:-10}

if [ "${3:-}" != --one ]; then
  pressed=0 missed=0
  for ((i = 1; i <= runs; i++)); do
    if tests/shell/with_display.sh bash "$0" "$build" 1 --one; then
      pressed=$((pressed + 1))
    else
      missed=$((missed + 1))
    fi
  done
  echo "presses: $runs, reached the program: $pressed, missed: $missed"
  exit 0
fi

# shellcheck source=tests/e2e/lib.sh
source tests/e2e/lib.sh
e2e_init "$build/app/Quorvantis"
command -v xdotool >/dev/null || { echo "xdotool is not installed (bash tools/setup.sh)" >&2; exit 2; }
QUORVANTIS_LOG=info,zelmor_core=debug QUORVANTIS_TEST_SCRIPT=$PWD/tests/e2e/startup_probe.js \
  e2e_start first
has() { e2e_log_has first "$1"; }
e2e_wait_for "$E2E_LIMIT" "the main page's core" has "[js] e2e: core-ready in main"
e2e_wait_for "$E2E_LIMIT" "the quick page's core" has "[js] e2e: core-ready in quick"
e2e_wait_for "$E2E_LIMIT" "the shortcut" has "hotkey registered: CmdOrCtrl+Shift+P"
if command -v xinput >/dev/null; then  # Debian's xinput, not among the tests' packages
  xinput test-xi2 --root >"$E2E_DIR/xi2.log" 2>&1 &
  E2E_PIDS+=("$!")
  sleep 0.5  # the recorder's own start
fi
xdotool key --clearmodifiers ctrl+shift+p
for ((t = 0; t < 400; t++)); do
  has "shortcut pressed" && exit 0
  sleep 0.05
done
kept=$(mktemp -d "${TMPDIR:-/tmp}/quorvantis-shortcut-XXXXXX")
cp -r "$E2E_DIR/." "$kept/"
echo "missed: no \"shortcut pressed\" in 20 s; the run is kept in $kept"
if [ -f "$E2E_DIR/xi2.log" ]; then
  echo "what X delivered:"
  awk '/EVENT type/ { event = $3 " " $4 } /detail:/ && event { print event, "key", $2; event = "" }' \
    "$E2E_DIR/xi2.log" | head -30
fi
exit 1
