#!/usr/bin/env bash
# Sets up this machine, builds, and runs every test: the C++ tests, then the front end's,
# then a bounded fuzzing run of the command dispatcher, then the C++ tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the web client's tests under
# ThreadSanitizer, then the builds users and packagers make:
# the release build with its package and the release program's tests, and clean builds by
# GCC 12 and clang 19 with no build type and as Release. Warnings are errors in every build
# here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
# The end-to-end tests spend most of their time waiting for the program, so the tests run at
# least four at a time even on a 2-CPU machine.
test_jobs=$((jobs < 4 ? 4 : jobs))
# Each phase says how long it took and how much processor time its programs used (what a
# machine with fewer CPUs would have to share out), so a slow one shows in CI's log.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu_now() {  # the processor seconds of this shell's children so far, in $cpu
  times >"$times_file"  # the builtin in this shell: a subshell would have no children
  cpu=$(awk 'NR == 2 { gsub(/[ms]/, " "); printf "%.0f", $1 * 60 + $2 + $3 * 60 + $4 }' "$times_file")
}
phase_start=$SECONDS
cpu_now
phase_cpu=$cpu
took() {
  cpu_now
  echo "   ($((SECONDS - phase_start)) s, $((cpu - phase_cpu)) s of processor time)"
  phase_start=$SECONDS phase_cpu=$cpu
}
phase() {
  took
  echo "== $*"
}

echo "== setup"
bash tools/setup.sh

phase "build (RelWithDebInfo)"
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMOR_WERROR=ON >/dev/null
ninja -C build/rel
phase "tests"
ctest --test-dir build/rel --output-on-failure -j "$test_jobs" --timeout 300

if [ -f frontend/package.json ]; then
  phase "front-end tests"
  (cd frontend && npm test)
fi

phase "fuzzing the command dispatcher for 60 s (clang, libFuzzer)"
bash tests/fuzz/run.sh 60

phase "build with AddressSanitizer and UndefinedBehaviorSanitizer"
# Line tables (-g1) are all a sanitizer's report needs for its functions, files and lines.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DZELMOR_SANITIZE=ON -DZELMOR_BUILD_BENCH=OFF -DZELMOR_WERROR=ON \
  >/dev/null
ninja -C build/asan
# The runs under a window manager (label "wm") are left to the first pass: the manager changes
# what the display does, not what our code does with memory, which the bare runs exercise alike.
phase "tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$test_jobs" --timeout 600 -LE wm

# The web client's threads (its own request thread, the tasks awaiting it, many threads asking
# at once over HTTP and HTTPS) under ThreadSanitizer: only its test target is built so.
phase "the web client's tests under ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMOR_SANITIZE_THREAD=ON \
  -DZELMOR_BUILD_BENCH=OFF -DZELMOR_WERROR=ON >/dev/null
ninja -C build/tsan core_http_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/core/core_http_tests

# What users and packagers build. The release build (GCC 12, Release, no test hooks) makes
# what its tests need: the program, the stand-in service and the configuration's tests; those
# tests install it, package it and start the packaged program.
phase "release build (GCC 12, Release, no test hooks): install, package, the packaged program"
cmake --preset release-check >/dev/null
ninja -C build/release-check quorvantis quorvantis-standin config_tests
ctest --test-dir build/release-check --output-on-failure -j "$jobs" --timeout 600 \
  -R '^(config\.|e2e\.install$|e2e\.(package|release)\.)'

# What a user or a packager may build beside those: GCC 12 with no build type, clang 19 as
# Release and with no build type, warnings as errors, each making the program and the tools a
# user runs (clang came with the fuzzing step's set-up). GCC's builds above are RelWithDebInfo,
# Debug and Release.
phase "clean builds: GCC 12 with no build type, clang 19 as Release and with no build type"
for build in "gcc gcc g++" "clang-release clang-19 clang++-19 Release" "clang clang-19 clang++-19"; do
  read -r dir cc cxx type <<<"$build"
  cmake -S . -B "build/$dir" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE="${type:-}" -DZELMOR_WERROR=ON >/dev/null
  ninja -C "build/$dir" quorvantis quorvantis-standin
done

took
echo "== all tests passed ($root) in $SECONDS s, $cpu s of processor time"
