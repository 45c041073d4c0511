# Shared helpers of the end-to-end tests, sourced by the test scripts. They run the real
# executable on the display and session bus that tests/shell/with_display.sh provides, in a
# private home folder, and wait for conditions with time limits rather than fixed sleeps.
#
#   e2e_init EXE             temporary home and XDG folders, cleanup on exit; E2E_DIR is the
#                            test's folder, E2E_DATA the program's data folder in it
#   e2e_start NAME [ARG...]  starts the program in the background (output in $E2E_DIR/NAME.log);
#                            its process id is in E2E_PID
#   e2e_wait_for SECONDS WHAT COMMAND [ARG...]   polls COMMAND until it succeeds; gives up
#                            after SECONDS with nothing new in the logs, or 3 × SECONDS in all
#   e2e_wait_exit PID SECONDS                    waits for a process; its exit code in E2E_STATUS
#   e2e_log_has NAME TEXT / e2e_log_count NAME TEXT   fixed-text search of a program's output
#   e2e_mapped_windows       "ID WIDTHxHEIGHT+X+Y NAME" for every top-level window on screen
#                            (under a window manager, X Y are those of the window's frame)
#   e2e_window_id NAME       the X id of the mapped top-level window titled NAME
#   e2e_window_geometry NAME "X Y WIDTH HEIGHT" of the mapped top-level window titled NAME
#   e2e_tray WHAT            the "test-tray" action of the running instance (menu item id or
#                            icon:BUTTON-STATE)
#   e2e_exit_through_tray PID SECONDS   Exit from the tray; the program must end with code 0
#   e2e_no_errors NAME [TEXT]   fails when the program's output NAME has an ERROR line (lines
#                            holding TEXT aside)
#   e2e_start_standin EXE SECONDS   the stand-in service on a free loopback port (output in
#                            $E2E_DIR/standin.log); its address in E2E_BASE and, for the
#                            program, in QUORVANTIS_DEV_WEB_BASE
#   e2e_stage_drop           the stand-in's price of the iPad Air falls 10 % (through curl): the
#                            price before it in E2E_SEEN, the new one in E2E_NOW
#   e2e_money PRICE          the pages' price text: "$549" for 549.00, "$494.10" for 494.1
#   e2e_start_notifier EXE SECONDS  the test's notification server on the session bus (what it
#                            is sent in $E2E_DIR/notifier.log)
#   e2e_probe NAME PROBE [MARK=VALUE...]   the page script of PROBE (a probe of this folder
#                            with each @MARK@ in it replaced by VALUE) after probe_prelude.js,
#                            written to $E2E_DIR/NAME.js, whose path is in E2E_PROBE (for
#                            QUORVANTIS_TEST_SCRIPT)
#   e2e_fail MESSAGE         reports, shows every program's output and ends the test
# shellcheck shell=bash
# shellcheck disable=SC2034  # the E2E_ variables are read by the scripts that source this

E2E_APP_ID=com.zelmor.quorvantis
E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Seconds a wait for one condition goes on with nothing new in the programs' logs (and three
# times that at most). A healthy start takes one or two on a quiet machine; a 2-CPU machine
# running the sanitizer build beside other WebKit programs may take a minute.
E2E_LIMIT=${E2E_LIMIT:-120}
E2E_OBJECT_PATH=/com/zelmor/quorvantis
E2E_PIDS=()

