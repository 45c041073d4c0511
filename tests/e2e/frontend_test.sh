#!/usr/bin/env bash
# frontend_test.sh EXE STANDIN: the real program's pages from the embedded front end, under
# tests/shell/with_display.sh (a private Xvfb and session bus). The stand-in of the maker's
# service plays the product's web host, so the page has one host it may reach.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

(($# == 2)) || { echo "usage: $0 EXE STANDIN" >&2; exit 2; }
e2e_init "$1"
standin=$2
limit=$E2E_LIMIT

e2e_start_standin "$standin" $limit
base=$E2E_BASE
unset QUORVANTIS_DEV_SERVER

e2e_probe first frontend_probe.js
QUORVANTIS_TEST_SCRIPT=$E2E_PROBE e2e_start first
first=$E2E_PID
log_has() { e2e_log_has first "$1"; }
e2e_wait_for $limit "the main page's checks" log_has "[js] e2e: main done"
e2e_wait_for $limit "the quick page" log_has "[js] e2e: quick page /quick.html body=quick"

expect() {
  log_has "$1" || e2e_fail "the log has no line with: $1"
}
expect "[js] frontend booted /index.html"
expect "[js] frontend booted /quick.html"
expect "[js] e2e: shell drawn buttons=7 rail=rgb(11, 61, 46) logo=512x512 on=Home"
expect "[js] e2e: missing asset status 404"
expect "[js] e2e: product host fetch status 200"
expect "[js] e2e: other host fetch failed; violations connect-src ${base/127.0.0.1/localhost}/api/ext-info"
expect "[js] e2e: inline script ran=false violations script-src-elem inline"
expect "[js] e2e: inline style outline=rgb(1, 2, 3)"
expect "[js] e2e: open_url file refused: Not allowed to open url file:///etc/hostname"
e2e_no_errors first "[js] e2e:"
e2e_wait_for $limit "the main window" e2e_window_geometry Quorvantis
e2e_exit_through_tray "$first" $limit
echo "PASS: pages"
