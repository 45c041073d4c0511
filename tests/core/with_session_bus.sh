#!/bin/sh
# Runs a test program with a private X display (Xvfb) and a private D-Bus session bus, so
# that tests of the desktop facilities never reach the developer's own desktop.
set -u
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT INT TERM
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  sleep 0.02
done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(cat "$dir/display")"
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# GTK would start the accessibility bus, which outlives the test and then complains.
export NO_AT_BRIDGE=1
dbus-run-session -- "$@"
