// The real program beside the bare WebKitGTK window of bare_webview, in one run:
//
// - start-up: process start to the main page's test script seeing "core-ready" (the
//   development build's QUORVANTIS_TEST_SCRIPT hook logs it), and to the page's own
//   "frontend booted" line; for the bare window, process start to "bare page booted";
// - idle memory: proportional set size (PSS) summed over the process and every process under
//   it (WebKit's network and web processes), from /proc/PID/smaps_rollup, kSettle after the
//   page's line, for both;
// - the page's command round trip in the real program: 2,000 sequential `product_info` calls
//   from the main page, timed there, median of 5 rounds (the bare handler's figure comes from
//   gtk_channel_bench, which times both in one web view), and `tracked_list` from the page
//   with a watch list of 1,000 products of 60 prices each.
//
// Start-up and memory runs take turns (bare, ours) after a warm-up run of each, on a new
// user's data folder that the warm-up creates. Targets: start-up within 1.3× and idle PSS
// within 1.15× of the bare window (medians).
//
// With PAGE_DIR (the built page folder, build/app/frontend-dist), the bare window also shows
// the main page with nothing behind it, beside the others.
//
// Needs a display:
//   tests/shell/with_display.sh build/bench/program_bench build/app/Quorvantis
//   build/bench/bare_webview [RUNS [PAGE_DIR]]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/store.hpp"
#include "bench/page_run.hpp"
#include "bench/spawn.hpp"
#include "bench/watch_list.hpp"
#include "core/core.hpp"
#include "core/db.hpp"
#include "core/runner.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::read_output;
using bench::spawn;
using bench::Spawned;
using bench::stop;
using namespace std::chrono_literals;

constexpr int kDefaultRuns = 10;
constexpr double kStartTarget = 1.3;
constexpr double kMemoryTarget = 1.15;
constexpr double kListTargetMs = 15.0;
constexpr auto kLimit = 30s;
constexpr auto kSettle = 3s;  // after the page's line, before memory is read
constexpr auto kQuietWait = 120s;
constexpr int kAttempts = 5;
constexpr int kItems = 1000;
constexpr int kPoints = 60;

constexpr const char* kBareMarker = "bare page booted";
constexpr const char* kBootedMarker = "[js] frontend booted /index.html";
constexpr const char* kReadyMarker = "[js] bench: core-ready";
constexpr const char* kTripMarker = "[js] bench: round trip ";

// Run in each page of the program: the main page says when it has seen "core-ready" and, when
// asked to, times command round trips once the program has settled.
constexpr const char* kScript = R"js(__zelmorTest.run(async (t) => {
  await t.waitFor('core-ready', 60000);
  if (t.label !== 'main') return;
  await t.log('bench: core-ready');
  if (!@TRIPS@) return;
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const median = (v) => v.sort((a, b) => a - b)[v.length >> 1];
  const time = async (n, call) => {
    const start = performance.now();
    for (let i = 0; i < n; i++) await call();
    return (performance.now() - start) / n;
  };
  const info = () => t.invoke('product_info');
  const list = () => t.invoke('tracked_list');
  await time(2000, info);  // warm-up
  const trips = [];
  for (let r = 0; r < 5; r++) trips.push(await time(2000, info));
  const items = (await list()).length;
  const lists = [];
  for (let r = 0; r < 5; r++) lists.push(await time(20, list));
  await t.log(`bench: round trip ${median(trips) * 1000} ${median(lists)} ${items}`);
}).catch(() => {});
)js";

// Memory in MiB of `root` and every process under it: PSS (the figure of record, with the share
// of each program name) and USS (the pages only one process maps). Both count a shared page by
// how many processes on the whole machine map it, so another WebKit program running at the
// same time lowers them; `others` counts the processes outside the tree that map WebKit.
struct Memory {
  double total = 0;
  double uss = 0;
  int others = 0;
  std::map<std::string, double> by_name;
  std::map<std::string, int> processes;  // how many of each name
};

std::string comm_of(const fs::path& proc) {
  std::ifstream comm(proc / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool maps_webkit(const fs::path& proc) {
  std::ifstream maps(proc / "maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("libwebkit2gtk") != std::string::npos) return true;
  return false;
}

// Processes that map WebKit's library, this program's own runs included.
int webkit_processes() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos && maps_webkit(entry.path())) ++n;
  }
  return n;
}

