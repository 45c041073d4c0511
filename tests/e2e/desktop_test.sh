#!/usr/bin/env bash
# desktop_test.sh EXE SNI_HOST STANDIN SCENARIO: the real program with parts of a real Linux desktop
# that we did not write (Debian's gio, xdg-open, trayer, openbox, dunst, dex, weston), under
# tests/shell/with_display.sh (a private Xvfb and session bus, in a private home).
#
#   links         gio open and xdg-open (with and without a desktop named) hand a link to the
#                 running program, our entry having become the default handler over another;
#                 with none running, gio open starts the program with the link
#   sni           a StatusNotifier host (SNI_HOST, ours: it speaks the protocol and dbusmenu)
#                 shows the icon and its menu; its click shows the main window, which closing
#                 only hides; the menu's Exit ends the program with code 0
#   xembed        Debian's trayer as the XEmbed tray: the icon is embedded in it; a real left
#                 click shows the main window, the right one opens the menu, its Exit ends it
#   no-host       no tray host: one warning says so, and closing the main window (openbox)
#                 ends the program with code 0, its geometry saved
#   notification  Debian's dunst shows the drop notification with the program's icon and its
#                 desktop-entry hint; its default action brings up /watchlist
#   autostart     start at login from the tray writes the desktop's entry, which Debian's dex
#                 runs with --minimized; the entry removed by another tool reads as off in the
#                 page and in the tray's menu
#   signals       SIGTERM, SIGINT and SIGHUP end the program with code 0, the geometry saved
#   wayland       under Debian's weston (headless backend) the main page comes up, and the log
#                 says what the session cannot offer (the global shortcut, the tray)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

