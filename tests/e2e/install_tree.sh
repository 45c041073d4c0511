# check_install_tree ROOT EXEC VERSION: what installing must have put under ROOT (the prefix
# as staged): the executable, which tells VERSION; a valid desktop entry that handles the
# deep-link scheme with the Exec line EXEC; the icon at every hicolor size; the application's
# metadata, valid and naming VERSION; the manual page, copyright notice and change log; and no
# autostart entry. Sourced by install_test.sh and deb_test.sh; fails through `fail MESSAGE`.
# shellcheck shell=bash
check_install_tree() {
  local root=$1 exec=$2 version=$3 said entry line size icon shape metainfo log
  for tool in desktop-file-validate appstreamcli identify; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (bash tools/setup.sh)"
  done
  [ -x "$root/bin/Quorvantis" ] || fail "no executable in $root/bin"
  said=$("$root/bin/Quorvantis" --version) || fail "--version failed"
  [ "$said" = "Quorvantis $version" ] || fail "--version said \"$said\""

  entry="$root/share/applications/com.zelmor.quorvantis.desktop"
  [ -f "$entry" ] || fail "no desktop entry in $root"
  desktop-file-validate "$entry" || fail "the desktop entry does not validate"
  grep -qx 'MimeType=x-scheme-handler/zelmor-quorvantis;' "$entry" || fail "no scheme handler"
  line=$(grep '^Exec=' "$entry")
  [ "$line" = "Exec=$exec" ] || fail "in $root: $line, not Exec=$exec"

  for size in 16 32 48 64 128 256 512; do
    icon="$root/share/icons/hicolor/${size}x${size}/apps/quorvantis.png"
    [ -f "$icon" ] || fail "no $size-pixel icon"
    shape=$(identify -format '%m %wx%h %[channels]' "$icon")
    [ "$shape" = "PNG ${size}x${size} srgba" ] || fail "the $size-pixel icon is $shape"
  done

  metainfo="$root/share/metainfo/com.zelmor.quorvantis.metainfo.xml"
  [ -f "$metainfo" ] || fail "no metadata in $root"
  log=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "the metadata does not validate: $log"
  grep -qF "<release version=\"$version\" " "$metainfo" || fail "the metadata names another version"

  for doc in share/man/man1/Quorvantis.1.gz share/doc/quorvantis/copyright \
             share/doc/quorvantis/changelog.gz; do
    [ -s "$root/$doc" ] || fail "no $doc in $root"
  done
  if find "$root" -path '*autostart*' | grep -q .; then fail "an autostart entry was installed"; fi
}