e2e_init() {
  E2E_EXE=$1
  [ -x "$E2E_EXE" ] || { echo "not an executable: $E2E_EXE" >&2; exit 2; }
  for tool in xwininfo gdbus sqlite3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (bash tools/setup.sh)" >&2; exit 2; }
  done
  if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "run this through tests/shell/with_display.sh" >&2
    exit 2
  fi
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quorvantis-e2e-XXXXXX")
  trap e2e_cleanup EXIT
  export HOME=$E2E_DIR/home
  export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
  export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  E2E_DATA=$XDG_DATA_HOME/$E2E_APP_ID
  # Nothing here may reach the real service: a closed loopback port unless a test says more.
  export QUORVANTIS_DEV_WEB_BASE=${QUORVANTIS_DEV_WEB_BASE:-http://127.0.0.1:9}
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  # The lines the tests look for are info lines without colour codes.
  export QUORVANTIS_LOG=info QUORVANTIS_LOG_STYLE=never
  # Pages from the embedded assets, and no test script unless a test names one.
  unset QUORVANTIS_TEST_SCRIPT QUORVANTIS_DEV_SERVER
  # The scheduled price check stays a day away unless a test brings it forward itself: only
  # the checks a test starts run, however long a busy machine takes to reach them (the first
  # would otherwise come 45 s after the start, in the middle of a slow run).
  export QUORVANTIS_TEST_FIRST_REFRESH_MS=86400000
}

e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    kill -0 "$pid" 2>/dev/null || continue
    kill "$pid" 2>/dev/null
    # WebKit's helper processes end with their parent; give it a moment, then insist.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  # E2E_KEEP_LOGS=DIR keeps each program's log of every run, passed or failed, for tracing a
  # fault that shows once in many runs.
  if [ -n "${E2E_KEEP_LOGS:-}" ] && mkdir -p "$E2E_KEEP_LOGS"; then
    local kept=$E2E_KEEP_LOGS/$(basename "$E2E_DIR")
    mkdir -p "$kept" && cp "$E2E_DIR"/*.log "$kept"/ 2>/dev/null
    echo "$0" >"$kept/test.txt"
  fi
  rm -rf "$E2E_DIR"
}

e2e_fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$E2E_DIR"/*.log; do
    [ -f "$log" ] || continue
    echo "---- $(basename "$log")" >&2
    cat "$log" >&2
  done
  echo "---- windows" >&2
  xwininfo -root -tree >&2 2>/dev/null
  if command -v xdotool >/dev/null; then
    # Which windows are mapped, and which has the keyboard: where typed keys would have gone.
    local shown
    echo "---- windows shown:" >&2
    for shown in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      echo "  $(printf '0x%x' "$shown") $(xdotool getwindowname "$shown" 2>/dev/null)" >&2
    done
    local focus
    focus=$(xdotool getwindowfocus -f 2>&1 | tail -n 1)
    if [ "$focus" = 1 ]; then
      focus="the window under the pointer (PointerRoot)"
    elif [[ $focus =~ ^[0-9]+$ ]]; then
      focus="$(printf '0x%x' "$focus") $(xdotool getwindowname "$focus" 2>/dev/null)"
    fi
    echo "---- keyboard focus: $focus" >&2
  fi
  e2e_dump_processes >&2
  exit 1
}

# Where each program of the test that still runs, and each process under it (WebKit's web and
# network processes), stands: its state and every thread's stack, so that a wait that failed
# because a program stopped says where it stopped.
e2e_dump_processes() {
  command -v gdb >/dev/null || { echo "---- (gdb is not installed: no stacks)"; return; }
  local pid child
  for pid in "${E2E_PIDS[@]}"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      # A program that ended before the wait that failed: how it ended (128 + N: signal N).
      wait "$pid" 2>/dev/null
      echo "---- process $pid has ended, with code $?"
      continue
    fi
    for child in "$pid" $(pgrep -P "$pid" 2>/dev/null); do
      echo "---- process $child: $(tr '\0' ' ' 2>/dev/null <"/proc/$child/cmdline")"
      grep -E '^(State|Threads):' "/proc/$child/status" 2>/dev/null
      # The main thread first: a busy machine may end gdb before it has walked them all.
      timeout 180 gdb -batch -nx -iex 'set debuginfod enabled off' -p "$child" \
        -ex 'set pagination off' -ex 'thread apply 1 bt 40' -ex 'thread apply all bt 16' \
        2>/dev/null | grep -E '^(Thread|#)'
    done
  done
  # A program or WebKit process on this test's display that the test did not start, nor one
  # of its programs: who else shows windows here.
  local other parent listed=" ${E2E_PIDS[*]} "
  for other in $(pgrep -d ' ' "^($(basename "$E2E_EXE" | cut -c1-15)|WebKit.*)\$"); do
    parent=$(ps -o ppid= -p "$other" 2>/dev/null | tr -d ' ')
    [[ $listed == *" $other "* || $listed == *" $parent "* ]] && continue
    tr '\0' '\n' 2>/dev/null <"/proc/$other/environ" | grep -qxF "DISPLAY=$DISPLAY" || continue
    echo "---- another process on the display: $other (parent $parent):" \
      "$(tr '\0' ' ' 2>/dev/null <"/proc/$other/cmdline")"
  done
}

e2e_start() {
  local name=$1
  shift
  "$E2E_EXE" "$@" >"$E2E_DIR/$name.log" 2>&1 &
  E2E_PID=$!
  E2E_PIDS+=("$E2E_PID")
}

# The bytes the programs of the test have written to their logs so far.
e2e_logged() {
  local sizes
  sizes=$(stat -c %s "$E2E_DIR"/*.log 2>/dev/null)
  echo $(($(tr '\n' + <<<"$sizes")0))
}

# A wait gives up when nothing new came in any program's log for SECONDS, or after three
# times SECONDS in all: a slow machine that is still working goes on, a stall stops the test.
e2e_wait_for() {
  local seconds=$1 what=$2
  shift 2
  local start=$SECONDS deadline=$((SECONDS + seconds)) logged now
  logged=$(e2e_logged)
  until "$@"; do
    if ((SECONDS >= deadline)); then
      now=$(e2e_logged)
      if ((now == logged)); then
        e2e_fail "waited $((SECONDS - start)) s for: $what (nothing new in the logs for ${seconds} s)"
      fi
      ((SECONDS - start < 3 * seconds)) || e2e_fail "waited $((SECONDS - start)) s for: $what"
      logged=$now deadline=$((SECONDS + seconds))
    fi
    sleep 0.05
  done
}

e2e_wait_exit() {
  local pid=$1 seconds=$2
  local deadline=$((SECONDS + seconds))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || e2e_fail "process $pid did not end within ${seconds} s"
    sleep 0.05
  done
  wait "$pid"
  E2E_STATUS=$?
}

e2e_probe() {
  local name=$1 probe=$2 text mark left
  shift 2
  text=$(<"$E2E_HERE/$probe") || e2e_fail "cannot read the probe $probe"
  for mark in "$@"; do
    text=${text//"@${mark%%=*}@"/"${mark#*=}"}
  done
  left=$(grep -o '@[A-Z_]\+@' <<<"$text" | head -n1)
  [ -z "$left" ] || e2e_fail "the probe $probe was given no value for $left"
  E2E_PROBE=$E2E_DIR/$name.js
  { cat "$E2E_HERE/probe_prelude.js" && printf '%s\n' "$text"; } >"$E2E_PROBE" ||
    e2e_fail "cannot write the page script $E2E_PROBE"
}

e2e_start_standin() {
  "$1" --port 0 >"$E2E_DIR/standin.log" 2>&1 &
  E2E_PIDS+=("$!")
  e2e_wait_for "$2" "the stand-in service" \
    grep -q "listening on http://127.0.0.1:" "$E2E_DIR/standin.log"
  E2E_BASE=$(sed -n 's/.*listening on \(http:\/\/127\.0\.0\.1:[0-9]*\).*/\1/p' "$E2E_DIR/standin.log")
  export QUORVANTIS_DEV_WEB_BASE=$E2E_BASE
}

