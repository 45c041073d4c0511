#!/usr/bin/env bash
# display_test.sh [openbox]: what tests/shell/with_display.sh gives the command it runs, checked
# from inside: a display of its own, a session bus that can start no service of the machine's
# (a notification daemon, the accessibility bus or dconf installed here stay out of reach)
# but does start one the test puts in its services folder, settings in memory, and with
# "openbox" a window manager managing the display.
set -uo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] ||
  fail "run this through tests/shell/with_display.sh"
bus() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method "org.freedesktop.DBus.$1"; }

names=$(bus ListActivatableNames) || fail "the session bus does not answer"
[ "$names" = "(['org.freedesktop.DBus'],)" ] ||
  fail "the session bus can start services the test did not provide: $names"

# A service of the test's own is found once it is in the folder.
[ -d "${ZELMOR_TEST_BUS_SERVICES:-}" ] || fail "no services folder: '${ZELMOR_TEST_BUS_SERVICES:-}'"
printf '[D-BUS Service]\nName=com.zelmor.test.Probe\nExec=/bin/false\n' \
  >"$ZELMOR_TEST_BUS_SERVICES/com.zelmor.test.Probe.service"
bus ReloadConfig >/dev/null || fail "the session bus did not reload its configuration"
names=$(bus ListActivatableNames)
[ "$names" = "(['org.freedesktop.DBus', 'com.zelmor.test.Probe'],)" ] ||
  fail "the test's own service is not the one other to start: $names"

[ "${GSETTINGS_BACKEND:-}" = memory ] || fail "settings are not kept in memory: '${GSETTINGS_BACKEND:-}'"
[ "${NO_AT_BRIDGE:-}" = 1 ] || fail "GTK's accessibility bridge is on"
xwininfo -root >/dev/null 2>&1 || fail "the display $DISPLAY does not answer"

wm=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>&1)
if [ "${1:-}" = openbox ]; then
  [ "${ZELMOR_TEST_WM:-}" = openbox ] || fail "ZELMOR_TEST_WM is '${ZELMOR_TEST_WM:-}'"
  id=$(grep -o '0x[0-9a-f]*' <<<"$wm") || fail "no window manager names itself: $wm"
  name=$(xprop -id "$id" _NET_WM_NAME 2>&1)
  [[ $name == *'"Openbox"'* ]] || fail "the window manager is not openbox: $name"
else
  [ -z "${ZELMOR_TEST_WM:-}" ] || fail "ZELMOR_TEST_WM is '$ZELMOR_TEST_WM' on a bare display"
  [[ $wm != *"window id #"* ]] || fail "a window manager runs on the bare display: $wm"
fi
echo "PASS: display ${1:-bare}"
