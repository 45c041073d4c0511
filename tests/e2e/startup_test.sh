#!/usr/bin/env bash
# startup_test.sh EXE SCENARIO [ALERT_READER]: the real program's start, second launch, tray
# exit and start-up failures, under tests/shell/with_display.sh (a private Xvfb and session bus).
#
# Scenarios: minimized, second-launch, exit, damaged-geometry, tray, script-hook, page-crash,
# no-display, and the starts whose data cannot be opened, which show a message box that
# ALERT_READER (alert_reader) reads through the accessibility tree, as a screen reader would:
# data-folder, damaged-db, malformed-db, db-folder, read-only.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

(($# == 2 || $# == 3)) || { echo "usage: $0 EXE SCENARIO [ALERT_READER]" >&2; exit 2; }
e2e_init "$1"
scenario=$2
reader=${3:-}
probe=$here/startup_probe.js
limit=$E2E_LIMIT
box_title="Quorvantis can't start"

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

# The desktop's accessibility bus, which the program's GTK joins and the reader reads: the
# tests' session bus starts no service by itself.
start_accessibility_bus() {
  local launcher=/usr/libexec/at-spi-bus-launcher
  [ -x "$reader" ] || { echo "no alert reader given" >&2; exit 2; }
  [ -x "$launcher" ] || { echo "$launcher is not installed (bash tools/setup.sh)" >&2; exit 2; }
  "$launcher" --launch-immediately >"$E2E_DIR/a11y.log" 2>&1 &
  E2E_PIDS+=("$!")
  e2e_wait_for $limit "the accessibility bus" gdbus call --session --dest org.a11y.Bus \
    --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress
}

# Waits for the failed start's message box, reads it, presses its OK and waits for the program
# to end: it must say TEXT ("\n" for a line break), with OK its only button, be the only window
# the start showed, and the program must end with code 1 after logging LOGGED.
failed_start_box() {
  local pid=$1 text=$2 logged=$3 windows
  e2e_wait_for $limit "the message box \"$box_title\"" e2e_window_id "$box_title"
  windows=$(e2e_mapped_windows | grep -vF "\"$box_title\"")
  [ -z "$windows" ] || e2e_fail "windows shown beside the message box: $windows"
  "$reader" $limit "$pid" OK >"$E2E_DIR/box.log" 2>&1 || e2e_fail "the message box could not be read"
  expected=$(printf 'text: %s\nbutton: OK' "$text")
  [ "$(cat "$E2E_DIR/box.log")" = "$expected" ] ||
    e2e_fail "the message box does not show: $expected"
  e2e_wait_exit "$pid" $limit
  [ "$E2E_STATUS" -eq 1 ] || e2e_fail "the failed start ended with code $E2E_STATUS, not 1"
  log_has first "ERROR zelmor_core] startup failed: $logged" ||
    e2e_fail "no error line \"startup failed: $logged\""
  ! log_has first "error while running the setup step" || e2e_fail "the error went by the shell's line"
}

# Starts the program with the accessibility bridge that the display script turns off.
start_for_box() {
  NO_AT_BRIDGE="" e2e_start first "$@"
  first=$E2E_PID
}

db=$E2E_DATA/zelmor.sqlite
kept_as_it_was() { cmp -s "$1" "$E2E_DIR/before" || e2e_fail "$1 was changed by the failed start"; }
damaged_text="Its database can't be read: $db is damaged or is not a database.\\n\\nThe file has been left as it is. To start again with a new, empty database, move that file to another folder (keep it if you want to try to recover what it holds), then start Quorvantis again."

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
    # How fast the hand-over is lives in bench/second_launch.sh; here only that it
    # ends, with code 0, and that the first instance has the link.
    timeout $limit "$E2E_EXE" zelmor-quorvantis://watchlist >"$E2E_DIR/second.log" 2>&1
    status=$?
    ((status != 124)) || e2e_fail "the second launch did not end within $limit s"
    [ "$status" -eq 0 ] || e2e_fail "the second launch ended with code $status"
    e2e_wait_for $limit "the second-instance line" log_has first \
      "INFO  zelmor_core] second instance: [\"$E2E_EXE\", \"zelmor-quorvantis://watchlist\"]"
    e2e_wait_for $limit "the link twice" log_count_is first \
      "INFO  quorvantis_lib] deep link: zelmor-quorvantis://watchlist" 2
    e2e_wait_for $limit "the main window" main_mapped
    e2e_wait_for $limit "the route in the main page" log_has first \
      '[js] e2e: navigate "/watchlist" in main'
    ! log_has second "second instance" || e2e_fail "the second process ran as a first instance"

    # The link as typed and in its normalised form (scheme in lower case) are told apart.
    timeout $limit "$E2E_EXE" "ZELMOR-QUORVANTIS://watchlist" >>"$E2E_DIR/second.log" 2>&1 ||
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

  damaged-geometry)
    # A geometry file that would make a huge main window and a tiny quick one: both come up on
    # screen at a size that can be used, and Exit writes good values back.
    mkdir -p "$E2E_DATA"
    printf '%s\n' '{"main": {"x": 0, "y": 0, "width": 32767, "height": 32767},' \
      ' "quick": {"x": 50, "y": 60, "width": 2, "height": 2}}' >"$E2E_DATA/.window-state.json"
    read -r _ _ screen_width screen_height < <(xwininfo -root | awk '
      /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print 0, 0, w, h }')
    # The size held to the screen and the configured minimum; the place on screen (a window
    # manager's frame may add its title bar above the window's own height).
    usable() {
      local x y width height
      read -r x y width height < <(e2e_window_geometry "$1") || return 1
      ((width >= $2 && height >= $3 && width <= screen_width && height <= screen_height)) &&
        ((x >= 0 && y >= 0 && x + width <= screen_width && y < screen_height - 100))
    }
    quick_title="Quorvantis — Quick compare"
    # The global shortcut's way through the program is in the log, for a failed run to show.
    QUORVANTIS_LOG=info,zelmor_core=debug start_first
    e2e_wait_for $limit "the main window on screen, at least 760×520 and no larger than the screen" \
      usable Quorvantis 760 520
    e2e_wait_for $limit "the shortcut" log_has first "hotkey registered: CmdOrCtrl+Shift+P"
    xdotool key --clearmodifiers ctrl+shift+p
    e2e_wait_for $limit "the quick window on screen" usable "$quick_title" 1 1
    read -r _ _ width height < <(e2e_window_geometry "$quick_title")
    [ "$width $height" = "600 460" ] || e2e_fail "the quick window is ${width}×${height}, not 600×460"
    read -r x y width height < <(e2e_window_geometry Quorvantis)
    echo "the main window came up at $x,$y, ${width}×${height}"
    main="\"main\":{\"x\":$x,\"y\":$y,\"width\":$width,\"height\":$height}"
    e2e_exit_through_tray "$first" $limit
    saved=$(saved_geometry)
    [[ $saved == *"$main"* ]] || e2e_fail "saved $saved, without $main"
    [[ $saved =~ \"quick\":\{\"x\":[0-9]+,\"y\":[0-9]+,\"width\":600,\"height\":460\} ]] ||
      e2e_fail "saved $saved, without the quick window at 600×460"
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
    # A file where the data folder should be: the box says so; the file stays as it was.
    rm -rf "$E2E_DATA"
    echo "not a folder" >"$E2E_DATA"
    cp "$E2E_DATA" "$E2E_DIR/before"
    start_accessibility_bus
    start_for_box
    failed_start_box "$first" \
      "Its data folder can't be created: $E2E_DATA is a file, not a folder.\\n\\nMove or rename that file, then start Quorvantis again." \
      "cannot create the data folder $E2E_DATA: it is not a folder"
    kept_as_it_was "$E2E_DATA"
    ;;

  damaged-db)
    # Bytes that are no database at all.
    mkdir -p "$E2E_DATA"
    for _ in $(seq 512); do printf 'these bytes are not a database '; done >"$db"
    cp "$db" "$E2E_DIR/before"
    start_accessibility_bus
    start_for_box
    failed_start_box "$first" "$damaged_text" \
      "cannot open the database $db: file is not a database"
    kept_as_it_was "$db"
    ;;

  malformed-db)
    # A real database cut short, as a full disk or a copy broken off leaves one.
    mkdir -p "$E2E_DATA"
    sqlite3 -batch "$db" "PRAGMA journal_mode=WAL; CREATE TABLE tracked (id TEXT, name TEXT);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
      INSERT INTO tracked SELECT i, printf('%0300d', i) FROM n;" >/dev/null ||
      e2e_fail "could not make the database"
    truncate -s $(($(stat -c %s "$db") / 2)) "$db"
    cp "$db" "$E2E_DIR/before"
    start_accessibility_bus
    start_for_box
    failed_start_box "$first" "$damaged_text" \
      "cannot open the database $db: database disk image is malformed"
    kept_as_it_was "$db"
    ;;

  db-folder)
    mkdir -p "$db"
    echo "kept" >"$db/inside"
    start_accessibility_bus
    start_for_box
    failed_start_box "$first" \
      "Its database can't be opened: $db is a folder, not a file.\\n\\nMove or rename that folder, then start Quorvantis again." \
      "the database $db is a folder, not a file"
    [ "$(ls -A "$db")" = inside ] && [ "$(cat "$db/inside")" = kept ] ||
      e2e_fail "the folder in the database's place was changed: $(ls -lA "$db")"
    ;;

  read-only)
    # Root writes wherever permissions say no, but not on a file system mounted read-only: the
    # program runs in a mount namespace of its own where its data's folders are such a mount.
    command -v unshare >/dev/null || { echo "unshare is not installed (bash tools/setup.sh)" >&2; exit 2; }
    ns=(unshare --mount --propagation private)
    [ "$(id -u)" -eq 0 ] || ns=(unshare --map-root-user --mount --propagation private)
    start_read_only() {
      local dir=$1
      NO_AT_BRIDGE="" "${ns[@]}" -- sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" &&
        shift && exec "$@"' read-only "$dir" "$E2E_EXE" >"$E2E_DIR/first.log" 2>&1 &
      first=$!
      E2E_PIDS+=("$first")
    }
    start_accessibility_bus

    # The data folder is still to be made, in a folder that cannot take it.
    start_read_only "$XDG_DATA_HOME"
    failed_start_box "$first" \
      "Its data folder can't be created: $E2E_DATA\\n\\nThe system says: Read-only file system." \
      "cannot create the data folder $E2E_DATA: Read-only file system"
    [ ! -e "$E2E_DATA" ] || e2e_fail "the data folder was made after all"

    # The data folder is there, with a database, but cannot be written to.
    mkdir -p "$E2E_DATA"
    sqlite3 -batch "$db" "PRAGMA journal_mode=DELETE; CREATE TABLE kept (x); INSERT INTO kept VALUES (1);" ||
      e2e_fail "could not make the database"
    cp "$db" "$E2E_DIR/before"
    start_read_only "$E2E_DATA"
    failed_start_box "$first" \
      "Its data folder can't be written to: $E2E_DATA\\n\\nThe system says: Read-only file system. Quorvantis keeps its database in that folder and needs to be able to change it." \
      "cannot write to the data folder $E2E_DATA: Read-only file system"
    kept_as_it_was "$db"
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
