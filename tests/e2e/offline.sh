#!/usr/bin/env bash
# offline.sh COMMAND [ARG...]: runs COMMAND in a network namespace of its own, where the
# loopback interface is the only one. A program built for the maker's real service can be
# started there without reaching out: what the test starts on 127.0.0.1 answers, nothing else
# does. Put it outside tests/shell/with_display.sh, so the display and the session bus live in
# the same namespace.
set -euo pipefail
if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
for tool in unshare ip; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (bash tools/setup.sh)" >&2; exit 2; }
done
# Root makes the namespace itself; anyone else through a user namespace of their own.
ns=(unshare --net)
[ "$(id -u)" -eq 0 ] || ns=(unshare --map-root-user --net)
exec "${ns[@]}" -- bash -c 'ip link set lo up && exec "$@"' offline "$@"
