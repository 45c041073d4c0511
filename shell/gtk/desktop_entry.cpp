#include "shell/gtk/desktop_entry.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "shell/basic_app.hpp"

namespace shell::gtk {

namespace {

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

bool has_control(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// One Exec argument: quoted, with the characters that stay special inside quotes escaped,
// "%" doubled (field codes), then the backslashes of the whole value escaped once more, as
// desktop-entry string values require.
std::string exec_argument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> applications_dir() {
  auto home = user_data_home();
  if (!home) return home;
  return *home / "applications";
}

Result<std::string> url_handler_entry(std::string_view product_name,
                                      const std::filesystem::path& executable,
                                      const std::vector<std::string>& schemes) {
  if (schemes.empty()) return std::unexpected(std::string("no link scheme to register"));
  std::string mime;
  for (const auto& scheme : schemes) {
    if (!valid_scheme(scheme))
      return std::unexpected(fmt::format("\"{}\" is not a URL scheme", scheme));
    mime += "x-scheme-handler/" + scheme + ";";
  }
  const std::string exe = executable.string();
  if (!executable.is_absolute() || has_control(exe))
    return std::unexpected(fmt::format("the executable path {} cannot be registered", exe));
  if (has_control(product_name))
    return std::unexpected(std::string("the product name holds control characters"));
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={}\n",
      product_name, exec_argument(exe), mime);
}

Result<bool> register_url_schemes(const std::filesystem::path& dir, std::string_view identifier,
                                  std::string_view product_name,
                                  const std::filesystem::path& executable,
                                  const std::vector<std::string>& schemes) {
  auto text = url_handler_entry(product_name, executable, schemes);
  if (!text) return std::unexpected(text.error());
  if (identifier.empty() || identifier.find('/') != std::string_view::npos ||
      identifier.starts_with("."))
    return std::unexpected(fmt::format("\"{}\" cannot name a desktop entry", identifier));
  auto path = dir / (std::string(identifier) + "-url-handler.desktop");
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream old;
      old << in.rdbuf();
      if (old.str() == *text) return false;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  auto temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << *text;
    if (!out.flush()) return std::unexpected(fmt::format("cannot write {}", temp.string()));
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), ec.message()));
  return true;
}

}  // namespace shell::gtk
