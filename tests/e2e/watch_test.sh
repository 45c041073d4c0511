#!/usr/bin/env bash
# watch_test.sh EXE STANDIN NOTIFIER [SCENARIO]: the price check, end to end, in the real
# program under tests/shell/with_display.sh. The stand-in of the maker's service plays the
# product's web host and NOTIFIER (watch_notifier) the desktop's notification server.
#
#   drop-notification  (the default) the page (watch_probe.js) finishes the onboarding and
#                      watches a product at the price the user saw; the service then has it
#                      cheaper; "Check now" on the watch list runs the price check, which raises
#                      the drop notification; its click must bring up the watch list
#   unreachable        the service stops: "Check now" says the check could not be done, no
#                      product reads "checked just now", no notification; the service back with
#                      the price dropped: the next check records it and notifies
#   late-remove        the service answers the check late and the user removes a product
#                      meanwhile: it stays removed, in the database and on the page
# The last two run watch_check_probe.js in the page.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

(($# == 3 || $# == 4)) || { echo "usage: $0 EXE STANDIN NOTIFIER [SCENARIO]" >&2; exit 2; }
e2e_init "$1"
standin=$2
notifier=$3
scenario=${4:-drop-notification}
limit=$E2E_LIMIT
command -v curl >/dev/null || e2e_fail "curl is not installed (bash tools/setup.sh)"

e2e_start_notifier "$notifier" $limit

e2e_start_standin "$standin" $limit
base=$E2E_BASE
standin_pid=${E2E_PIDS[-1]}
log_has() { e2e_log_has app "$1"; }
expect() { log_has "$1" || e2e_fail "the log has no line with: $1"; }
drops_notified() { grep -c $'^notify [0-9]*\t.*\tPrice drop: ' "$E2E_DIR/notifier.log"; }
stage_drop() { e2e_stage_drop; seen=$E2E_SEEN now=$E2E_NOW; }
# The probe for the two scenarios of watch_check_probe.js, at the catalogue's price.
check_probe() {
  e2e_probe app watch_check_probe.js STEP="$1" SEEN_PRICE=549
  QUORVANTIS_TEST_SCRIPT=$E2E_PROBE e2e_start app
  app=$E2E_PID
}
sql() { sqlite3 -batch "$E2E_DATA/zelmor.sqlite" "$@"; }

case $scenario in
  drop-notification) ;;
  unreachable)
    check_probe unreachable
    name="Apple iPad Air 11-inch (M3)"
    e2e_wait_for $limit "the first check" log_has "[js] e2e: first check "
    expect "[js] e2e: first check note=Ran “price-refresh” card=\$549 at Amazon checked just now"
    e2e_wait_for $limit "the product watched afresh" log_has "[js] e2e: watched afresh"
    port=${base##*:}
    kill "$standin_pid" && wait "$standin_pid" 2>/dev/null
    # The page's last line of the check while the service is down: what it left in the database.
    e2e_wait_for $limit "the watch list after the check while the service is down" log_has "[js] e2e: down lastChecked="
    expect "[js] e2e: check while down note=Couldn't check prices: the price service can't be reached. Nothing was changed; try again later. card=\$549 at Amazon not checked yet under target changes=0"
    expect "[js] e2e: down lastChecked=null history=1"
    [ "$(e2e_log_count app "WARN  quorvantis_lib::jobs] price-refresh: the service could not be reached; its stored answer was not used, nothing was checked")" -eq 1 ] ||
      e2e_fail "not one warning of the check that could not be done"
    [ "$(drops_notified)" -eq 0 ] || e2e_fail "a notification while the service was down: $(cat "$E2E_DIR/notifier.log")"

    # The service back on its port, the price dropped.
    "$standin" --port "$port" >"$E2E_DIR/standin-back.log" 2>&1 &
    E2E_PIDS+=("$!")
    e2e_wait_for $limit "the stand-in service back" grep -q "listening on $base" "$E2E_DIR/standin-back.log"
    stage_drop
    e2e_wait_for $limit "the check when the service is back" log_has "[js] e2e: check when back "
    drop=$(awk -v a="$seen" -v b="$now" 'BEGIN { printf "%.2f", a - b }')
    expect "[js] e2e: check when back note=Ran “price-refresh” card=$(e2e_money "$now") at Amazon ▼ $(e2e_money "$drop") under target"
    notified() { (($(drops_notified) >= 1)); }
    e2e_wait_for $limit "the price-drop notification" notified
    line=$(grep -m1 $'\tPrice drop: ' "$E2E_DIR/notifier.log")
    [ "$(cut -f3,4 <<<"$line")" = "Price drop: $name"$'\t'"$(printf '$%.2f → $%.2f at Amazon · under your target' "$seen" "$now")" ] ||
      e2e_fail "notification: $line"
    e2e_wait_for $limit "the page's checks" log_has "[js] e2e: main done"
    e2e_no_errors app
    e2e_exit_through_tray "$app" $limit
    echo "PASS: a check that could not be done says so and changes nothing; the next one works"
    exit 0
    ;;
  late-remove)
    check_probe late-remove
    e2e_wait_for $limit "the late answer" log_has "[js] e2e: after the late answer "
    expect "[js] e2e: the check is out"
    expect "[js] e2e: after the late answer note=Ran “price-refresh” cards=PlayStation 5 Slim Console listed=ps5 slim"
    [ "$(sql "SELECT count(*) FROM tracked WHERE query = 'ipad air'")" = 0 ] ||
      e2e_fail "the removed product is back in the database: $(sql "SELECT * FROM tracked")"
    [ "$(sql "SELECT count(*) FROM price_history WHERE tracked_id NOT IN (SELECT id FROM tracked)")" = 0 ] ||
      e2e_fail "prices of the removed product are left in the database"
    notified() { (($(drops_notified) >= 1)); }
    e2e_wait_for $limit "the price-drop notification" notified
    [ "$(drops_notified)" -eq 1 ] && grep -q $'\tPrice drop: PlayStation 5 Slim Console\t' "$E2E_DIR/notifier.log" ||
      e2e_fail "notifications: $(cat "$E2E_DIR/notifier.log")"
    e2e_wait_for $limit "the page's checks" log_has "[js] e2e: main done"
    e2e_no_errors app
    e2e_exit_through_tray "$app" $limit
    echo "PASS: a product removed while the check was out stays removed"
    exit 0
    ;;
  *) echo "unknown scenario: $scenario" >&2; exit 2 ;;
esac

# The drop: the service's price falls 10 % below what the user saw when they chose to watch.
stage_drop
e2e_probe app watch_probe.js SEEN_PRICE="$seen"

QUORVANTIS_TEST_SCRIPT=$E2E_PROBE e2e_start app
app=$E2E_PID

e2e_wait_for $limit "the watched product" log_has "[js] e2e: watch card"
expect "[js] e2e: onboarded=1 notifications=1"
expect "[js] e2e: watch card Apple iPad Air 11-inch (M3) $(e2e_money "$seen")"

e2e_wait_for $limit "the check" log_has "[js] e2e: check now"
drop=$(awk -v a="$seen" -v b="$now" 'BEGIN { printf "%.2f", a - b }')
expect "[js] e2e: check now note=Ran “price-refresh” price=$(e2e_money "$now") pill=▼ $(e2e_money "$drop") button=↻ Check now"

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
