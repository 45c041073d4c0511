#!/usr/bin/env bash
# install_test.sh BUILD VERSION: installs the build as a user would (two prefixes, one with a
# space) and as a packager's staging does (DESTDIR), and checks each tree (install_tree.sh):
# above all that the desktop entry names the executable where this install put it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/install_tree.sh
source "$here/install_tree.sh"
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# PREFIX|DESTDIR|EXEC: where the files go, the staging folder (or none), and the Exec line
# the desktop entry must then have. A space in the path makes it quoted.
cases=(
  "$work/user/.local||$work/user/.local/bin/Quorvantis %u"
  "$work/opt/Price Apps||\"$work/opt/Price Apps/bin/Quorvantis\" %u"
  "/opt/quorvantis|$work/stage|/opt/quorvantis/bin/Quorvantis %u"
)
for case in "${cases[@]}"; do
  IFS='|' read -r prefix destdir exec <<<"$case"
  DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "installing into $prefix"; }
  check_install_tree "$destdir$prefix" "$exec" "$version"
done

# Installs of one build at once, each into a prefix of its own (a package made while a user
# installs): each desktop entry names the executable of its own install.
installs=6
pids=()
for ((i = 1; i <= installs; i++)); do
  cmake --install "$build" --prefix "$work/at-once/$i" >"$work/at-once-$i.log" 2>&1 &
  pids+=($!)
done
for ((i = 1; i <= installs; i++)); do
  wait "${pids[i - 1]}" || { cat "$work/at-once-$i.log" >&2; fail "installing into $work/at-once/$i"; }
done
for ((i = 1; i <= installs; i++)); do
  check_install_tree "$work/at-once/$i" "$work/at-once/$i/bin/Quorvantis %u" "$version"
done
echo "install: ok"
