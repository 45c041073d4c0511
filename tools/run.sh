#!/usr/bin/env bash
# Sets up this machine, builds, and starts the stand-in of the maker's web service.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${QUORVANTIS_STANDIN_PORT:-8787}

bash tools/setup.sh
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/rel quorvantis-standin
echo "Stop it with Ctrl+C."
exec build/rel/tools/standin/quorvantis-standin --port "$port"
