#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there: the executable, a
# valid desktop entry that handles the deep-link scheme, the icon, and no autostart entry.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$prefix/bin/Quorvantis" ] || fail "no executable"
entry="$prefix/share/applications/com.zelmor.quorvantis.desktop"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx 'MimeType=x-scheme-handler/zelmor-quorvantis;' "$entry" || fail "no scheme handler"
grep -q '^Exec=".*/bin/Quorvantis" %u$' "$entry" || fail "Exec line: $(grep ^Exec "$entry")"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
icon="$prefix/share/icons/hicolor/512x512/apps/quorvantis.png"
[ -f "$icon" ] || fail "no icon"
[ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "icon is no PNG"
if find "$prefix" -path '*autostart*' | grep -q .; then fail "an autostart entry was installed"; fi
echo "install: ok"
