#!/usr/bin/env bash
# deb_test.sh BUILD VERSION OUT: makes the Debian package of a release build with CPack and
# checks it as a packager and a user would: its control fields (name, version, maintainer,
# the dependencies dpkg-shlibdeps computed), the triggers that refresh the desktop's menu
# database and icon cache, lintian (no error), and its files unpacked into a scratch root
# (OUT/root): a stripped executable, and the tree an install must give (install_tree.sh) with
# the desktop entry naming /usr/bin/Quorvantis.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/install_tree.sh
source "$here/install_tree.sh"
build=$1
version=$2
out=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack dpkg-deb lintian file; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (bash tools/setup.sh)"
done
rm -rf "$out"
mkdir -p "$out"

cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$out/cpack/quorvantis_${version}_$arch.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in $out/cpack: $(ls "$out/cpack")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quorvantis ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
depends=$(field Depends)
for needed in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libcurl4 xdg-utils; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends has no $needed: $depends"
done

control=$out/control
dpkg-deb --control "$deb" "$control"
for path in /usr/share/applications /usr/share/icons/hicolor; do
  grep -qx "activate-noawait $path" "$control/triggers" || fail "no trigger for $path"
done

# lintian's own verdict, every tag shown; an error fails the package.
lintian --fail-on error --info --no-tag-display-limit "$deb" | tee "$out/lintian.log" ||
  fail "lintian found errors"

root=$out/root
dpkg-deb --extract "$deb" "$root"
exe=$root/usr/bin/Quorvantis
[ -x "$exe" ] || fail "no executable in the package"
file -b "$exe" | grep -q ', stripped' || fail "the executable is not stripped: $(file -b "$exe")"
check_install_tree "$root/usr" "/usr/bin/Quorvantis %u" "$version"
echo "deb: ok ($(basename "$deb"), $(du -k "$deb" | cut -f1) KiB)"