Memory tree_pss(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::vector<pid_t> webkit;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    const auto pid = static_cast<pid_t>(std::stol(name));
    children[parent].push_back(pid);
    if (maps_webkit(entry.path())) webkit.push_back(pid);
  }
  Memory m;
  std::vector<pid_t> todo{root}, seen;
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    seen.push_back(pid);
    for (pid_t c : children[pid]) todo.push_back(c);
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::string program = comm_of(proc);
    ++m.processes[program];
    std::ifstream rollup(proc / "smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      const bool pss = line.starts_with("Pss:");
      if (!pss && !line.starts_with("Private_Clean:") && !line.starts_with("Private_Dirty:"))
        continue;
      const double mib = std::stod(line.substr(line.find(':') + 1)) / 1024.0;
      if (pss) {
        m.total += mib;
        m.by_name[program] += mib;
      } else {
        m.uss += mib;
      }
    }
  }
  for (pid_t pid : webkit)
    if (std::find(seen.begin(), seen.end(), pid) == seen.end()) ++m.others;
  return m;
}

struct Run {
  double start_ms = 0;   // to "core-ready" in the page (ours) or "bare page booted"
  double booted_ms = 0;  // ours: to the page's "frontend booted"
  Memory memory;
};

std::expected<Run, std::string> measure_once(const std::vector<std::string>& command, bool ours) {
  const std::string& program = command.front();
  auto s = spawn(command);
  if (!s) return std::unexpected(s.error());
  Run run;
  const auto deadline = s->start + kLimit;
  std::optional<double> ready;
  if (ours) {
    auto booted = read_output(*s, deadline, kBootedMarker);
    ready = booted ? read_output(*s, deadline, kReadyMarker) : std::nullopt;
    if (booted) run.booted_ms = *booted;
  } else {
    ready = read_output(*s, deadline, kBareMarker);
  }
  if (!ready) {
    std::string seen = s->seen;
    stop(*s);
    return std::unexpected("no ready line from " + program + ":\n" + seen);
  }
  run.start_ms = *ready;
  read_output(*s, Clock::now() + kSettle, nullptr);
  run.memory = tree_pss(s->pid);
  stop(*s);
  return run;
}

// A run alone among WebKit programs: it starts once no other is left (waiting up to
// kQuietWait) and is taken again when one came up meanwhile, up to kAttempts times.
std::expected<Run, std::string> measure(const std::vector<std::string>& command, bool ours,
                                        int& disturbed) {
  std::expected<Run, std::string> run;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto give_up = Clock::now() + kQuietWait;
    while (webkit_processes() > 0 && Clock::now() < give_up) std::this_thread::sleep_for(200ms);
    run = measure_once(command, ours);
    if (!run || run->memory.others == 0) return run;
  }
  ++disturbed;
  return run;
}

