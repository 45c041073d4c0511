// Time from process start to the main page's "frontend booted" log line, for the real
// program, beside the bare WebKitGTK window of bare_webview in the same run: ten runs of
// each, taken in turn, after one warm-up run of each. Target: ours within 1.3× of the bare
// window (medians).
//
// Needs a display:
//   tests/shell/with_display.sh build/bench/boot_bench build/app/Quorvantis
//   build/bench/bare_webview
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/spawn.hpp"

namespace {

constexpr int kRuns = 10;
constexpr double kTarget = 1.3;
constexpr auto kLimit = std::chrono::seconds(30);

// Starts `program` and answers the milliseconds until a line of its output contains `marker`.
// Ends the program either way.
std::expected<double, std::string> time_to_line(const std::string& program,
                                                const std::string& marker) {
  auto s = bench::spawn({program});
  if (!s) return std::unexpected(s.error());
  auto at = bench::read_output(*s, s->start + kLimit, marker.c_str());
  std::string seen = s->seen;
  bench::stop(*s);
  if (!at) return std::unexpected("no \"" + marker + "\" line from " + program + ":\n" + seen);
  return *at;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s QUORVANTIS BARE_WEBVIEW\n", argv[0]);
    return 2;
  }
  // A private home, no reachable web service, no GPU paths under Xvfb.
  auto home =
      std::filesystem::temp_directory_path() / ("quorvantis-boot-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  bench::quiet_surroundings(home);

  const std::string ours_exe = argv[1], bare_exe = argv[2];
  const std::string ours_marker = "[js] frontend booted /index.html";
  const std::string bare_marker = "bare page booted";
  std::printf("boot time: process start to the main page's first log line, %d runs each\n", kRuns);
  std::printf("target: Quorvantis within %.1fx of a bare WebKitGTK window (medians)\n", kTarget);

  std::vector<double> ours, bare;
  int failures = 0;
  for (int run = -1; run < kRuns; ++run) {  // run -1 warms the caches and makes the database
    auto b = time_to_line(bare_exe, bare_marker);
    auto o = time_to_line(ours_exe, ours_marker);
    for (const auto* r : {&b, &o})
      if (!*r) {
        std::fprintf(stderr, "%s\n", r->error().c_str());
        ++failures;
      }
    if (run < 0 || !b || !o) continue;
    bare.push_back(*b);
    ours.push_back(*o);
    std::printf("run %2d: bare %7.1f ms   Quorvantis %7.1f ms\n", run + 1, *b, *o);
  }
  std::filesystem::remove_all(home);
  if (ours.empty()) return 1;

  const double ratio = bench::median(ours) / bench::median(bare);
  std::printf("bare WebKitGTK window: median %.1f ms (min %.1f, max %.1f)\n", bench::median(bare),
              *std::min_element(bare.begin(), bare.end()),
              *std::max_element(bare.begin(), bare.end()));
  std::printf("Quorvantis main page:  median %.1f ms (min %.1f, max %.1f)\n", bench::median(ours),
              *std::min_element(ours.begin(), ours.end()),
              *std::max_element(ours.begin(), ours.end()));
  std::printf("ratio %.2fx (target %.1fx): %s\n", ratio, kTarget,
              ratio <= kTarget ? "within target" : "OVER TARGET");
  return failures == 0 ? 0 : 1;
}
