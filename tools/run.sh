#!/usr/bin/env bash
# Sets up this machine, builds, starts the stand-in of the maker's web service on a loopback
# port and the program against it. Without a display it starts a virtual one (Xvfb) with a
# window manager, and without a session bus a private one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=${QUORVANTIS_STANDIN_PORT:-8787}

bash tools/setup.sh
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/rel quorvantis quorvantis-standin

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

build/rel/tools/standin/quorvantis-standin --port "$port" &
pids+=($!)

if [ -z "${DISPLAY:-}" ]; then
  for p in xvfb openbox; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || {
      sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$p"
    }
  done
  display=:$((90 + RANDOM % 100))
  echo "No display: starting a virtual one (Xvfb $display) with the openbox window manager."
  Xvfb "$display" -screen 0 1440x900x24 >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  sleep 1
  openbox >/dev/null 2>&1 &
  pids+=($!)
fi

export QUORVANTIS_DEV_WEB_BASE=http://127.0.0.1:$port
echo "Quorvantis runs against the stand-in service on $QUORVANTIS_DEV_WEB_BASE."
echo "Stop both with Ctrl+C (or the tray menu's Exit, then Ctrl+C)."
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-run-session -- "$root/build/rel/app/Quorvantis" "$@"
else
  "$root/build/rel/app/Quorvantis" "$@"
fi