(($# == 4)) || { echo "usage: $0 EXE SNI_HOST STANDIN SCENARIO" >&2; exit 2; }
e2e_init "$1"
sni_host=$2
standin=$3
scenario=$4
limit=$E2E_LIMIT
probe=$here/desktop_probe.js
entry=$XDG_CONFIG_HOME/autostart/$E2E_APP_ID.desktop
handler=$E2E_APP_ID-url-handler.desktop
no_tray_warning="no system tray: neither a StatusNotifier host nor an XEmbed tray is running"

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || e2e_fail "$tool is not installed (bash tools/setup.sh)"
  done
}
log_has() { e2e_log_has "$@"; }
# The main window shown, with or without a window manager around it.
main_mapped() { xdotool search --onlyvisible --name '^Quorvantis$' >/dev/null 2>&1; }
# "X Y WIDTH HEIGHT" of the shown main window.
main_geometry() {
  local id
  id=$(xdotool search --onlyvisible --name '^Quorvantis$' | head -n1)
  [ -n "$id" ] || return 1
  xwininfo -id "$id" | awk '/Absolute upper-left X:/ {x = $NF} /Absolute upper-left Y:/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}
main_unmapped() { ! main_mapped; }
saved_geometry() { tr -d ' \n' <"$E2E_DATA/.window-state.json" 2>/dev/null; }
# Starts the program with the probe and waits until its main page has seen "core-ready".
start_app() {
  local name=$1
  shift
  QUORVANTIS_TEST_SCRIPT=$probe e2e_start "$name" "$@"
  e2e_wait_for $limit "core-ready in the main page of $name" log_has "$name" "[js] e2e: core-ready in main"
}
routed() { log_has "$1" "[js] e2e: navigate \"$2\" in main"; }
bus_has() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
start_openbox() {
  need openbox
  openbox --sm-disable >"$E2E_DIR/openbox.log" 2>&1 &
  E2E_PIDS+=("$!")
  e2e_wait_for $limit "openbox" bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
}
# Closes the window titled exactly "Quorvantis" as a user would, through the window manager.
close_main() {
  local id
  id=$(xdotool search --name '^Quorvantis$' | head -n1)
  [ -n "$id" ] || e2e_fail "no main window to close"
  xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
}

# The test's StatusNotifier host: commands go in through a pipe, what it sees is in sni.log.
start_sni_host() {
  mkfifo "$E2E_DIR/sni.in"
  exec {sni_in}<>"$E2E_DIR/sni.in"
  "$sni_host" <&"$sni_in" >"$E2E_DIR/sni.log" 2>&1 &
  E2E_PIDS+=("$!")
  e2e_wait_for $limit "the StatusNotifier host" grep -qx ready "$E2E_DIR/sni.log"
}
sni() {
  local before
  before=$(grep -c "" "$E2E_DIR/sni.log")
  echo "$1" >&"$sni_in"
  e2e_wait_for $limit "the host's answer to $1" \
    bash -c "tail -n +$((before + 1)) '$E2E_DIR/sni.log' | grep -qE '^(done|failed|menu) '"
  sni_answer=$(tail -n +$((before + 1)) "$E2E_DIR/sni.log" | grep -E '^(done|failed|menu) ' | head -n1)
}

case $scenario in
  links)
    need gio xdg-open xdg-mime
    # Another program claimed our scheme first; the program's own entry becomes the default.
    mkdir -p "$XDG_DATA_HOME/applications"
    printf '[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/false %%u\nMimeType=x-scheme-handler/zelmor-quorvantis;\n' \
      >"$XDG_DATA_HOME/applications/other.desktop"
    printf '[Default Applications]\nx-scheme-handler/zelmor-quorvantis=other.desktop\n' \
      >"$XDG_CONFIG_HOME/mimeapps.list"
    start_app first --minimized
    first=$E2E_PID
    default=$(gio mime x-scheme-handler/zelmor-quorvantis | sed -n 's/^Default application for .*: //p')
    [ "$default" = "$handler" ] || e2e_fail "gio's default handler is \"$default\", not $handler"
    [ "$(xdg-mime query default x-scheme-handler/zelmor-quorvantis)" = "$handler" ] ||
      e2e_fail "xdg-mime's default handler is not $handler"
    grep -qxF "Exec=$E2E_EXE %u" "$XDG_DATA_HOME/applications/$handler" ||
      e2e_fail "the handler's Exec line: $(grep Exec "$XDG_DATA_HOME/applications/$handler")"
    grep -q "zelmor-quorvantis" "$XDG_DATA_HOME/applications/mimeinfo.cache" ||
      e2e_fail "the applications folder's MIME cache does not name the scheme"

    gio open zelmor-quorvantis://watchlist >"$E2E_DIR/gio.log" 2>&1 || e2e_fail "gio open failed: $(cat "$E2E_DIR/gio.log")"
    e2e_wait_for $limit "the link from gio open" routed first /watchlist
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION xdg-open zelmor-quorvantis://settings ||
      e2e_fail "xdg-open without a desktop failed with code $?"
    e2e_wait_for $limit "the link from xdg-open" routed first /settings
    XDG_CURRENT_DESKTOP=GNOME xdg-open zelmor-quorvantis://extension ||
      e2e_fail "xdg-open on GNOME failed with code $?"
    e2e_wait_for $limit "the link from xdg-open on GNOME" routed first /extension
    e2e_exit_through_tray "$first" $limit

    # None runs: the link starts the program, which goes there; through gio, and through
    # xdg-open without a desktop (its generic way: the entry's Exec line, run as it reads it).
    for opener in "gio open:watchlist" "xdg-open:settings"; do
      tool=${opener%%:*} page=${opener#*:} out=started-${opener%% *}
      e2e_wait_for $limit "no instance on the bus before $tool" bash -c "! gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner $E2E_APP_ID | grep -q true"
      # The opener may stay until the program it started ends (xdg-open's generic way does).
      # shellcheck disable=SC2086  # "gio open" is two words
      QUORVANTIS_TEST_SCRIPT=$probe env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION \
        $tool "zelmor-quorvantis://$page" >"$E2E_DIR/$out.log" 2>&1 &
      opener_pid=$!
      E2E_PIDS+=("$opener_pid")
      e2e_wait_for $limit "the program $tool started, at the link's page" routed "$out" "/$page"
      log_has "$out" "INFO  quorvantis_lib] deep link: zelmor-quorvantis://$page" ||
        e2e_fail "the program $tool started did not get the link"
      e2e_tray quit
      e2e_wait_exit "$opener_pid" $limit
      [ "$E2E_STATUS" -eq 0 ] || e2e_fail "$tool with no instance ended with code $E2E_STATUS"
    done
    e2e_wait_for $limit "the started program to end" bash -c "! gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner $E2E_APP_ID | grep -q true"
    ;;

  sni)
    start_openbox
    start_sni_host
    start_app first
    first=$E2E_PID
    e2e_wait_for $limit "the item at the host" grep -q '^item ' "$E2E_DIR/sni.log"
    grep -qx "item title=Quorvantis id=$E2E_APP_ID icon=32x32 menu=/MenuBar" "$E2E_DIR/sni.log" ||
      e2e_fail "the host sees: $(grep '^item ' "$E2E_DIR/sni.log")"
    ! log_has first "$no_tray_warning" || e2e_fail "the tray warning with a host on the bus"
    sni menu
    [ "$sni_answer" = "menu Open Quorvantis|Get the browser extension|Send a test notification|-|[ ] Start at login|-|Exit" ] ||
      e2e_fail "the host's menu: $sni_answer"
    # Closing the main window only hides it: the tray brings it back with a click.
    e2e_wait_for $limit "the main window" main_mapped
    close_main
    e2e_wait_for $limit "the main window to hide" main_unmapped
    kill -0 "$first" 2>/dev/null || e2e_fail "closing the main window ended the program"
    sni activate
    [ "$sni_answer" = "done activate" ] || e2e_fail "$sni_answer"
    e2e_wait_for $limit "the main window after the host's click" main_mapped
    sni "click Start at login"
    e2e_wait_for $limit "the autostart entry" test -f "$entry"
    sni menu
    [[ $sni_answer == *"|[x] Start at login|"* ]] || e2e_fail "the mark after the click: $sni_answer"
    sni "click Exit"
    e2e_wait_exit "$first" $limit
    [ "$E2E_STATUS" -eq 0 ] || e2e_fail "Exit from the host's menu ended with code $E2E_STATUS"
    ;;

  xembed)
    need trayer xdotool
    trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
      --SetDockType true --transparent false >"$E2E_DIR/trayer.log" 2>&1 &
    E2E_PIDS+=("$!")
    tray_host() { xprop -root 2>/dev/null | grep -q . && xwininfo -root -tree | grep -qi '"panel"'; }
    e2e_wait_for $limit "trayer's panel" tray_host
    start_app first --minimized
    first=$E2E_PID
    ! log_has first "$no_tray_warning" || e2e_fail "the tray warning with trayer running"
    # The icon: a window of its own inside trayer's panel.
    icon_window() {
      local panel
      panel=$(xwininfo -root -tree | awk '/"panel"/ {print $1; exit}')
      [ -n "$panel" ] || return 1
      xwininfo -tree -id "$panel" | awk '/"Quorvantis"/ {print $1; found = 1; exit} END {exit !found}'
    }
    e2e_wait_for $limit "the icon in trayer" icon_window
    icon=$(icon_window)
    xdotool mousemove --window "$icon" 8 8 click 1
    e2e_wait_for $limit "the main window after a left click on the icon" main_mapped
    # The right button opens the menu; its last item is Exit.
    xdotool mousemove --window "$icon" 8 8 click 3
    menu_open() { e2e_mapped_windows | grep -qv -e '"Quorvantis"' -e panel; }
    e2e_wait_for $limit "the tray menu" menu_open
    xdotool key Up Return
    e2e_wait_exit "$first" $limit
    [ "$E2E_STATUS" -eq 0 ] || e2e_fail "Exit from the tray menu ended with code $E2E_STATUS"
    ;;

  no-host)
    need xdotool
    start_openbox
    start_app first
    first=$E2E_PID
    [ "$(e2e_log_count first "$no_tray_warning")" -eq 1 ] || e2e_fail "not one tray warning"
    log_has first "WARN  zelmor_core] $no_tray_warning" || e2e_fail "the warning is no warning line"
    e2e_wait_for $limit "the main window" main_mapped
    read -r x y width height < <(main_geometry)
    close_main
    e2e_wait_exit "$first" $limit
    [ "$E2E_STATUS" -eq 0 ] || e2e_fail "closing the main window ended with code $E2E_STATUS"
    [[ $(saved_geometry) == *'"main":{"x":'*',"width":'"$width"',"height":'"$height"'}'* ]] ||
      e2e_fail "the geometry saved: $(saved_geometry)"
    ;;

  notification)
    need dunst dunstctl
    cat >"$E2E_DIR/dunst-seen.sh" <<EOF
