/*
 * Keeps one desktop entry file per name and treats that file as the only record of whether the
 * program starts at sign-in. enable, disable and is_enabled first pass the name through
 * entry_path, which refuses unusable names and reports a missing configuration folder before the
 * disk is touched. Nothing is cached, so changes by other tools show at the next call.
 */
#include "core/sys/linux/autostart.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/sys/linux/environment.hpp"
#include "core/sys/linux/file.hpp"
#include "shell/gtk/desktop_entry.hpp"

namespace zelmor_core::sys::linux_impl {

namespace fs = std::filesystem;

std::unique_ptr<Autostart> Autostart::at_default_place() {
  auto config = config_folder();
  if (!config) {
    // The empty folder is never used as a path, since entry_path returns the unavailable_ error
    // first.
    auto a = std::make_unique<Autostart>(fs::path());
    a->unavailable_ = "no configuration folder: neither XDG_CONFIG_HOME nor HOME is set";
    return a;
  }
  return std::make_unique<Autostart>(*config / "autostart");
}

std::expected<std::string, std::string> Autostart::desktop_entry(
    const fs::path& exe, const std::vector<std::string>& args) {
  std::string name = exe.stem().string();
  // Only the display name is cleaned; the path is passed on unchanged. The cast keeps bytes of
  // 0x80 and above, as in UTF-8 names, from counting as negative and being blanked.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return shell::gtk::desktop_entry_text(
      {.name = name.empty() ? std::string("program") : name,
       .executable = exe,
       .args = args,
       .autostart = true,
       .comment = "Turning start at sign-in off in " + name + " removes this file."});
}

std::expected<fs::path, std::string> Autostart::entry_path(std::string_view name) const {
  if (unavailable_) return std::unexpected(*unavailable_);
  // The name must stay a single visible file inside the folder: a slash could lead elsewhere, a
  // leading dot would hide the file, and a NUL would cut the path short in unlink.
  // "org.example.App" becomes "org.example.App.desktop".
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected("not an autostart entry name: \"" + std::string(name) + "\"");
  return folder_ / (std::string(name) + ".desktop");
}

std::expected<void, std::string> Autostart::enable(std::string_view name, const fs::path& exe,
                                                   const std::vector<std::string>& args) {
  auto file = entry_path(name);
  if (!file) return std::unexpected(file.error());
  // The text is built before any folder is made, so a refused argument leaves the disk unchanged.
  auto content = desktop_entry(exe, args);
  if (!content) return std::unexpected(content.error());
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return std::unexpected(path_error(folder_, ec.value()));
  return write_file_atomically(*file, *content, 0644, folder_, SyncFolder::kNo);
}

std::expected<void, std::string> Autostart::disable(std::string_view name) {
  auto file = entry_path(name);
  if (!file) return std::unexpected(file.error());
  // ENOENT counts as success, which makes disabling twice, or before any enable, harmless.
  if (::unlink(file->c_str()) != 0 && errno != ENOENT)
    return std::unexpected(path_error(*file, errno));
  return {};
}

std::expected<std::optional<bool>, std::string> Autostart::is_enabled(std::string_view name) {
  auto file = entry_path(name);
  if (!file) return std::unexpected(file.error());
  // The entry's content is consulted, not just its presence, because a file can exist and still be
  // switched off.
  auto on = shell::gtk::autostart_entry_enabled(*file);
  if (!on) return std::unexpected(on.error());
  return std::optional<bool>(*on);
}

}  // namespace zelmor_core::sys::linux_impl
