#!/usr/bin/env bash
# startup_test.sh EXE SCENARIO: the real program's start, second launch, tray exit and start-up
# failures, under tests/shell/with_display.sh (a private Xvfb and session bus).
#
# Scenarios: minimized, second-launch, exit, tray, script-hook, page-crash, data-folder,
# no-display.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

(($# == 2)) || { echo "usage: $0 EXE SCENARIO" >&2; exit 2; }
e2e_init "$1"
scenario=$2
probe=$here/startup_probe.js
limit=30  # seconds for any one condition; a healthy start takes one or two

no_window_mapped() { [ -z "$(e2e_mapped_windows)" ]; }
main_mapped() { e2e_window_geometry Quorvantis >/dev/null; }
log_has() { e2e_log_has "$@"; }
# A line of a program's output that holds both texts.
line_has() { grep -F -- "$2" "$E2E_DIR/$1.log" | grep -qF -- "$3"; }
log_count_is() { [ "$(e2e_log_count "$1" "$2")" -eq "$3" ]; }
# The geometry file without its layout: {"main":{"x":…,"y":…,"width":…,"height":…}}.
saved_geometry() { tr -d ' \n' <"$E2E_DATA/.window-state.json"; }

# Starts the first instance and waits until both pages have seen "core-ready".
start_first() {
  QUORVANTIS_TEST_SCRIPT=$probe e2e_start first "$@"
  first=$E2E_PID
  e2e_wait_for $limit "core-ready in the main page" log_has first "[js] e2e: core-ready in main"
  e2e_wait_for $limit "core-ready in the quick page" log_has first "[js] e2e: core-ready in quick"
}

case $scenario in
  minimized)
    start_first --minimized
    log_has first "INFO  zelmor_core] Quorvantis data dir: $E2E_DATA" ||
      e2e_fail "no data-folder line naming $E2E_DATA"
    log_has first "INFO  zelmor_core] hotkey registered: CmdOrCtrl+Shift+P" ||
      e2e_fail "the shortcut was not registered"
    [ -f "$E2E_DATA/zelmor.sqlite" ] || e2e_fail "no database in $E2E_DATA"
    tables=$(sqlite3 -readonly "$E2E_DATA/zelmor.sqlite" \
      "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\_%' ESCAPE '\' ORDER BY name)")
    [ "$tables" = "http_cache notif_log price_history settings tracked" ] ||
      e2e_fail "the database has the tables \"$tables\""
    # Both pages have loaded and the setup step is over: a window shown at start is up by now.
    windows=$(e2e_mapped_windows)
    [ -z "$windows" ] || e2e_fail "windows shown with --minimized: $windows"
    # Both pages run in one web process: a second one would cost as much memory as the first.
    pages=$(pgrep -P "$first" -c -f WebKitWebProcess)
    [ "$pages" -eq 1 ] || e2e_fail "$pages web processes for the two pages"
    e2e_exit_through_tray "$first" $limit
    ;;

  second-launch)
    start_first --minimized
    started=$(date +%s%N)
    timeout 20 "$E2E_EXE" zelmor-quorvantis://watchlist >"$E2E_DIR/second.log" 2>&1
    status=$?
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    [ "$status" -eq 0 ] || e2e_fail "the second launch ended with code $status"
    ((elapsed_ms < 5000)) || e2e_fail "the second launch took $elapsed_ms ms"
    e2e_wait_for $limit "the second-instance line" log_has first \
      "INFO  zelmor_core] second instance: [\"$E2E_EXE\", \"zelmor-quorvantis://watchlist\"]"
    e2e_wait_for $limit "the link twice" log_count_is first \
      "INFO  quorvantis_lib] deep link: zelmor-quorvantis://watchlist" 2
    e2e_wait_for $limit "the main window" main_mapped
    e2e_wait_for $limit "the route in the main page" log_has first \
      '[js] e2e: navigate "/watchlist" in main'
    ! log_has second "second instance" || e2e_fail "the second process ran as a first instance"

    # The link as typed and in its normalised form (scheme in lower case) are told apart.
    timeout 20 "$E2E_EXE" "ZELMOR-QUORVANTIS://watchlist" >>"$E2E_DIR/second.log" 2>&1 ||
      e2e_fail "the third launch failed"
    e2e_wait_for $limit "the link as typed" log_has first \
      "INFO  quorvantis_lib] deep link: ZELMOR-QUORVANTIS://watchlist"
    e2e_wait_for $limit "the normalised link" log_count_is first \
      "INFO  quorvantis_lib] deep link: zelmor-quorvantis://watchlist" 3
    e2e_exit_through_tray "$first" $limit
    ;;

  exit)
    # The flag counts only as typed: in other letter case the main window is shown.
    start_first --MINIMIZED
    e2e_wait_for $limit "the main window" main_mapped
    read -r x y width height < <(e2e_window_geometry Quorvantis)
    [ "$width $height" = "1080 720" ] || e2e_fail "the main window is ${width}×${height}"
    [ ! -e "$E2E_DATA/.window-state.json" ] || e2e_fail "geometry saved before Exit"
    e2e_exit_through_tray "$first" $limit
    [ -f "$E2E_DATA/.window-state.json" ] || e2e_fail "Exit did not save the window geometry"
    expected="{\"main\":{\"x\":$x,\"y\":$y,\"width\":1080,\"height\":720}}"
    [ "$(saved_geometry)" = "$expected" ] || e2e_fail "saved $(saved_geometry), not $expected"

    # The next start puts the window where the file says.
    printf '{"main": {"x": 40, "y": 30, "width": 900, "height": 600}}\n' \
      >"$E2E_DATA/.window-state.json"
    start_first
    e2e_wait_for $limit "the main window" main_mapped
    geometry=$(e2e_window_geometry Quorvantis)
    [ "$geometry" = "40 30 900 600" ] || e2e_fail "the main window came back at $geometry"
    e2e_exit_through_tray "$first" $limit
    expected='{"main":{"x":40,"y":30,"width":900,"height":600}}'
    [ "$(saved_geometry)" = "$expected" ] || e2e_fail "saved $(saved_geometry), not $expected"
    ;;

  tray)
    start_first --minimized
    # Only the left button's release brings the main window back. Each activation is handled
    # in order, so once the unknown item's complaint is in the log the clicks before it are done.
    for event in icon:left-down icon:left-double icon:right-down icon:middle-up; do
      e2e_tray "$event"
    done
    e2e_tray no-such-item
    e2e_wait_for $limit "the unknown item's complaint" log_has first \
      'test-tray no-such-item: the tray menu has no item "no-such-item"'
    windows=$(e2e_mapped_windows)
    [ -z "$windows" ] || e2e_fail "windows shown by other clicks than a left release: $windows"
    e2e_tray icon:left-up
    e2e_wait_for $limit "the main window after a left click" main_mapped

    # The check item's mark flips before its handler runs, which then turns start-up on.
    entry=$XDG_CONFIG_HOME/autostart/$E2E_APP_ID.desktop
    [ ! -e "$entry" ] || e2e_fail "start with the OS was on before the click"
    e2e_tray autostart
    e2e_wait_for $limit "the autostart entry" test -f "$entry"
    grep -q -- "--minimized" "$entry" || e2e_fail "the autostart entry does not start minimized"
    e2e_tray autostart
    e2e_wait_for $limit "the autostart entry to go" test ! -e "$entry"
    e2e_exit_through_tray "$first" $limit
    ;;

  data-folder)
    # A file where the data folder should be: the start fails without a dialog.
    rm -rf "$E2E_DATA"
    echo "not a folder" >"$E2E_DATA"
    e2e_start first
    first=$E2E_PID
    deadline=$((SECONDS + limit))
    shown=""
    while kill -0 "$first" 2>/dev/null && ((SECONDS < deadline)); do
      shown+=$(e2e_mapped_windows)
      sleep 0.05
    done
    # A dialog would wait for an answer: the process ends on its own.
    e2e_wait_exit "$first" 1
    [ "$E2E_STATUS" -ne 0 ] || e2e_fail "the failed start ended with code 0"
    log_has first "error while running the setup step: cannot create the data folder $E2E_DATA" ||
      e2e_fail "no message about the data folder"
    [ -z "$shown" ] || e2e_fail "windows shown by a failed start: $shown"
    ! log_has first "startup failed" || e2e_fail "a setup failure took the failure-dialog path"
    [ "$(cat "$E2E_DATA")" = "not a folder" ] || e2e_fail "the file in the folder's place changed"
    ;;

  no-display)
    # No X server answers there: the application cannot be built.
    n=64000
    while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    DISPLAY=:$n e2e_start first
    first=$E2E_PID
    e2e_wait_exit "$first" $limit
    [ "$E2E_STATUS" -eq 1 ] || e2e_fail "ended with code $E2E_STATUS, not 1"
    grep -qE '^\[[^]]+ ERROR zelmor_core\] startup failed: .+' "$E2E_DIR/first.log" ||
      e2e_fail "no \"startup failed\" error line"
    ! log_has first "data dir:" || e2e_fail "the setup step ran without an application"
    ;;

  script-hook)
    # What later tests rely on when their script goes wrong: it is said on stderr.
    cat >"$E2E_DIR/faulty.js" <<'EOF'
