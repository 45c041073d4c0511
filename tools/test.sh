#!/usr/bin/env bash
# Sets up this machine, builds, and runs every test: the C++ tests, then the front end's,
# then a bounded fuzzing run of the command dispatcher, then the C++ tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash tools/setup.sh

echo "== build (RelWithDebInfo)"
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/rel
echo "== tests"
ctest --test-dir build/rel --output-on-failure -j "$jobs" --timeout 300

if [ -f frontend/package.json ]; then
  echo "== front-end tests"
  (cd frontend && npm test)
fi

echo "== fuzzing the command dispatcher for 60 s (clang, libFuzzer)"
bash tests/fuzz/run.sh 60

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELMOR_SANITIZE=ON \
  -DZELMOR_BUILD_BENCH=OFF >/dev/null
ninja -C build/asan
echo "== tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

echo "== all tests passed ($root)"
