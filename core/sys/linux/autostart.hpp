// Start at sign-in on Linux: a desktop autostart entry "<name>.desktop" in the autostart
// folder ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart), written atomically, its text
// from the one desktop-entry writer (shell/gtk/desktop_entry.hpp), whose Exec line starts the
// executable with its arguments, each quoted by the Desktop Entry rules where it needs quotes. The
// entry is the state: removed, hidden or switched off by another tool, it reads as off.
#pragma once

#include <memory>
#include <optional>

#include "core/sys/autostart.hpp"

namespace zelmor_core::sys::linux_impl {

class Autostart final : public sys::Autostart {
 public:
  explicit Autostart(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // The default folder, or one whose every call fails saying why there is none.
  static std::unique_ptr<Autostart> at_default_place();

  std::expected<void, std::string> enable(std::string_view name, const std::filesystem::path& exe,
                                          const std::vector<std::string>& args) override;
  std::expected<void, std::string> disable(std::string_view name) override;
  std::expected<std::optional<bool>, std::string> is_enabled(std::string_view name) override;

  // The file's content; an error for a path or argument that holds a control character.
  static std::expected<std::string, std::string> desktop_entry(
      const std::filesystem::path& exe, const std::vector<std::string>& args);
  std::expected<std::filesystem::path, std::string> entry_path(std::string_view name) const;

 private:
  std::filesystem::path folder_;
  std::optional<std::string> unavailable_;
};

}  // namespace zelmor_core::sys::linux_impl
