#!/usr/bin/env bash
# run_all.sh [BUILD_DIR]: the whole-program measurements of bench/RESULTS.md, in one run on
# this machine. BUILD_DIR (default build/rel, the test command's RelWithDebInfo tree) is
# configured and built first when it has no benchmarks yet. Every program runs on a private
# Xvfb and session bus (tests/shell/with_display.sh); the machine's load is taken before and
# after each. The raw output goes to BUILD_DIR/bench/results-TIME.txt, a summary to stdout.
#
#   program_bench      start-up to "core-ready" and idle PSS beside the bare WebKitGTK window;
#                      round trips from the real program's page
#   boot_bench         start-up to the page's "frontend booted" beside the bare window
#   gtk_channel_bench  our command channel beside a bare WebKit handler with reply, one view
#   watch_bench        tracked_list with 1,000 products of 60 points; record_price; refresh
#                      of 1,000 and of 10,000 products; then tracked_list alone, thirty times,
#                      for its spread
#   watch_page_bench   a change of the watch list to the watch-list page drawn again, 1,000
#                      products, in the real program, with its tracked_list calls counted
#   compare_page_bench a comparison of 5,000 offers in the real program, from the answer
#                      reaching the page to the table drawn, the stand-in service answering
#   second_launch.sh   a second launch handing a link to the running instance beside a bare
#                      GApplication program doing the same
#   idle_cpu.sh        CPU over 60 idle seconds, main window shown and minimized, beside the
#                      bare WebKitGTK window showing our main page
#
# PSS splits shared pages among every process that maps them, so WebKit programs running
# beside the measurement lower it: program_bench says when there were any.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/rel}
runs=${QUORVANTIS_BENCH_RUNS:-10}

if [ ! -x "$build/bench/program_bench" ] || [ ! -x "$build/bench/compare_page_bench" ] ||
  [ ! -x "$build/app/Quorvantis" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
ninja -C "$build" quorvantis bare_webview boot_bench gtk_channel_bench watch_bench program_bench watch_page_bench compare_page_bench bare_gapplication \
  >/dev/null || { echo "the build failed: ninja -C $build" >&2; exit 1; }
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$type" = RelWithDebInfo ] || [ "$type" = Release ] ||
  echo "warning: $build is a $type build; the figures are for RelWithDebInfo" >&2

out=$build/bench/results-$(date +%Y%m%d-%H%M%S).txt
display=tests/shell/with_display.sh
load() { cut -d' ' -f1-3 /proc/loadavg; }
{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) CPUs, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n1)," \
    "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r)"
  echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1), GTK $(pkg-config --modversion gtk+-3.0)," \
    "build $build ($type)"
} | tee "$out"

step() {
  local name=$1
  shift
  echo "== $name: $*" >>"$out"
  echo "load before: $(load)" >>"$out"
  # The display helper's own chatter (the session bus) is not the program's output.
  "$@" 2>&1 | grep -v -e '^dbus-daemon\[' -e 'SpiRegistry daemon' >>"$out"
  local status=${PIPESTATUS[0]}
  echo "load after: $(load)" >>"$out"
  [ "$status" -eq 0 ] || echo "$name ended with code $status (see $out)" >&2
}
step program_bench $display "$build/bench/program_bench" "$build/app/Quorvantis" \
  "$build/bench/bare_webview" "$runs" "$build/app/frontend-dist"
step boot_bench $display "$build/bench/boot_bench" "$build/app/Quorvantis" "$build/bench/bare_webview"
step gtk_channel_bench $display "$build/bench/gtk_channel_bench"
step watch_bench "$build/bench/watch_bench"
step watch_page_bench $display "$build/bench/watch_page_bench" "$build/app/Quorvantis"
step compare_page_bench $display "$build/bench/compare_page_bench" "$build/app/Quorvantis"
step tracked_list "$build/bench/watch_bench" --benchmark_filter=TrackedList \
  --benchmark_repetitions=30 --benchmark_report_aggregates_only=true
step second_launch bash bench/second_launch.sh "$build" 30
step idle_cpu bash bench/idle_cpu.sh "$build" 60

# The summary: the lines that carry a figure and its target.
echo
grep -aE '^(==|load|  (bare|Quorvantis|product_info|tracked_list|our channel|ratio|warning)|idle|ratio|bare WebKitGTK window:|Quorvantis main page:|tracked_list, |record_price |price refresh|  10,000 beside|longest|  "tracked-changed"|  yardstick|  tracked_list calls|  the answer in the page|  the route to the table|.*TrackedList_(median|mean|stddev))' "$out" |
  grep -vE '^    '
echo
echo "raw output: $out"
