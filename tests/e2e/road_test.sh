#!/usr/bin/env bash
# road_test.sh EXE STANDIN NOTIFIER SHOTS: the user's whole road in one run of the real
# program, under tests/shell/with_display.sh (a private Xvfb and session bus), with the
# stand-in of the maker's service as the product's web host and NOTIFIER (watch_notifier) as
# the desktop's notification server. The page (road_probe.js) finishes the first-run
# onboarding, compares a sample product from the home page and watches it with "Watch for
# drops"; the service then has it cheaper, the program ends through the tray and starts again
# (as at the next login), and the scheduled price check (its first run brought forward)
# raises the drop notification, whose click brings up the watch list with the new price. The staged demonstration drop and the digest raise their own notifications.
# Then the test walks the main window through every page with deep links from second
# launches, shows the quick window with the global shortcut and types a product into it.
# The stand-in's iPad Air has a cover as its cheapest offer: the recorded prices, the cards,
# the digest and the quick window's "best" must all be the tablet's.
#
# Screenshots of the windows, taken from the X server, go to SHOTS (one PNG per page and
# one of the quick window); each must have the window's size and more than a few colours.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

(($# == 4)) || { echo "usage: $0 EXE STANDIN NOTIFIER SHOTS" >&2; exit 2; }
for tool in curl xdotool import identify; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (bash tools/setup.sh)" >&2; exit 2; }
done
e2e_init "$1"
standin=$2
notifier=$3
shots=$4
limit=$E2E_LIMIT
# In the first run the scheduled price check stays a day away (lib.sh); started again, with the
# product watched and its drop staged, the check's first run comes a second after the start
# instead of 45 s: whatever the machine's speed, the check finds the drop.
first_refresh_ms=1000
main_title=Quorvantis
quick_title="Quorvantis — Quick compare"
export LC_ALL=C.UTF-8
# Each display's run has its own screenshots: the two may run at once.
shots=$shots${ZELMOR_TEST_WM:+-$ZELMOR_TEST_WM}
mkdir -p "$shots" || e2e_fail "cannot make the screenshot folder $shots"
rm -f "$shots"/*.png

e2e_start_notifier "$notifier" $limit

e2e_start_standin "$standin" $limit

run=app  # the program's output of this run: app, then again
log_has() { e2e_log_has "$run" "$1"; }
expect() { log_has "$1" || e2e_fail "the log has no line with: $1"; }
# Notifications the server was sent with SUMMARY, and the first one's fields.
notified_count() { grep -c $'^notify [0-9]*\t[^\t]*\t'"$1"$'\t' "$E2E_DIR/notifier.log"; }
notified_at_least() { (($(notified_count "$1") >= $2)); }
notification() { grep $'^notify [0-9]*\t[^\t]*\t'"$1"$'\t' "$E2E_DIR/notifier.log" | sed -n "${2}p"; }
expect_notification() {  # SUMMARY NTH BODY
  e2e_wait_for $limit "notification $2 \"$1\"" notified_at_least "$1" "$2"
  local line
  line=$(notification "$1" "$2")
  [ "$(cut -f4 <<<"$line")" = "$3" ] || e2e_fail "notification \"$1\" has the body \"$(cut -f4 <<<"$line")\", not \"$3\""
  grep -qE $'\tdefault(,|$)' <<<"$line" || e2e_fail "the notification has no default action: $line"
  notice_id=$(awk '{print $2}' <<<"$line")
}

shot() {  # NAME WINDOW-TITLE: a PNG of the window as the X server has it on screen
  local id file=$shots/$1.png width height size colours
  id=$(e2e_window_id "$2") || e2e_fail "no window \"$2\" on screen for the screenshot $1"
  read -r _ _ width height < <(e2e_window_geometry "$2")
  import -window "$id" "png:$file" 2>>"$E2E_DIR/shots.log" || e2e_fail "the screenshot $1 failed"
  size=$(identify -format '%wx%h' "$file") colours=$(identify -format '%k' "$file")
  [ "$size" = "${width}x${height}" ] || e2e_fail "the screenshot $1 is $size, the window ${width}x${height}"
  # A window that shows only its background has a handful of colours; a drawn page thousands.
  ((colours > 64)) || e2e_fail "the screenshot $1 has only $colours colours: nothing drawn?"
  echo "screenshot $file ($size, $colours colours)"
}
# A second launch with a deep link; the running program takes it and ends the launch.
link() {
  timeout $limit "$E2E_EXE" "zelmor-quorvantis://$1" >>"$E2E_DIR/links.log" 2>&1 ||
    e2e_fail "the second launch with zelmor-quorvantis://$1 failed"
}

e2e_probe road road_probe.js
QUORVANTIS_TEST_SCRIPT=$E2E_PROBE e2e_start app
app=$E2E_PID
started=$SECONDS

# The first run: the onboarding over the home page.
e2e_wait_for $limit "the onboarding" log_has "[js] e2e: drawn onboarding"
shot onboarding "$main_title"
link ""
e2e_wait_for $limit "the onboarding to finish" log_has "[js] e2e: onboarded="
expect "[js] e2e: onboarded=1 notifications=1"

# Compare and watch: the home page's sample, the cheapest store offer, one price point.
e2e_wait_for $limit "the product to be watched" log_has "[js] e2e: watching "
expect "[js] e2e: compared #/compare?q=iPad%20Air ipad air best=Amazon best \$549 rows=6"
expect "[js] e2e: watching note=Watching — you'll be told when it drops query=ipad air price=549 store=Amazon history=1 title="
echo "watched $((SECONDS - started)) s after the start"
title=$(sed -n 's/.*\[js\] e2e: watching .* title=\(.*\)$/\1/p' "$E2E_DIR/app.log")

# The drop: the service's price falls 10 % below what the user watched it at.
e2e_stage_drop
seen=$E2E_SEEN now=$E2E_NOW
awk -v a="$seen" 'BEGIN { exit !(a == 549) }' ||
  e2e_fail "the drop was staged from the price $seen, not from 549"

e2e_no_errors app
e2e_exit_through_tray "$app" $limit
log_has "job price-refresh" && e2e_fail "a price check ran in the first run, a day before it was due"

# Started again, as at the next login: the scheduled check finds the drop. The notification is
# clicked once the page is up, so that the click's route reaches it as a navigation.
run=again
# The global shortcut's way through the program (the press, the toggle's choice, a loss of
# focus) is in the log, for a failed run to show.
QUORVANTIS_LOG=info,zelmor_core=debug QUORVANTIS_TEST_SCRIPT=$E2E_PROBE \
  QUORVANTIS_TEST_FIRST_REFRESH_MS=$first_refresh_ms e2e_start again
app=$E2E_PID
e2e_wait_for $limit "the page of the second start" log_has "[js] e2e: started again"

# The scheduled check: one drop, one notification, its click brings the watch list.
item="Apple iPad Air 11-inch (M3)"
expect_notification "Price drop: $item" 1 "$(printf '$%.2f → $%.2f at Amazon' "$seen" "$now")"
e2e_wait_for $limit "the check's summary" log_has "price-refresh: 1 items, 1 drops"
expect "INFO  zelmor_core::jobs] job price-refresh (interval)"
# Each toast's thread logs once the notification server has taken it.
drop_toasts_are() { [ "$(e2e_log_count "$run" "INFO  zelmor_core::toast] toast: Price drop: $item")" -eq "$1" ]; }
e2e_wait_for $limit "the drop's toast line" drop_toasts_are 1
gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
  --method com.zelmor.test.Notifier.Click "$notice_id" default >/dev/null ||
  e2e_fail "the notification could not be clicked"
e2e_wait_for $limit "the watch list after the click" log_has "[js] e2e: drawn watchlist"
drop=$(awk -v a="$seen" -v b="$now" 'BEGIN { printf "%.2f", a - b }')
expect "[js] e2e: notification click opened #/watchlist cards=1 price=$(e2e_money "$now") pill=▼ $(e2e_money "$drop") pending=null"
shot watchlist "$main_title"
link watchlist
e2e_wait_for $limit "the repeated comparison" log_has "[js] e2e: compared again "
expect "[js] e2e: compared again from the cache: last=$now history=2"

# The demonstration drop: the price staged 16 % higher (in whole cents), then today's.
old=$(awk -v p="$now" 'BEGIN { printf "%.2f", int(p * 1.16 * 100 + 0.5) / 100 }')
e2e_wait_for $limit "the demonstration drop" log_has "[js] e2e: simulate_drop "
expect "[js] e2e: simulate_drop answer=Staged drop \$$old → \$$(printf '%.2f' "$now") last=$now prev=$(awk -v o="$old" 'BEGIN { print o + 1 }') history=8"
expect_notification "Price drop: $item" 2 "$(printf '$%s → $%.2f at Amazon' "$old" "$now")"

# The digest names the watched row by the title it was watched with, shortened to 48.
e2e_wait_for $limit "the digest" log_has "[js] e2e: road done"
expect '[js] e2e: run_job Ran “watch-digest”'
((${#title} > 48)) && title="${title:0:47}…"
digest_drop=$(awk -v o="$old" -v n="$now" 'BEGIN { printf "%.2f", o + 1 - n }')
expect_notification "Your watched prices" 1 "1 watched · biggest drop: $title −\$$digest_drop"
e2e_wait_for $limit "the digest's toast line" log_has "INFO  zelmor_core::toast] toast: Your watched prices"
e2e_wait_for $limit "the demonstration drop's toast line" drop_toasts_are 2

# Every page of the main window, reached by a deep link.
for page in "home:" "compare:compare?q=ipad%20air" "search:search?q=ipad%20air" \
  "extension:extension" "settings:settings" "webapp:webapp"; do
  name=${page%%:*} target=${page#*:}
  route=/${target}
  link "$target"
  e2e_wait_for $limit "the $name page" log_has "[js] e2e: drawn $route"
  shot "$name" "$main_title"
done

# The quick window: the global shortcut, a product typed, its three cheapest offers.
e2e_wait_for $limit "the quick page" log_has "[js] e2e: quick ready"
e2e_wait_for $limit "the shortcut" log_has "hotkey registered: CmdOrCtrl+Shift+P"
xdotool key --clearmodifiers ctrl+shift+p
e2e_wait_for $limit "the quick window" e2e_window_geometry "$quick_title"
e2e_wait_for $limit "the keyboard in the quick window's search box" \
  log_has "[js] e2e: quick input focused"
xdotool type --delay 40 "ipad air"
xdotool key Return
e2e_wait_for $limit "the quick comparison" log_has "[js] e2e: drawn quick rows=3"
# The product's three cheapest offers: the $79 Smart Folio Cover, cheaper, is no iPad.
expect "[js] e2e: drawn quick rows=3 first=Amazon best Apple iPad Air 11-inch (M3): Liquid Retina Display, 128GB, Wi-Fi \$549"
shot quick "$quick_title"

e2e_no_errors again
e2e_exit_through_tray "$app" $limit
echo "PASS: the whole road, screenshots in $shots"
