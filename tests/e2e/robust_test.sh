#!/usr/bin/env bash
# robust_test.sh EXE STANDIN SCENARIO: the real program when things go wrong, under
# tests/shell/with_display.sh (a private Xvfb and session bus), with the stand-in of the maker's
# service as its web host. The page's side runs in robust_probe.js.
#
#   kill-refresh  a watch list of 1,000 products with 60 prices each; the program is killed
#                 (SIGKILL) while the price check's request is out, then while the check is
#                 writing its prices; each time the database must open whole and keep every
#                 write that was committed before the kill, and the program must start, list
#                 the watch list and finish a check on it
#   network       the service answers 500s, invalid JSON, cut-off bodies, then nothing within
#                 the client's time-out, then well again: every command keeps answering, the
#                 offline banner comes only when no answer came and goes with the next good one
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

(($# == 3)) || { echo "usage: $0 EXE STANDIN SCENARIO" >&2; exit 2; }
e2e_init "$1"
standin=$2
scenario=$3
limit=$E2E_LIMIT
command -v curl >/dev/null || e2e_fail "curl is not installed (bash tools/setup.sh)"

e2e_start_standin "$standin" $limit
base=$E2E_BASE

knob() {
  curl -sf -X POST -H 'Content-Type: application/json' -d "$2" "$base/__standin/$1" >/dev/null ||
    e2e_fail "the stand-in service refused $1 $2"
}
# Starts the program with the probe on a step: start NAME STEP [ARG...]; its process id is in
# E2E_PID. The price of the day, where the step needs one, is in $price.
start() {
  local name=$1 step=$2
  shift 2
  e2e_probe "$name" robust_probe.js STEP="$step" PRICE="${price:-0}"
  QUORVANTIS_TEST_SCRIPT=$E2E_PROBE e2e_start "$name" "$@"
}
log_has() { e2e_log_has "$@"; }
# The page's finding that starts with TEXT: "[js] e2e: TEXT…", without the line's head.
finding() { grep -F -- "[js] e2e: $2" "$E2E_DIR/$1.log" | tail -n1 | sed 's/.*\[js\] e2e: //'; }
expect_finding() {
  local got
  got=$(finding "$1" "$2")
  [ "$got" = "$2" ] || e2e_fail "expected the finding \"$2\", the page said \"$got\""
}
script_failed() {
  if log_has "$1" "[js] test script failed"; then
    e2e_fail "the page's checks failed: $(grep -F "[js] test script failed" "$E2E_DIR/$1.log")"
  fi
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# After a SIGKILL of PID: it ended so, and its helper processes CHILDREN (WebKit's), left
# without their parent, end on their own.
killed_cleanly() {
  local pid=$1 children=$2
  e2e_wait_exit "$pid" $limit
  [ "$E2E_STATUS" -eq 137 ] || e2e_fail "the killed program ended with code $E2E_STATUS"
  [ -n "$children" ] || e2e_fail "the program had no helper processes to watch"
  helpers_gone() {
    local child
    for child in $children; do
      ! kill -0 "$child" 2>/dev/null || return 1
    done
  }
  e2e_wait_for $limit "the killed program's helper processes ($children) to end" helpers_gone
}

case $scenario in
  kill-refresh)
    db=$E2E_DATA/zelmor.sqlite
    sql() { sqlite3 -batch "$db" "$@"; }
    items=1000
    points=60

    # The program makes its schema; a long-time user's watch list is then written into it: the
    # queries all name one product of the service, whose price today is above every stored one,
    # so that a check records a price for each and raises no notification.
    start schema ready --minimized
    e2e_wait_for $limit "the first start" log_has schema "[js] e2e: main done"
    e2e_exit_through_tray "$E2E_PID" $limit
    sql <<SQL || e2e_fail "the watch list could not be written"
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $items - 1)
INSERT INTO tracked(query, created_at) SELECT 'ps5 slim ' || i, 1700000000000 + i FROM n;
WITH RECURSIVE p(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM p WHERE k < $points)
INSERT INTO price_history(tracked_id, ts, min_price, store, link, source)
  SELECT t.id, 1700000000000 + k * 86400000, 100 + (t.id + k) % 17, 'Amazon',
         'https://www.amazon.com/dp/B0CL5KNB9M', 'seed'
  FROM tracked t, p;
COMMIT;
SQL
    seeded=$((items * points))

    # What the database holds, read from a copy of its files as the kill left them (the
    # program's own start recovers the original): "TRACKED POINTS CHECKED PRICED" after SINCE
    # (Unix ms), and the integrity check's verdict.
    copy_counts() {
      local since=$1 copy=$E2E_DIR/copy-$2
      mkdir -p "$copy"
      cp "$db" "$copy/" && cp "$db"-wal "$db"-shm "$copy/" 2>/dev/null
      local verdict
      verdict=$(sqlite3 -batch "$copy/zelmor.sqlite" "PRAGMA integrity_check" 2>&1)
      [ "$verdict" = ok ] || e2e_fail "the database after the kill: integrity check says $verdict"
      sqlite3 -batch -separator ' ' "$copy/zelmor.sqlite" "SELECT
        (SELECT count(*) FROM tracked), (SELECT count(*) FROM price_history),
        (SELECT count(*) FROM tracked WHERE last_checked >= $since),
        (SELECT count(*) FROM price_history WHERE source = 'refresh' AND ts >= $since)"
    }

    # 1. Killed while the request is out: nothing has been written yet, nothing may be lost.
    knob respond '{"path": "/api/price-refresh", "delayMs": 20000}'
    since=$(now_ms)
    start request refresh --minimized
    killed=$E2E_PID
    e2e_wait_for $limit "the price check to start" log_has request "[js] e2e: refresh started"
    asked() { curl -sf "$base/__standin/requests" | grep -qF '"target":"/api/price-refresh?'; }
    e2e_wait_for $limit "the price check's request" asked
    children=$(pgrep -P "$killed" | tr '\n' ' ')
    kill -9 "$killed"
    killed_cleanly "$killed" "$children"
    read -r tracked total checked priced < <(copy_counts "$since" request)
    [ "$tracked $total $checked $priced" = "$items $seeded 0 0" ] ||
      e2e_fail "killed during the request: $tracked products, $total points, $checked checked, $priced priced"
    echo "killed during the request: $tracked products and $total points, as before"
    knob respond '{"path": "/api/price-refresh", "clear": true}'

    # 2. Killed while the check writes its prices: another connection watches the rows come in
    # and the kill comes once about a third of them are there. A run that ends before the
    # watcher sees that is done again at another price.
    coproc WATCH { sqlite3 -batch -readonly -separator ' ' "$db" 2>&1; }
    watch_counts() {
      echo "SELECT (SELECT count(*) FROM tracked WHERE last_checked >= $1),
        (SELECT count(*) FROM price_history WHERE id > $2 AND source = 'refresh');" >&"${WATCH[1]}"
      read -r -t 60 seen_checked seen_priced <&"${WATCH[0]}" || e2e_fail "the watching connection gave no answer within 60 s"
    }
    killed_at=""
    for attempt in 1 2 3 4 5; do
      price=$((480 + attempt)).99
      knob price "{\"query\": \"ps5 slim\", \"price\": $price}"
      last_id=$(sql "SELECT max(id) FROM price_history")
      since=$(now_ms)
      start "recording-$attempt" refresh --minimized
      killed=$E2E_PID
      e2e_wait_for $limit "the price check to start" log_has "recording-$attempt" "[js] e2e: refresh started"
      children=$(pgrep -P "$killed" | tr '\n' ' ')
      deadline=$((SECONDS + limit))
      while ((SECONDS < deadline)); do
        watch_counts "$since" "$last_id"
        if ((seen_checked >= items / 3 && seen_checked < items)); then
          kill -9 "$killed"
          killed_at="$seen_checked $seen_priced"
          break
        fi
        ((seen_checked < items)) || break
        ! log_has "recording-$attempt" "test script failed" ||
          e2e_fail "the price check failed:" \
            "$(grep -m1 -F "test script failed" "$E2E_DIR/recording-$attempt.log")"
      done
      [ -z "$killed_at" ] || break
      echo "attempt $attempt: the check ended before the kill; again"
      e2e_wait_for $limit "the check's end" log_has "recording-$attempt" "[js] e2e: main done"
      e2e_exit_through_tray "$killed" $limit
    done
    kill "$WATCH_PID" 2>/dev/null
    [ -n "$killed_at" ] || e2e_fail "no attempt was killed while the prices were written"
    killed_cleanly "$killed" "$children"
    read -r seen_checked seen_priced <<<"$killed_at"
    read -r tracked total checked priced < <(copy_counts "$since" recording)
    echo "killed while writing (attempt $attempt): the watcher saw $seen_checked checked and" \
      "$seen_priced priced; the database holds $checked checked, $priced priced," \
      "$total points of $tracked products"
    [ "$tracked" -eq "$items" ] || e2e_fail "$tracked products after the kill"
    ((checked >= seen_checked && priced >= seen_priced)) ||
      e2e_fail "committed writes were lost: $checked checked, $priced priced after the kill"
    ((checked < items)) || e2e_fail "the check had ended before the kill"
    # The check goes through the list in its order, newest first, and writes each product's
    # check before its price: what survived is one unbroken run from the top.
    ((priced == checked || priced == checked - 1)) ||
      e2e_fail "$checked products checked but $priced prices recorded"
    gaps=$(sqlite3 -batch "$E2E_DIR/copy-recording/zelmor.sqlite" "SELECT
      (SELECT count(*) FROM tracked WHERE last_checked >= $since AND created_at <
         (SELECT max(created_at) FROM tracked WHERE last_checked IS NULL OR last_checked < $since))
      + (SELECT count(*) FROM price_history h JOIN tracked t ON t.id = h.tracked_id
         WHERE h.source = 'refresh' AND h.ts >= $since AND (t.last_checked IS NULL OR t.last_checked < $since))")
    [ "$gaps" -eq 0 ] || e2e_fail "$gaps writes survived out of order"
    ((total == seeded + (attempt - 1) * items + priced)) || e2e_fail "$total points after the kill"

    # 3. The next start: the watch list is all there and a check runs to its end on it.
    start after after-kill --minimized
    after=$E2E_PID
    e2e_wait_for $((2 * limit)) "the check after the restart" log_has after "[js] e2e: main done"
    script_failed after
    # Earlier attempts that ran to their end checked every product.
    expect_finding after "listed $items items, $((attempt > 1 ? items : checked)) checked, $priced at $price"
    expect_finding after "check Ran “price-refresh”"
    expect_finding after "listed after the check $items items, $items checked, $items at $price"
    e2e_exit_through_tray "$after" $limit
    verdict=$(sql "PRAGMA integrity_check")
    [ "$verdict" = ok ] || e2e_fail "the database after the last run: integrity check says $verdict"
    read -r total today < <(sql -separator ' ' "SELECT count(*),
      (SELECT count(*) FROM price_history WHERE source = 'refresh' AND min_price = $price)
      FROM price_history")
    # A price already recorded before the kill is not recorded twice.
    [ "$today $total" = "$items $((seeded + (attempt - 1) * items + items))" ] ||
      e2e_fail "after the last check: $today prices of $price, $total points"
    echo "after the restart: $items products listed, the check recorded the other" \
      "$((items - priced)) prices; $total points, integrity ok"
    ;;

  network)
    start app network
    app=$E2E_PID
    e2e_wait_for $((3 * limit)) "the page's checks" log_has app "[js] e2e: main done"
    script_failed app
    e2e_exit_through_tray "$app" $limit
    grep -F "[js] e2e:" "$E2E_DIR/app.log" | sed 's/.*\[js\] e2e: //'
    # Each price check that failed (three kinds of bad answer twice, and one with no answer)
    # said why it recorded nothing; nothing went wrong inside.
    warned() { e2e_log_count app "WARN  quorvantis_lib::jobs] price-refresh: $1"; }
    [ "$(warned "")" -eq 7 ] || e2e_fail "$(warned "") price-check warnings, not 7"
    [ "$(warned "network error: ")" -eq 1 ] || e2e_fail "no price-check warning of the time-out"
    [ "$(warned "HTTP 500 for $base/api/price-refresh?cacheOnly=1&items=ipad%20air: ")" -eq 2 ] ||
      e2e_fail "no price-check warnings of the 500s"
    e2e_no_errors app
    ;;

  *)
    echo "unknown scenario: $scenario" >&2
    exit 2
    ;;
esac
echo "PASS: $scenario"
