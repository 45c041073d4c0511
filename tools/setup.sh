#!/usr/bin/env bash
# Installs what the build, the program and the tests need: Debian packages (only those that
# are missing) and, once there is a front end, its npm modules.
#
#   --fuzz     also clang 19 and libFuzzer, for the command dispatcher's fuzz target and the
#              clang builds (clang 14's C++23 does not offer libstdc++'s std::expected)
#   --desktop  also what tools/run.sh starts on a virtual display (all in the list above now)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config git
  libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libspdlog-dev libasio-dev
  libcpp-httplib-dev libssl-dev libbrotli-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libnotify-dev libglib2.0-dev libgtk-3-dev xvfb dbus-daemon libdbusmenu-glib-dev
  libwebkit2gtk-4.1-dev libxtst-dev xauth dbus-bin openssl
  x11-utils libglib2.0-bin sqlite3 curl desktop-file-utils  # end-to-end tests: xwininfo, gdbus, sqlite3, curl, the desktop entry check
  xdotool  # end-to-end tests: real key presses for the global shortcut
  chromium fonts-noto-color-emoji  # front end: its browser tests; the pages' colour glyphs
  imagemagick  # end-to-end tests: screenshots of the windows from the X server (import, identify)
  xdg-utils openbox trayer dunst dex weston  # end-to-end tests: the desktop's parts (links, window manager, XEmbed tray, notifications, autostart, Wayland)
  dpkg-dev file lintian appstream  # the Debian package: dpkg-shlibdeps for CPack, its checks
  iproute2  # the release program's test: a network namespace where only loopback answers
  at-spi2-core libatspi2.0-dev  # end-to-end tests: the accessibility bus and its reader, for the start-up failure box
  gdb  # end-to-end tests: where a program that stopped answering stands, in a failed test's output
)

case "${1:-}" in
  --fuzz) packages+=(clang-19 libclang-rt-19-dev) ;;
  --desktop) packages+=(openbox) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f frontend/package-lock.json ]; then
  if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules ]; then
    (cd frontend && npm ci --no-audit --no-fund)
  fi
fi
