/*
 * Starts a program and reports only whether the start worked. ProcessLauncher::start builds argv,
 * spawns with a reset signal state, and leaves the pid to a waiting thread that discards the exit
 * status.
 */
#include "core/sys/linux/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/sys/error.hpp"

extern char** environ;

namespace zelmor_core::sys::linux_impl {

std::expected<void, std::string> ProcessLauncher::start(const std::filesystem::path& exe,
                                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv_text;
  argv_text.push_back(exe.string());
  for (const auto& a : args) argv_text.push_back(a);
  // Pointers are taken only once `argv_text` is complete: a later push_back could move the strings
  // and leave them dangling.
  std::vector<char*> argv;
  for (auto& a : argv_text) {
    if (a.find('\0') != std::string::npos)
      return std::unexpected(std::string("an argument holds a NUL character"));
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  // A blocked mask and an ignored SIGPIPE would otherwise pass through exec into the new program.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // The path is used as given, with no search in PATH.
  int rc = posix_spawn(&pid, argv_text[0].c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not read.
  if (rc != 0) return std::unexpected(os_error_text(rc));

  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a reaper the child stays a zombie until this process ends; it still runs.
  }
  return {};
}

}  // namespace zelmor_core::sys::linux_impl
