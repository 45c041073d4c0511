// Time from process start to the main page's "frontend booted" log line, for the real
// program, beside the bare WebKitGTK window of bare_webview in the same run: ten runs of
// each, taken in turn, after one warm-up run of each. Target: ours within 1.3× of the bare
// window (medians).
//
// Needs a display:
//   tests/shell/with_display.sh build/bench/boot_bench build/app/Quorvantis
//   build/bench/bare_webview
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
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kRuns = 10;
constexpr double kTarget = 1.3;
constexpr auto kLimit = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

// Starts `program` in a process group of its own with its output on a pipe, and answers the
// milliseconds until a line of that output contains `marker`. Ends the program either way.
std::expected<double, std::string> time_to_line(const std::string& program,
                                                const std::string& marker) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  const auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::unexpected("cannot start " + program);
  }

  std::string seen;
  std::expected<double, std::string> result = std::unexpected("no \"" + marker + "\" line");
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(kLimit - (Clock::now() - start));
    if (left.count() <= 0) break;
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the program ended
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(marker) != std::string::npos) {
      result = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
  }
  kill(-pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  if (!result) result = std::unexpected(result.error() + " from " + program + ":\n" + seen);
  // The session bus notices the ended instance a moment later; the next start must not find
  // it still owning the application's name.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("QUORVANTIS_DEV_WEB_BASE", "http://127.0.0.1:9", 1);
  setenv("QUORVANTIS_LOG", "info", 1);
  setenv("QUORVANTIS_LOG_STYLE", "never", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  unsetenv("QUORVANTIS_TEST_SCRIPT");
  unsetenv("QUORVANTIS_DEV_SERVER");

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

  const double ratio = median(ours) / median(bare);
  std::printf("bare WebKitGTK window: median %.1f ms (min %.1f, max %.1f)\n", median(bare),
              *std::min_element(bare.begin(), bare.end()),
              *std::max_element(bare.begin(), bare.end()));
  std::printf("Quorvantis main page:  median %.1f ms (min %.1f, max %.1f)\n", median(ours),
              *std::min_element(ours.begin(), ours.end()),
              *std::max_element(ours.begin(), ours.end()));
  std::printf("ratio %.2fx (target %.1fx): %s\n", ratio, kTarget,
              ratio <= kTarget ? "within target" : "OVER TARGET");
  return failures == 0 ? 0 : 1;
}
