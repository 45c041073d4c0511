// Registers the program's link schemes with the desktop: a desktop entry in the user's
// applications folder whose MimeType lists "x-scheme-handler/<scheme>;" and whose Exec
// starts this executable with the link ("%u").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace shell::gtk {

// $XDG_DATA_HOME/applications, or ~/.local/share/applications.
Result<std::filesystem::path> applications_dir();

// The entry's text; the executable's path is quoted so that no character of it can change
// what the desktop runs.
Result<std::string> url_handler_entry(std::string_view product_name,
                                      const std::filesystem::path& executable,
                                      const std::vector<std::string>& schemes);

// Writes "<identifier>-url-handler.desktop" in `dir` unless it holds that text already.
// Answers whether it wrote the file.
Result<bool> register_url_schemes(const std::filesystem::path& dir, std::string_view identifier,
                                  std::string_view product_name,
                                  const std::filesystem::path& executable,
                                  const std::vector<std::string>& schemes);

}  // namespace shell::gtk
