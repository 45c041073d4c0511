#!/usr/bin/env bash
# Builds the command dispatcher's libFuzzer target with clang and runs it for a bounded time.
#
#   bash tests/fuzz/run.sh [SECONDS]      (default 60)
#
# The build lives in build/fuzz (clang, AddressSanitizer and UndefinedBehaviorSanitizer, every
# library traced for coverage); inputs found to be new are kept in build/fuzz/corpus for the
# next run, beside the seeds in tests/fuzz/corpus. A crash, a sanitizer report or a call left
# unanswered ends the run with a non-zero status and leaves the input in build/fuzz/artifacts;
# replay it with: build/fuzz/tests/fuzz/dispatch_fuzz build/fuzz/artifacts/<file>
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=build/fuzz
clang_version=19

bash tools/setup.sh --fuzz

# Line tables (-g1) give a report its functions, files and lines. What clang needs beyond this
# (Asio's coroutines, libstdc++ 12's deprecation reports) the build sets up itself: the top
# CMakeLists.txt and cmake/Warnings.cmake.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER="clang-$clang_version" -DCMAKE_CXX_COMPILER="clang++-$clang_version" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DZELMOR_SANITIZE=ON -DZELMOR_FUZZ=ON -DZELMOR_BUILD_BENCH=OFF -DZELMOR_WERROR=ON >/dev/null
# The asset-table generator runs during the build; its leaks at exit are not the fuzzer's.
ASAN_OPTIONS=detect_leaks=0 ninja -C "$build" dispatch_fuzz

mkdir -p "$build/corpus" "$build/artifacts"
symbolizer=$(command -v "llvm-symbolizer-$clang_version" || command -v llvm-symbolizer || true)
ASAN_SYMBOLIZER_PATH="$symbolizer" ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/tests/fuzz/dispatch_fuzz" \
  -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 -print_funcs=0 \
  -dict=tests/fuzz/dispatch.dict -artifact_prefix="$build/artifacts/" \
  "$build/corpus" tests/fuzz/corpus
