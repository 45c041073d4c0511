/*
 * Builds folder paths from Windows-style relative paths and gives the default answers about
 * places. local_app_data reads LOCALAPPDATA through the virtual variable(), so a derived class
 * that supplies its own variables also steers this lookup.
 */
#include "core/sys/environment.hpp"

namespace zelmor_core::sys {

std::filesystem::path join_windows_path(const std::filesystem::path& base,
                                        std::string_view relative) {
  std::filesystem::path out = base;
  while (!relative.empty()) {
    auto sep = relative.find_first_of("\\/");
    auto part = relative.substr(0, sep);
    // Empty parts from leading, doubled or trailing separators are dropped: "\a\\b/" adds just a
    // and b. Appending an empty part would leave a trailing separator on the result.
    if (!part.empty()) out /= std::string(part);
    if (sep == std::string_view::npos) break;
    relative.remove_prefix(sep + 1);
  }
  return out;
}

std::optional<std::filesystem::path> Environment::local_app_data(std::string_view relative) {
  auto base = variable("LOCALAPPDATA");
  if (!base || base->empty()) return std::nullopt;
  return join_windows_path(*base, relative);
}

std::optional<std::filesystem::path> Environment::installed_program(std::string_view) {
  return std::nullopt;
}

}  // namespace zelmor_core::sys
