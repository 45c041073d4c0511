#!/usr/bin/env bash
# watch_test.sh EXE STANDIN NOTIFIER: a price drop, end to end, in the real program under
# tests/shell/with_display.sh. The stand-in of the maker's service plays the product's web
# host and NOTIFIER (watch_notifier) the desktop's notification server. The page (through
# watch_probe.js) finishes the onboarding and watches a product at the price the user saw;
# the service then has it cheaper; "Check now" on the watch list runs the price check, which
# raises the drop notification; its click must bring up the watch list.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

(($# == 3)) || { echo "usage: $0 EXE STANDIN NOTIFIER" >&2; exit 2; }
e2e_init "$1"
standin=$2
notifier=$3
limit=45
command -v curl >/dev/null || e2e_fail "curl is not installed (bash tools/setup.sh)"

e2e_start_notifier "$notifier" $limit

e2e_start_standin "$standin" $limit
base=$E2E_BASE

# The drop: the service's price falls 10 % below what the user saw when they chose to watch.
staged=$(curl -sf -X POST -H 'Content-Type: application/json' \
  -d '{"query":"ipad air","dropPercent":10}' "$base/__standin/price") ||
  e2e_fail "the stand-in service did not stage the drop"
seen=$(sed -n 's/.*"oldPrice":\([0-9.]*\).*/\1/p' <<<"$staged")
now=$(sed -n 's/.*"price":\([0-9.]*\).*/\1/p' <<<"$staged")
[ -n "$seen" ] && [ -n "$now" ] || e2e_fail "unexpected answer to the drop: $staged"
sed "s/@SEEN_PRICE@/$seen/" "$here/watch_probe.js" >"$E2E_DIR/watch_probe.js"

QUORVANTIS_TEST_SCRIPT=$E2E_DIR/watch_probe.js e2e_start app
app=$E2E_PID
log_has() { e2e_log_has app "$1"; }
expect() { log_has "$1" || e2e_fail "the log has no line with: $1"; }
money() { printf '$%.2f' "$1" | sed 's/\.00$//'; }

e2e_wait_for $limit "the watched product" log_has "[js] e2e: watch card"
expect "[js] e2e: onboarded=1 notifications=1"
expect "[js] e2e: watch card Apple iPad Air 11-inch (M3) $(money "$seen")"

e2e_wait_for $limit "the check" log_has "[js] e2e: check now"
drop=$(awk -v a="$seen" -v b="$now" 'BEGIN { printf "%.2f", a - b }')
expect "[js] e2e: check now note=Ran “price-refresh” price=$(money "$now") pill=▼ $(money "$drop") button=↻ Check now"

notified() { grep -q $'^notify [0-9]*\t.*\tPrice drop: ' "$E2E_DIR/notifier.log"; }
e2e_wait_for $limit "the price-drop notification" notified
line=$(grep -m1 $'\tPrice drop: ' "$E2E_DIR/notifier.log")
id=$(awk '{print $2}' <<<"$line")
grep -qF $'\tPrice drop: Apple iPad Air 11-inch (M3)\t' <<<"$line" || e2e_fail "notification: $line"
grep -qE $'\tdefault(,|$)' <<<"$line" || e2e_fail "the notification has no default action: $line"
[ "$(grep -c $'\tPrice drop: ' "$E2E_DIR/notifier.log")" -eq 1 ] || e2e_fail "more than one drop notification"

# The user clicks the notification once the page is back home.
e2e_wait_for $limit "the page at home" log_has "[js] e2e: waiting for the notification click"
gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method com.zelmor.test.Notifier.Click "$id" default >/dev/null ||
  e2e_fail "the notification could not be clicked"
e2e_wait_for $limit "the watch list after the click" log_has "[js] e2e: main done"
expect "[js] e2e: notification click opened #/watchlist cards=1 pending=null"
e2e_no_errors app
e2e_exit_through_tray "$app" $limit
echo "PASS: price drop notification opens the watch list"
