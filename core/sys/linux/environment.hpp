// The environment on Linux: the process's variables, /proc/self/exe, and the places of
// Chrome and Edge. When LOCALAPPDATA is set it is used as on Windows; otherwise the Windows
// user-data folders "Google\Chrome\User Data" and "Microsoft\Edge\User Data" are
// $XDG_CONFIG_HOME/google-chrome and $XDG_CONFIG_HOME/microsoft-edge (~/.config when unset),
// and chrome.exe and msedge.exe are google-chrome(-stable) and microsoft-edge(-stable) on
// PATH.
#pragma once

#include "core/sys/environment.hpp"

namespace zelmor_core::sys::linux_impl {

class Environment final : public sys::Environment {
 public:
  std::optional<std::string> variable(std::string_view name) override;
  std::expected<std::filesystem::path, std::string> current_exe() override;
  std::optional<std::filesystem::path> local_app_data(std::string_view relative) override;
  std::optional<std::filesystem::path> installed_program(std::string_view exe_name) override;
};

// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute, else ~/.config.
std::optional<std::filesystem::path> config_folder();

// The first executable file named `name` in the folders of `path_list` (PATH's form). Entries
// that are not absolute (an empty one means the working folder) are skipped.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view path_list);

}  // namespace zelmor_core::sys::linux_impl