e2e_stage_drop() {
  local staged
  staged=$(curl -sf -X POST -H 'Content-Type: application/json' \
    -d '{"query":"ipad air","dropPercent":10}' "$E2E_BASE/__standin/price") ||
    e2e_fail "the stand-in service did not stage the drop"
  E2E_SEEN=$(sed -n 's/.*"oldPrice":\([0-9.]*\).*/\1/p' <<<"$staged")
  E2E_NOW=$(sed -n 's/.*"price":\([0-9.]*\).*/\1/p' <<<"$staged")
  [ -n "$E2E_SEEN" ] && [ -n "$E2E_NOW" ] || e2e_fail "unexpected answer to the drop: $staged"
}

e2e_money() { printf '$%.2f' "$1" | sed 's/\.00$//'; }

e2e_start_notifier() {
  "$1" >"$E2E_DIR/notifier.log" 2>&1 &
  E2E_PIDS+=("$!")
  e2e_wait_for "$2" "the notification server" grep -qx ready "$E2E_DIR/notifier.log"
}

e2e_exit_through_tray() {
  e2e_tray quit
  e2e_wait_exit "$1" "$2"
  [ "$E2E_STATUS" -eq 0 ] || e2e_fail "Exit from the tray ended the program with code $E2E_STATUS"
}

