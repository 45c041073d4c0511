// Starting another program: an executable by its full path with a list of arguments, each
// passed as exactly one argument (no shell, no splitting), inheriting this process's
// environment, working folder and standard streams. Nobody waits for the new process.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zelmor_core::sys {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // The system's error text when the process cannot be started.
  virtual std::expected<void, std::string> start(const std::filesystem::path& exe,
                                                 const std::vector<std::string>& args) = 0;
};

}  // namespace zelmor_core::sys
