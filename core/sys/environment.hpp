// The process's environment and the places where this system keeps programs and their
// per-user data. Code that follows the Windows layout asks here, so that a test can supply
// every variable and Linux can answer with its own places.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor_core::sys {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> variable(std::string_view name) = 0;
  // The full path of the running executable.
  virtual std::expected<std::filesystem::path, std::string> current_exe() = 0;

  // The folder Windows keeps at %LOCALAPPDATA%\<relative> (written with either separator):
  // LOCALAPPDATA joined with it when that variable is set (and not empty), otherwise nothing. Linux
  // also knows the places of a few programs' data of its own (see linux/environment.hpp).
  virtual std::optional<std::filesystem::path> local_app_data(std::string_view relative);
  // A program installed in this system's own way, by its Windows executable name; nothing
  // where only the registry and the program folders tell (Windows, the fake).
  virtual std::optional<std::filesystem::path> installed_program(std::string_view exe_name);
};

// `relative` with its backslashes as this system's separators, joined to `base`.
std::filesystem::path join_windows_path(const std::filesystem::path& base,
                                        std::string_view relative);

}  // namespace zelmor_core::sys