e2e_no_errors() {
  local lines
  lines=$(grep -F "ERROR" "$E2E_DIR/$1.log")
  (($# < 2)) || lines=$(grep -vF -- "$2" <<<"$lines")
  [ -z "$lines" ] || e2e_fail "error lines in the log"
}

e2e_log_has() { grep -qF -- "$2" "$E2E_DIR/$1.log"; }
e2e_log_count() { grep -cF -- "$2" "$E2E_DIR/$1.log"; }

# The top-level windows of the programs: the children of the root window, or under a window
# manager (which puts each into a frame of its own) the clients it lists.
e2e_top_windows() {
  if [ -n "${ZELMOR_TEST_WM:-}" ]; then
    xprop -root -notype _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'
  else
    xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ {print $1}'
  fi
}

e2e_mapped_windows() {
  local id left top
  for id in $(e2e_top_windows); do
    # Where a window manager framed the window, its place is the frame's, as the program
    # itself reads and saves it; its size stays the window's own.
    left=0 top=0
    if [ -n "${ZELMOR_TEST_WM:-}" ]; then
      read -r left _ top _ < <(xprop -id "$id" -notype _NET_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/^_NET_FRAME_EXTENTS = //p' | tr -d ,)
    fi
    xwininfo -id "$id" 2>/dev/null | awk -v id="$id" -v left="${left:-0}" -v top="${top:-0}" '
      /^xwininfo: Window id:/ { name = $0; sub(/^[^"]*/, "", name) }
      /Absolute upper-left X:/ { x = $NF - left }
      /Absolute upper-left Y:/ { y = $NF - top }
      /^ *Width:/ { w = $NF }
      /^ *Height:/ { h = $NF }
      /Map State: IsViewable/ { shown = 1 }
      END { if (shown) printf "%s %sx%s+%s+%s %s\n", id, w, h, x, y, name }'
  done
}

# The X id of the mapped top-level window titled NAME.
e2e_window_id() {
  local id size name
  while read -r id size name; do
    [ "$name" = "\"$1\"" ] && { echo "$id"; return 0; }
  done < <(e2e_mapped_windows)
  return 1
}

e2e_window_geometry() {
  local id size name width rest height
  while read -r id size name; do
    [ "$name" = "\"$1\"" ] || continue
    width=${size%%x*} rest=${size#*x}
    height=${rest%%+*} rest=${rest#*+}
    echo "${rest%%+*} ${rest#*+} $width $height"
    return 0
  done < <(e2e_mapped_windows)
  return 1
}

e2e_tray() {
  gdbus call --session --dest "$E2E_APP_ID" --object-path "$E2E_OBJECT_PATH" \
    --method org.gtk.Actions.Activate test-tray "[<'$1'>]" "{}" >/dev/null ||
    e2e_fail "the test-tray action ($1) could not be activated"
}
