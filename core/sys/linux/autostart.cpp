#include "core/sys/linux/autostart.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/sys/linux/environment.hpp"
#include "core/sys/linux/file.hpp"

namespace zelmor_core::sys::linux_impl {

namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: quoted, with the characters that are special inside quotes
// escaped, "%" doubled (it starts a field code), then the whole value escaped as a desktop
// entry string (a backslash written as two).
std::expected<std::string, std::string> exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected(std::string("a control character cannot go into an autostart entry"));
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::unique_ptr<Autostart> Autostart::at_default_place() {
  auto config = config_folder();
  if (!config) {
    auto a = std::make_unique<Autostart>(fs::path());
    a->unavailable_ = "no configuration folder: neither XDG_CONFIG_HOME nor HOME is set";
    return a;
  }
  return std::make_unique<Autostart>(*config / "autostart");
}

std::expected<std::string, std::string> Autostart::desktop_entry(
    const fs::path& exe, const std::vector<std::string>& args) {
  auto line = exec_argument(exe.string());
  if (!line) return std::unexpected(line.error());
  std::string exec = *line;
  for (const auto& a : args) {
    auto quoted = exec_argument(a);
    if (!quoted) return std::unexpected(quoted.error());
    exec += ' ' + *quoted;
  }
  std::string name = exe.stem().string();
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return "# Turning start at sign-in off in " + name +
         " removes this file.\n"
         "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         name + "\n" + "Exec=" + exec + "\n" +
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<fs::path, std::string> Autostart::entry_path(std::string_view name) const {
  if (unavailable_) return std::unexpected(*unavailable_);
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected("not an autostart entry name: \"" + std::string(name) + "\"");
  return folder_ / (std::string(name) + ".desktop");
}

std::expected<void, std::string> Autostart::enable(std::string_view name, const fs::path& exe,
                                                   const std::vector<std::string>& args) {
  auto file = entry_path(name);
  if (!file) return std::unexpected(file.error());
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
  if (::unlink(file->c_str()) != 0 && errno != ENOENT)
    return std::unexpected(path_error(*file, errno));
  return {};
}

}  // namespace zelmor_core::sys::linux_impl
