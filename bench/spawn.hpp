// Starting a program for a benchmark and reading its output: in a process group of its own,
// standard output and error on one pipe, timed from the start.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Spawned {
  pid_t pid = 0;
  int out = -1;
  Clock::time_point start;
  std::string seen;
};

inline std::expected<Spawned, std::string> spawn(const std::vector<std::string>& command) {
  const std::string& program = command.front();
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
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  Spawned s;
  s.start = Clock::now();
  int rc = posix_spawn(&s.pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::unexpected("cannot start " + program);
  }
  s.out = out[0];
  return s;
}

// Reads the program's output until `until`, or until a whole line holds `marker` when one is
// given; the milliseconds from the start to the marker's arrival.
inline std::optional<double> read_output(Spawned& s, Clock::time_point until, const char* marker) {
  for (;;) {
    if (marker != nullptr) {
      const auto at = s.seen.find(marker);
      if (at != std::string::npos && s.seen.find('\n', at) != std::string::npos)
        return std::chrono::duration<double, std::milli>(Clock::now() - s.start).count();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{s.out, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = read(s.out, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;  // the program ended
    s.seen.append(buffer, static_cast<std::size_t>(n));
  }
}

inline void stop(Spawned& s) {
  kill(-s.pid, SIGTERM);
  int status = 0;
  waitpid(s.pid, &status, 0);
  close(s.out);
  // The session bus notices the ended instance a moment later; the next start must not find
  // it still owning the application's name.
  std::this_thread::sleep_for(300ms);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The program's surroundings for a measured run: `home` as the user's home and data folders,
// no reachable web service, plain logs at the info level, no GPU paths under Xvfb, and none of
// the development hooks.
inline void quiet_surroundings(const std::filesystem::path& home) {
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
  unsetenv("QUORVANTIS_TEST_FIRST_REFRESH_MS");
}

}  // namespace bench