if (__zelmorTest.label === 'quick') throw new Error('thrown at once');
__zelmorTest.run(async (t) => {
  await t.invoke('no_such_command');
});
EOF
    QUORVANTIS_TEST_SCRIPT=$E2E_DIR/faulty.js e2e_start first --minimized
    first=$E2E_PID
    e2e_wait_for $limit "the exception of the quick page" line_has first \
      "the test script $E2E_DIR/faulty.js failed in window quick: " "Error: thrown at once"
    e2e_wait_for $limit "the failed call of the main page" log_has first \
      "ERROR zelmor_core::commands] [js] test script failed: Command no_such_command not found"
    e2e_exit_through_tray "$first" $limit

    # A script that cannot be read is reported, and the program starts all the same.
    QUORVANTIS_TEST_SCRIPT=$E2E_DIR/missing.js e2e_start first --minimized
    first=$E2E_PID
    e2e_wait_for $limit "the unreadable script's message" log_has first \
      "QUORVANTIS_TEST_SCRIPT: cannot read $E2E_DIR/missing.js"
    e2e_wait_for $limit "the data-folder line" log_has first "data dir: $E2E_DATA"
    e2e_exit_through_tray "$first" $limit
    ;;

  page-crash)
    # Both pages share one web process, so its crash takes both: each comes back on its own.
    start_first --minimized
    # The pages' own start lines may come after what the test script logged.
    for page in index quick; do
      e2e_wait_for $limit "the $page page's start line" log_has first "[js] frontend booted /$page.html"
    done
    booted_main=$(e2e_log_count first "[js] frontend booted /index.html")
    booted_quick=$(e2e_log_count first "[js] frontend booted /quick.html")
    web=$(pgrep -P "$first" -f WebKitWebProcess)
    [ -n "$web" ] || e2e_fail "no web process under the program"
    kill -9 $web
    for label in main quick; do
      e2e_wait_for $limit "the $label page's crash noticed" log_has first \
        "the page of window $label stopped (crashed)"
    done
    e2e_wait_for $limit "the main page booted again" log_count_is first \
      "[js] frontend booted /index.html" $((booted_main + 1))
    e2e_wait_for $limit "the quick page booted again" log_count_is first \
      "[js] frontend booted /quick.html" $((booted_quick + 1))
    echo "the web process killed after $booted_main + $booted_quick page starts; both pages started again"
    e2e_exit_through_tray "$first" $limit
    ;;

  *)
    echo "unknown scenario: $scenario" >&2
    exit 2
    ;;
esac
echo "PASS: $scenario"
