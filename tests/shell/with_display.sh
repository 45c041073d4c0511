#!/usr/bin/env bash
# with_display.sh [--wm openbox] COMMAND [ARG...]: runs COMMAND on a private X server (Xvfb, on
# the first free display number) inside a private D-Bus session, and cleans both up afterwards.
# Every test that needs a display or a session bus runs through this script. With --wm openbox
# a window manager manages the display before COMMAND starts, as on a user's desktop: windows
# get frames, the focus follows the manager's rules, and a window that asks to be kept above
# or left off the taskbar asks the manager.
#
# The session bus reads session-bus.conf, not the machine's configuration: it activates only
# services from this run's own folder, whose path is in ZELMOR_TEST_BUS_SERVICES (empty unless
# a test puts a .service file there). So a notification daemon, the accessibility bus or dconf
# installed on the machine is never started behind a test's back; a test that wants a service
# starts it itself.
set -uo pipefail

wm=""
if [ "${1:-}" = --wm ]; then
  wm=${2:-}
  shift 2 || true
  [ "$wm" = openbox ] || { echo "$0: the only window manager here is openbox, not \"$wm\"" >&2; exit 2; }
fi
if (($# == 0)); then
  echo "usage: $0 [--wm openbox] COMMAND [ARG...]" >&2
  exit 2
fi
for tool in Xvfb dbus-run-session $wm ${wm:+xprop}; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (bash tools/setup.sh)" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)

runtime=$(mktemp -d "${TMPDIR:-/tmp}/zelmor-display-XXXXXX")
xvfb_pid=""
wm_pid=""
cleanup() {
  local pid
  for pid in $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb writes the display number it chose to the descriptor given to -displayfd, so parallel
# runs never race for the same number.
exec {fd}>"$runtime/display"
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$runtime/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {fd}>&-
# Generous: a loaded machine may take seconds to start a process.
for _ in $(seq 1200); do
  [ -s "$runtime/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$runtime/display" ]; then
  echo "$0: Xvfb did not start within 60 s:" >&2
  cat "$runtime/xvfb.log" >&2
  exit 2
fi
export DISPLAY=":$(head -n1 "$runtime/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
export XDG_RUNTIME_DIR="$runtime"
# GTK's accessibility bridge stays off: nothing here reads the accessibility tree, and the bus
# below offers no accessibility bus to start.
export NO_AT_BRIDGE=1
# Settings in memory: the machine's dconf database is neither read nor written.
export GSETTINGS_BACKEND=memory

# The window manager, with the configuration its Debian package installs (never the user's), on
# no session bus. It is up once it names itself on the root window.
if [ -n "$wm" ]; then
  mkdir -p "$runtime/wm"
  DBUS_SESSION_BUS_ADDRESS=disabled: XDG_CONFIG_HOME="$runtime/wm" XDG_CACHE_HOME="$runtime/wm" \
    openbox --config-file /etc/xdg/openbox/rc.xml --sm-disable >"$runtime/wm.log" 2>&1 &
  wm_pid=$!
  seen=""
  for _ in $(seq 1200); do
    seen=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>&1)
    [[ $seen == *"window id #"* ]] && break
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [[ $seen != *"window id #"* ]]; then
    echo "$0: waited 60 s for openbox to manage $DISPLAY; the root window says: $seen" >&2
    cat "$runtime/wm.log" >&2
    exit 2
  fi
  export ZELMOR_TEST_WM=$wm
else
  unset ZELMOR_TEST_WM
fi

mkdir -p "$runtime/bus/services"
cp "$here/session-bus.conf" "$runtime/bus/session.conf"
export ZELMOR_TEST_BUS_SERVICES="$runtime/bus/services"
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session --config-file="$runtime/bus/session.conf" -- "$@"
