/*
 * Answers lookups from environment variables, /proc and the file system, and keeps no result
 * between calls. The two lookups that take Windows names work alike: the name is compared with a
 * short fixed list, turned into Linux names, and looked for under config_folder or, through
 * find_on_path, in PATH. A name outside the list gives no value.
 */
#include "core/sys/linux/environment.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>

#include "core/sys/error.hpp"

namespace zelmor_core::sys::linux_impl {

namespace fs = std::filesystem;

std::optional<fs::path> config_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty value is passed over, and HOME decides instead.
  if (config != nullptr && *config == '/') return fs::path(config);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return fs::path(home) / ".config";
  return std::nullopt;
}

std::optional<fs::path> find_on_path(std::string_view name, std::string_view path_list) {
  while (true) {
    auto sep = path_list.find(':');
    // At the last entry `sep` is npos and substr takes all that is left: "/usr/bin:/bin" gives
    // "/usr/bin", then "/bin", then the search ends.
    auto dir = path_list.substr(0, sep);
    if (dir.starts_with('/')) {
      fs::path candidate = fs::path(dir) / std::string(name);
      std::error_code ec;
      // The file type is tested too, because a folder one may enter also passes X_OK. With `ec` a
      // missing entry is just false and does not throw.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (sep == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(sep + 1);
  }
}

std::optional<std::string> Environment::variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::expected<fs::path, std::string> Environment::current_exe() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return exe;
}

std::optional<fs::path> Environment::local_app_data(std::string_view relative) {
  if (variable("LOCALAPPDATA")) return sys::Environment::local_app_data(relative);
  auto config = config_folder();
  if (!config) return std::nullopt;
  auto normal = join_windows_path("", relative).generic_string();
  if (normal == "Google/Chrome/User Data") return *config / "google-chrome";
  if (normal == "Microsoft/Edge/User Data") return *config / "microsoft-edge";
  return std::nullopt;
}

std::optional<fs::path> Environment::installed_program(std::string_view exe_name) {
  std::array<std::string_view, 2> names;
  if (exe_name == "chrome.exe") {
    names = {"google-chrome-stable", "google-chrome"};
  } else if (exe_name == "msedge.exe") {
    names = {"microsoft-edge-stable", "microsoft-edge"};
  } else {
    return std::nullopt;
  }
  auto path = variable("PATH");
  if (!path) return std::nullopt;
  // The order of names outranks the order of folders: the "-stable" name is tried in the whole of
  // PATH before the plain one.
  for (auto name : names)
    if (auto found = find_on_path(name, *path)) return found;
  return std::nullopt;
}

}  // namespace zelmor_core::sys::linux_impl
