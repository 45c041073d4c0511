#!/usr/bin/env bash
# release_test.sh EXE STANDIN MODE: what a build with or without the development settings does
# with the test hooks and the development environment, seen from outside the real program
# (under tests/e2e/offline.sh and tests/shell/with_display.sh).
#
#   MODE release  EXE is a release build (ZELMOR_DEV_BUILD=OFF): its file names none of the
#                 hooks' or settings' variables; started with all of them set it loads its
#                 embedded pages, runs no page script, offers no test action on the session
#                 bus, and its first price check comes after the usual 45 s, to the maker's
#                 service (unreachable here), not to the stand-in on loopback.
#   MODE dev      EXE is a development build: the same start shows each of these at work, so
#                 the release checks look where the hooks would show.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

(($# == 3)) || { echo "usage: $0 EXE STANDIN release|dev" >&2; exit 2; }
e2e_init "$1"
standin=$2
mode=$3
case $mode in release | dev) ;; *) echo "unknown mode: $mode" >&2; exit 2 ;; esac
limit=$E2E_LIMIT  # seconds for any one condition (lib.sh)
first_check=45   # seconds before the first price check of a build without the settings

# The names a build reads only when it has the development settings.
names=(QUORVANTIS_TEST_SCRIPT QUORVANTIS_TEST_FIRST_REFRESH_MS QUORVANTIS_DEV_WEB_BASE
       QUORVANTIS_DEV_SERVER __zelmorTest test-tray)
# The executable is a launcher; the program itself is the library it loads, found beside it
# (a build tree) or where an install puts it.
exe_dir=$(dirname "$E2E_EXE")
files=("$E2E_EXE")
for lib in "$exe_dir/libquorvantis_program.so" "$exe_dir/../lib/quorvantis/libquorvantis_program.so"; do
  [ -f "$lib" ] && files+=("$lib")
done
((${#files[@]} == 2)) || e2e_fail "no program library beside $E2E_EXE or in ../lib/quorvantis"
for name in "${names[@]}"; do
  if grep -qaF -- "$name" "${files[@]}"; then
    [ "$mode" = dev ] || e2e_fail "the release program holds \"$name\" (${files[*]})"
  else
    [ "$mode" = release ] || e2e_fail "the development program does not hold \"$name\" (${files[*]})"
  fi
done

log_has() { e2e_log_has app "$1"; }
booted() { log_has "[js] frontend booted /index.html" && log_has "[js] frontend booted /quick.html"; }
checked() { log_has "zelmor_core::jobs] job price-refresh (interval)" && log_has "price-refresh: "; }
stop() {
  kill -TERM "$1" 2>/dev/null
  e2e_wait_exit "$1" $limit
}

# A watched product, so that the price check asks the service for something: the program
# makes its database on a first start, then the product goes in.
e2e_start seed --minimized
e2e_wait_for $limit "the first start's pages" e2e_log_has seed "[js] frontend booted /quick.html"
stop "$E2E_PID"
sqlite3 "$E2E_DATA/zelmor.sqlite" \
  "INSERT INTO tracked (query, title, created_at) VALUES ('ipad air', 'iPad Air', 0)" ||
  e2e_fail "the watched product could not be stored"

e2e_start_standin "$standin" $limit   # and QUORVANTIS_DEV_WEB_BASE names it
cat >"$E2E_DIR/hook.js" <<'EOF'
__zelmorTest.run((t) => t.log(`e2e: page script ran in ${t.label}`));
EOF
export QUORVANTIS_TEST_SCRIPT=$E2E_DIR/hook.js QUORVANTIS_TEST_FIRST_REFRESH_MS=0
# A development build would load its pages from a development server; none runs here.
[ "$mode" = release ] && export QUORVANTIS_DEV_SERVER=1
started=$(date +%s)
e2e_start app --minimized
app=$E2E_PID
actions() {
  gdbus call --session --dest "$E2E_APP_ID" --object-path "$E2E_OBJECT_PATH" \
    --method org.gtk.Actions.List 2>&1
}
on_bus() { actions >/dev/null; }
e2e_wait_for $limit "the program on the session bus" on_bus

if [ "$mode" = dev ]; then
  e2e_wait_for $limit "the page script in the main page" log_has "[js] e2e: page script ran in main"
  e2e_wait_for $limit "the page script in the quick page" log_has "[js] e2e: page script ran in quick"
  grep -qF "'test-tray'" <<<"$(actions)" || e2e_fail "no test action on the bus: $(actions)"
  e2e_wait_for $limit "the first price check" checked
  log_has "price-refresh: 1 items, 0 drops" || e2e_fail "the price check did not reach the stand-in"
  e2e_exit_through_tray "$app" $limit
  echo "PASS: the development build runs the page script, offers test-tray and takes the settings"
  exit 0
fi

# The embedded pages, although QUORVANTIS_DEV_SERVER asks for a server that is not there.
e2e_wait_for $limit "the embedded pages" booted
listed=$(actions)
! grep -qF "test-tray" <<<"$listed" || e2e_fail "the release program offers test-tray: $listed"
if gdbus call --session --dest "$E2E_APP_ID" --object-path "$E2E_OBJECT_PATH" \
  --method org.gtk.Actions.Activate test-tray "[<'quit'>]" "{}" >"$E2E_DIR/activate.log" 2>&1; then
  e2e_fail "the test-tray action was activated"
fi
kill -0 "$app" 2>/dev/null || e2e_fail "the program ended after the test-tray call"

# Its first price check comes after the usual delay, never at once: by then a page script
# would long have run.
e2e_wait_for $((first_check + limit)) "the first price check" checked
elapsed=$(($(date +%s) - started))
((elapsed >= first_check)) || e2e_fail "the first price check came after $elapsed s, not $first_check"
! log_has "price-refresh: 1 items" || e2e_fail "the price check reached the stand-in on loopback"
grep -q "WARN  quorvantis_lib::jobs] price-refresh: " "$E2E_DIR/app.log" ||
  e2e_fail "the price check to the maker's service did not fail here"
! log_has "page script ran" || e2e_fail "the page script ran"
! log_has "QUORVANTIS_TEST_SCRIPT" || e2e_fail "the program read QUORVANTIS_TEST_SCRIPT"
stop "$app"
echo "PASS: the release build has no test hooks and ignores the development settings"
