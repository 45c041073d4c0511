#!/usr/bin/env bash
# Sets up this machine, builds, starts the stand-in of the maker's web service on a loopback
# port and the program against it. Without a display it starts a virtual one (Xvfb) with what
# a desktop has around a program: a window manager (openbox), a tray (trayer) and a
# notification daemon (dunst), and says how to take a screenshot; without a session bus it
# starts a private one, which the daemon and the program share.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=${QUORVANTIS_STANDIN_PORT:-8787}

if [ -z "${DISPLAY:-}" ]; then bash tools/setup.sh --desktop; else bash tools/setup.sh; fi
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/rel quorvantis quorvantis-standin

pids=()
runtime=$(mktemp -d "${TMPDIR:-/tmp}/quorvantis-run-XXXXXX")
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap cleanup EXIT INT TERM

# The program is pointed at the stand-in only once it listens: a port already taken would
# otherwise leave it talking to whatever holds the port, or to nothing.
build/rel/tools/standin/quorvantis-standin --port "$port" >"$runtime/standin.log" 2>&1 &
pids+=($!)
until grep -q "listening on" "$runtime/standin.log"; do
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    cat "$runtime/standin.log" >&2
    echo "The stand-in service did not start (set QUORVANTIS_STANDIN_PORT to another port, or 0 for any free one)." >&2
    exit 1
  fi
  sleep 0.05
done
base=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$runtime/standin.log")

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number itself and writes it to the descriptor given to
  # -displayfd, so it never lands on a display that is already in use.
  exec {fd}>"$runtime/display"
  Xvfb -displayfd "$fd" -screen 0 1440x900x24 -nolisten tcp >"$runtime/xvfb.log" 2>&1 &
  pids+=($!)
  exec {fd}>&-
  until [ -s "$runtime/display" ]; do
    if ! kill -0 "${pids[-1]}" 2>/dev/null; then
      cat "$runtime/xvfb.log" >&2
      echo "The virtual display (Xvfb) did not start." >&2
      exit 1
    fi
    sleep 0.05
  done
  display=$(head -n1 "$runtime/display")
  export DISPLAY=":$display"
  echo "No display: starting a virtual one (Xvfb $DISPLAY) with the openbox window manager, the"
  echo "trayer tray and the dunst notification daemon."
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
    --SetDockType true --transparent false >/dev/null 2>&1 &
  pids+=($!)
  # A virtual display has no GPU for WebKit's compositing to use.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  virtual=1
  echo "To look at the screen: DISPLAY=$DISPLAY import -window root /tmp/quorvantis-screen.png"
fi

# The notification daemon needs the session bus the program uses: both run inside it.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  private_bus=1
fi

export QUORVANTIS_DEV_WEB_BASE=$base
echo "Quorvantis runs against the stand-in service on $QUORVANTIS_DEV_WEB_BASE."
echo "To see a price-drop alert, stage a drop in the stand-in service (see the README):"
echo "  curl -X POST -H 'Content-Type: application/json' -d '{\"query\":\"ipad air\",\"dropPercent\":10}' $base/__standin/price"
echo "Stop both with Ctrl+C, or with Exit in the tray menu (the stand-in service then stops too)."
program=("$root/build/rel/app/Quorvantis" "$@")
if [ "${virtual:-0}" = 1 ]; then
  # On the virtual display, a notification daemon shows the program's alerts.
  program=(bash -c 'dunst >/dev/null 2>&1 & trap "kill $! 2>/dev/null" EXIT; "$@"' run "${program[@]}")
fi
if [ "${private_bus:-0}" = 1 ]; then
  dbus-run-session -- "${program[@]}"
else
  "${program[@]}"
fi