void describe(const char* what, const std::vector<double>& v, const char* unit) {
  std::printf("  %-34s median %7.1f %s (min %.1f, max %.1f)\n", what, median(v), unit,
              *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

void write_script(const fs::path& path, bool trips) {
  std::string text = kScript;
  text.replace(text.find("@TRIPS@"), 7, trips ? "true" : "false");
  std::ofstream(path) << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s QUORVANTIS BARE_WEBVIEW [RUNS [PAGE_DIR]]\n", argv[0]);
    return 2;
  }
  const std::string ours_exe = argv[1], bare_exe = argv[2];
  const int runs = argc >= 4 ? std::atoi(argv[3]) : kDefaultRuns;
  // With the program's built page folder, a third yardstick: the bare window showing that
  // page, with nothing behind it.
  const std::optional<std::string> page_dir =
      argc == 5 ? std::optional<std::string>(argv[4]) : std::nullopt;
  if (runs < 1) {
    std::fprintf(stderr, "RUNS must be a positive number\n");
    return 2;
  }

  // A private home, no reachable web service, no GPU paths under Xvfb.
  const auto root = fs::temp_directory_path() / ("quorvantis-program-" + std::to_string(getpid()));
  fs::create_directories(root);
  bench::quiet_surroundings(root / "new-user");
  write_script(root / "ready.js", false);
  write_script(root / "trips.js", true);
  setenv("QUORVANTIS_TEST_SCRIPT", (root / "ready.js").c_str(), 1);

  std::printf("start-up and idle memory, %d runs each, taken in turn after a warm-up of each\n",
              runs);
  std::vector<double> bare_start, ours_start, ours_booted, bare_pss, ours_pss, bare_uss, ours_uss;
  std::vector<double> page_start, page_pss;
  int disturbed = 0;
  std::map<std::string, std::vector<double>> bare_parts, ours_parts;
  int failures = 0;
  for (int run = -1; run < runs; ++run) {
    auto b = measure({bare_exe}, false, disturbed);
    auto o = measure({ours_exe}, true, disturbed);
    std::expected<Run, std::string> pg = std::unexpected(std::string());
    if (page_dir) pg = measure({bare_exe, *page_dir, "index.html"}, false, disturbed);
    for (const auto* r : {&b, &o, &pg})
      if (!*r && !r->error().empty()) {
        std::fprintf(stderr, "%s\n", r->error().c_str());
        ++failures;
      }
    if (run < 0 || !b || !o) continue;
    if (pg) {
      page_start.push_back(pg->start_ms);
      page_pss.push_back(pg->memory.total);
    }
    bare_start.push_back(b->start_ms);
    ours_start.push_back(o->start_ms);
    ours_booted.push_back(o->booted_ms);
    bare_pss.push_back(b->memory.total);
    ours_pss.push_back(o->memory.total);
    bare_uss.push_back(b->memory.uss);
    ours_uss.push_back(o->memory.uss);
    // Each part under its process name and how many processes of that name there were.
    auto part = [](const Memory& m, const std::string& name) {
      return name + " x" + std::to_string(m.processes.at(name));
    };
    for (const auto& [name, mib] : b->memory.by_name)
      bare_parts[part(b->memory, name)].push_back(mib);
    for (const auto& [name, mib] : o->memory.by_name)
      ours_parts[part(o->memory, name)].push_back(mib);
    std::printf(
        "run %2d: bare %6.1f ms %6.1f MiB   Quorvantis core-ready %6.1f ms (booted %6.1f) %6.1f "
        "MiB\n",
        run + 1, b->start_ms, b->memory.total, o->start_ms, o->booted_ms, o->memory.total);
  }
  if (ours_start.empty()) {
    fs::remove_all(root);
    return 1;
  }

  std::printf("\nstart-up, process start to the page's line:\n");
  describe("bare WebKitGTK window, booted", bare_start, "ms");
  describe("Quorvantis, core-ready in the page", ours_start, "ms");
  describe("Quorvantis, frontend booted", ours_booted, "ms");
  const double start_ratio = median(ours_start) / median(bare_start);
  std::printf("  ratio %.2fx (target %.2fx): %s\n", start_ratio, kStartTarget,
              start_ratio <= kStartTarget ? "within target" : "OVER TARGET");
  if (!page_start.empty()) {
    describe("bare window with the main page, loaded", page_start, "ms");
    std::printf("  ratio to it %.2fx\n", median(ours_start) / median(page_start));
  }

  std::printf("\nidle PSS of the process tree, %lld s after the page's line:\n",
              static_cast<long long>(kSettle.count()));
  describe("bare WebKitGTK window", bare_pss, "MiB");
  for (const auto& [name, v] : bare_parts) describe(("  " + name).c_str(), v, "MiB");
  describe("Quorvantis", ours_pss, "MiB");
  for (const auto& [name, v] : ours_parts) describe(("  " + name).c_str(), v, "MiB");
  const double pss_ratio = median(ours_pss) / median(bare_pss);
  std::printf("  ratio %.2fx (target %.2fx): %s\n", pss_ratio, kMemoryTarget,
              pss_ratio <= kMemoryTarget ? "within target" : "OVER TARGET");
  if (!page_pss.empty()) {
    describe("bare window with the main page", page_pss, "MiB");
    std::printf("  ratio to it %.2fx (what the program adds to WebKit showing its page)\n",
                median(ours_pss) / median(page_pss));
  }
  if (disturbed > 0)
    std::printf(
        "  warning: %d runs had other WebKit programs beside them, which lowers their "
        "PSS and USS\n",
        disturbed);
  std::printf("idle USS (pages of the tree's own) of the process tree:\n");
  describe("bare WebKitGTK window", bare_uss, "MiB");
  describe("Quorvantis", ours_uss, "MiB");
  std::printf("  ratio %.2fx\n", median(ours_uss) / median(bare_uss));

  // The round trips, on a watch list of 1,000 products.
  bench::quiet_surroundings(root / "long-time-user");
  if (auto filled =
          bench::fill_watch_list(bench::data_folder(root / "long-time-user"), kItems, kPoints);
      !filled) {
    std::fprintf(stderr, "cannot write the watch list: %s\n", filled.error().c_str());
    fs::remove_all(root);
    return 1;
  }
  setenv("QUORVANTIS_TEST_SCRIPT", (root / "trips.js").c_str(), 1);
  const auto figures = bench::page_figures(ours_exe, kTripMarker, 120s);
  fs::remove_all(root);
  if (!figures) {
    std::fprintf(stderr, "no round-trip figures:\n%s\n", figures.error().c_str());
    return 1;
  }
  const std::string& line = *figures;
  double trip_us = 0, list_ms = 0;
  int items = 0;
  if (std::sscanf(line.c_str(), "%lf %lf %d", &trip_us, &list_ms, &items) != 3) {
    std::fprintf(stderr, "unreadable round-trip figures: %s\n", line.c_str());
    return 1;
  }
  std::printf("\nfrom the main page of the real program (2,000 sequential calls, median of 5):\n");
  std::printf("  product_info round trip: %7.1f µs per call\n", trip_us);
  std::printf(
      "  tracked_list, %d products of %d points: %.2f ms per call (target under %.0f ms "
      "for the command itself: watch_bench)\n",
      items, kPoints, list_ms, kListTargetMs);
  return failures == 0 && items == kItems ? 0 : 1;
}
