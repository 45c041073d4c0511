#!/usr/bin/env bash
# quick_test.sh EXE STANDIN SCENARIO: the quick-compare window of the real program, under
# tests/shell/with_display.sh (a private Xvfb and session bus). Keys are real key events of
# the X server (xdotool through XTEST): the shortcut goes through the program's key grab and the
# typing to the focused window, as a user's would.
#
#   shortcut  the global shortcut shows the quick window with its search box focused; a
#             second press, while it is shown and focused, hides it
#   compare   the rail's Quick button shows it; a product typed and Enter shows the three
#             cheapest offers (the product's own, not an accessory's); "Full compare" brings up
#             the main window's comparison
# Each scenario also runs under a window manager (openbox, through with_display.sh --wm):
# there the shortcut's key grab takes the focus from the window for as long as the key is down.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

(($# == 3)) || { echo "usage: $0 EXE STANDIN SCENARIO" >&2; exit 2; }
command -v xdotool >/dev/null || { echo "xdotool is not installed (bash tools/setup.sh)" >&2; exit 2; }
e2e_init "$1"
standin=$2
scenario=$3
limit=$E2E_LIMIT
quick_title="Quorvantis — Quick compare"

e2e_start_standin "$standin" $limit

e2e_probe first quick_probe.js SCENARIO="$scenario"
# The shortcut's way through the program (the press, the toggle's choice, a loss of focus) is
# in the log, for a failed run to show.
QUORVANTIS_LOG=info,zelmor_core=debug QUORVANTIS_TEST_SCRIPT=$E2E_PROBE e2e_start first
first=$E2E_PID
log_has() { e2e_log_has first "$1"; }
# Shown, whether a window manager has framed it or not.
quick_shown() { xdotool search --onlyvisible --name "^$quick_title\$" >/dev/null 2>&1; }
quick_hidden() { ! quick_shown; }
main_shown() { xdotool search --onlyvisible --name '^Quorvantis$' >/dev/null 2>&1; }

e2e_wait_for $limit "the main page" log_has "[js] e2e: main ready"
e2e_wait_for $limit "the quick page" log_has "[js] e2e: quick ready"

case $scenario in
  shortcut)
    e2e_wait_for $limit "the shortcut" log_has "hotkey registered: CmdOrCtrl+Shift+P"
    quick_hidden || e2e_fail "the quick window is shown before the shortcut"
    xdotool key --clearmodifiers ctrl+shift+p
    e2e_wait_for $limit "the quick window on the first press" quick_shown
    e2e_wait_for $limit "quick-focus with the search box focused" \
      log_has "[js] e2e: quick-focus 1 input focused=true"
    xdotool key --clearmodifiers ctrl+shift+p
    e2e_wait_for $limit "the quick window to hide on the second press" quick_hidden
    ;;

  compare)
    e2e_wait_for $limit "the Quick button" log_has "[js] e2e: main clicked Quick"
    e2e_wait_for $limit "the quick window" quick_shown
    e2e_wait_for $limit "the keyboard in the quick window's search box" \
      log_has "[js] e2e: quick input focused"
    xdotool type --delay 40 "ipad air"
    xdotool key Return
    e2e_wait_for $limit "the typed product and Enter in the quick window" \
      log_has '[js] e2e: quick Enter after 9 keys with "ipad air"'
    e2e_wait_for $limit "the quick comparison" log_has '[js] e2e: quick compared "ipad air" rows=3'
    # The product's own offers: the cover, the cheapest offer of the sample, is no iPad.
    log_has '[js] e2e: quick compared "ipad air" rows=3 first=Amazon best Apple iPad Air 11-inch (M3): Liquid Retina Display, 128GB, Wi-Fi $549' ||
      e2e_fail "the quick window's first row is not the product's cheapest offer"
    e2e_wait_for $limit "the quick window's foot" log_has "[js] e2e: quick foot "
    log_has "[js] e2e: quick foot 5 stores · sample prices" || e2e_fail "the quick window's foot"
    e2e_wait_for $limit "the main page's comparison" log_has "[js] e2e: main compare"
    log_has "[js] e2e: main compare best=Amazon best last=Apple accessory pending=null" ||
      e2e_fail "the main page's comparison after the hand-over"
    e2e_wait_for $limit "the main window" main_shown
    e2e_wait_for $limit "the quick window to hide after the hand-over" quick_hidden
    ;;

  *) e2e_fail "no such scenario: $scenario" ;;
esac

e2e_no_errors first
e2e_exit_through_tray "$first" $limit
echo "PASS: quick window, $scenario"
