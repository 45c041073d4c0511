// Desktop entries of our own: the handler of the program's link schemes in the user's
// applications folder, and (through the core's start-at-login facility) the autostart entry.
// One writer serves both: GKeyFile writes the keys and escapes their values, and the Exec line
// quotes each argument by the Desktop Entry Specification's rules, only where an argument
// needs it, so that a plain path stays a plain word that every launcher (GIO, xdg-open's own
// reading of the line, dex, file managers) runs as written.
//
// The link-scheme registration also refreshes the applications folder's MIME cache and makes
// our entry the default handler of each scheme (GIO's defaults, in the user's mimeapps.list),
// so that `gio open`, `xdg-open` and a browser's link reach the program.
//
// Only GLib and GIO: the core's start-at-login facility links this without GTK.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.hpp"

namespace shell::gtk {

struct DesktopEntry {
  std::string name;
  std::filesystem::path executable;  // absolute
  std::vector<std::string> args;     // literal arguments after the executable
  std::string field_code;            // "%u", "%U", … after the arguments; empty for none
  std::string icon;                  // an icon name or an absolute path; empty for none
  std::vector<std::string> mime_types;
  bool no_display = false;
  bool autostart = false;  // X-GNOME-Autostart-enabled=true
  std::string comment;     // a comment line above the group; empty for none
};

// One argument of an Exec line: as it is when it holds no reserved character, otherwise in
// double quotes with `"`, "`", "$" and "\" escaped; "%" doubled either way. Before GKeyFile's
// escaping of the value.
std::string exec_argument(std::string_view arg);

// The Exec key's value, before GKeyFile's escaping: the executable and each argument as
// exec_argument writes them, then the field code ("%u", "%U", …; empty for none). An error for
// a relative executable, a control character in it or an argument, or a field code that is
// not one.
Result<std::string> exec_line(const std::filesystem::path& executable,
                              const std::vector<std::string>& args = {},
                              std::string_view field_code = {});

// The entry's text; an error for a relative executable, a control character in the name, a
// path or an argument, or a MIME type that is not one.
Result<std::string> desktop_entry_text(const DesktopEntry& entry);

// A desktop entry kept as a template (every key but Exec as written there) with each
// `placeholder` replaced by the Exec value for `executable` and `field_code` (exec_line),
// escaped as the key file's strings are. An error when the template has no placeholder or
// the Exec value cannot be written.
Result<std::string> fill_exec(std::string_view template_text, std::string_view placeholder,
                              const std::filesystem::path& executable, std::string_view field_code);

// Writes `text` to `file` atomically (creating the folder) unless the file holds it already;
// for the entries and the icon the desktop reads. Answers whether it wrote.
Result<bool> write_file_if_changed(const std::filesystem::path& file, const std::string& text);

// An autostart entry as the desktop's session starter reads it: missing, hidden
// ("Hidden=true") or switched off ("X-GNOME-Autostart-enabled=false") is off. An entry that
// cannot be read or is no desktop entry is an error.
Result<bool> autostart_entry_enabled(const std::filesystem::path& file);

// $XDG_DATA_HOME/applications, or ~/.local/share/applications.
Result<std::filesystem::path> applications_dir();

// The id of the handler entry: "<identifier>-url-handler.desktop".
Result<std::string> url_handler_id(std::string_view identifier);

// The handler entry's text for the schemes.
Result<std::string> url_handler_entry(std::string_view product_name,
                                      const std::filesystem::path& executable,
                                      const std::vector<std::string>& schemes,
                                      std::string_view icon = {});

struct SchemeRegistration {
  bool written = false;          // the entry was (re)written
  bool cache_refreshed = false;  // update-desktop-database ran on the folder
};

// Writes the handler entry "<identifier>-url-handler.desktop" in `dir`, and refreshes that
// folder's MIME cache when the entry changed or the folder has none (update-desktop-database,
// when it is installed).
Result<SchemeRegistration> register_url_schemes(const std::filesystem::path& dir,
                                                std::string_view identifier,
                                                std::string_view product_name,
                                                const std::filesystem::path& executable,
                                                const std::vector<std::string>& schemes,
                                                std::string_view icon = {});

// Makes the handler entry, found where GIO looks for applications, the default handler of
// every scheme whose default is not an entry of ours ("<identifier>*.desktop"): GIO's
// defaults in the user's mimeapps.list. Answers the schemes it claimed.
Result<std::vector<std::string>> claim_url_schemes(std::string_view identifier,
                                                   const std::vector<std::string>& schemes);

}  // namespace shell::gtk
