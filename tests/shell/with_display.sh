#!/usr/bin/env bash
# with_display.sh COMMAND [ARG...]: runs COMMAND on a private X server (Xvfb, on the first
# free display number) inside a private D-Bus session, and cleans both up afterwards.
set -uo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
for tool in Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 2; }
done

runtime=$(mktemp -d "${TMPDIR:-/tmp}/zelmor-display-XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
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
for _ in $(seq 100); do
  [ -s "$runtime/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$runtime/display" ]; then
  echo "$0: Xvfb did not start:" >&2
  cat "$runtime/xvfb.log" >&2
  exit 2
fi
export DISPLAY=":$(head -n1 "$runtime/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1  # no accessibility bus: nothing here reads it
export XDG_RUNTIME_DIR="$runtime"
dbus-run-session -- "$@"