#!/bin/sh
printf 'app=%s summary=%s icon=%s entry=%s\n' "\$DUNST_APP_NAME" "\$DUNST_SUMMARY" "\$DUNST_ICON_PATH" "\$DUNST_DESKTOP_ENTRY" >>"$E2E_DIR/dunst-seen.txt"
EOF
    chmod +x "$E2E_DIR/dunst-seen.sh"
    # A rule that only the program's desktop entry matches runs the script.
    cat >"$E2E_DIR/dunstrc" <<EOF
[global]
    timeout = 0
[quorvantis]
    desktop_entry = $E2E_APP_ID
    script = $E2E_DIR/dunst-seen.sh
EOF
    dunst -config "$E2E_DIR/dunstrc" >"$E2E_DIR/dunst.log" 2>&1 &
    E2E_PIDS+=("$!")
    e2e_wait_for $limit "dunst on the bus" bus_has org.freedesktop.Notifications
    # The drop is staged against the stand-in of the maker's service.
    e2e_start_standin "$standin" $limit
    start_app first --minimized
    first=$E2E_PID
    timeout $limit "$E2E_EXE" zelmor-quorvantis://notify >"$E2E_DIR/second.log" 2>&1 || e2e_fail "the second launch failed"
    e2e_wait_for $limit "the staged drop" log_has first "[js] e2e: drop staged"
    e2e_wait_for $limit "dunst's rule for our entry" test -s "$E2E_DIR/dunst-seen.txt"
    seen=$(head -n1 "$E2E_DIR/dunst-seen.txt")
    icon=$XDG_DATA_HOME/icons/hicolor/32x32/apps/$E2E_APP_ID.png
    [[ $seen == "app=Quorvantis summary=Price drop: "*" icon=$icon entry=$E2E_APP_ID" ]] ||
      e2e_fail "dunst saw: $seen"
    [ -s "$icon" ] || e2e_fail "no icon file at $icon"
    # Its default action (what a click on it does) brings up the watch list: no other route
    # than the link's has come before.
    ! routed first /watchlist || e2e_fail "the watch list before the click"
    dunstctl action 0 || e2e_fail "dunstctl could not act on the notification"
    e2e_wait_for $limit "the watch list after the click" routed first /watchlist
    e2e_wait_for $limit "the main window after the click" main_mapped
    e2e_exit_through_tray "$first" $limit
    ;;

  autostart)
    need dex
    start_sni_host
    start_app first --minimized
    first=$E2E_PID
    e2e_wait_for $limit "the item at the host" grep -q '^item ' "$E2E_DIR/sni.log"
    sni "click Start at login"
    e2e_wait_for $limit "the autostart entry" test -f "$entry"
    dex --autostart --dry-run >"$E2E_DIR/dex.log" 2>&1 || e2e_fail "dex failed: $(cat "$E2E_DIR/dex.log")"
    grep -qF "$E2E_EXE --minimized" "$E2E_DIR/dex.log" ||
      e2e_fail "dex does not run the program with --minimized: $(cat "$E2E_DIR/dex.log")"
    timeout $limit "$E2E_EXE" zelmor-quorvantis://settings >/dev/null 2>&1
    e2e_wait_for $limit "the page's read of the state" log_has first "[js] e2e: start at login true"
    # Another tool removes the entry: the page and the tray's menu say off.
    rm "$entry"
    sni menu
    [[ $sni_answer == *"|[ ] Start at login|"* ]] || e2e_fail "the mark after the entry went: $sni_answer"
    timeout $limit "$E2E_EXE" "zelmor-quorvantis://settings?again" >/dev/null 2>&1
    e2e_wait_for $limit "the page's read after the entry went" log_has first "[js] e2e: start at login false"
    dex --autostart --dry-run >"$E2E_DIR/dex-after.log" 2>&1
    ! grep -qF "$E2E_EXE" "$E2E_DIR/dex-after.log" || e2e_fail "dex still starts the program"
    sni "click Exit"
    e2e_wait_exit "$first" $limit
    [ "$E2E_STATUS" -eq 0 ] || e2e_fail "Exit ended with code $E2E_STATUS"
    ;;

  signals)
    for signal in TERM INT HUP; do
      rm -f "$E2E_DATA/.window-state.json"
      start_app "$signal"
      pid=$E2E_PID
      e2e_wait_for $limit "the main window" main_mapped
      read -r x y width height < <(main_geometry)
      kill -"$signal" "$pid"
      e2e_wait_exit "$pid" $limit
      [ "$E2E_STATUS" -eq 0 ] || e2e_fail "SIG$signal ended the program with code $E2E_STATUS"
      expected="{\"main\":{\"x\":$x,\"y\":$y,\"width\":$width,\"height\":$height}"
      [[ $(saved_geometry) == "$expected"* ]] || e2e_fail "SIG$signal saved $(saved_geometry), not $expected"
    done
    ;;

  wayland)
    need weston
    export XDG_RUNTIME_DIR=$E2E_DIR/runtime
    mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
    weston --backend=headless-backend.so --socket=zelmor-test --idle-time=0 \
      >"$E2E_DIR/weston.log" 2>&1 &
    E2E_PIDS+=("$!")
    e2e_wait_for $limit "weston's socket" test -S "$XDG_RUNTIME_DIR/zelmor-test"
    # The program on the compositor alone: no X display to fall back on.
    DISPLAY='' WAYLAND_DISPLAY=zelmor-test GDK_BACKEND=wayland start_app first
    first=$E2E_PID
    log_has first "WARN  zelmor_core] hotkey CmdOrCtrl+Shift+P failed: global shortcuts need an X11 session" ||
      e2e_fail "no line says the shortcut cannot be had"
    log_has first "WARN  zelmor_core] $no_tray_warning" || e2e_fail "no line says there is no tray"
    e2e_no_errors first
    e2e_exit_through_tray "$first" $limit
    ;;

  *) e2e_fail "no such scenario: $scenario" ;;
esac

echo "PASS: desktop, $scenario"
