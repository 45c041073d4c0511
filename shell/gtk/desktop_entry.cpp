/*
 * Builds freedesktop desktop entries and hooks a program up as the handler of its link schemes.
 * Input is checked and quoted into an Exec line first, then GKeyFile adds its own escaping, so a
 * value passes through two separate layers of quoting. The text goes to disk only if it differs
 * from the file there, and that result decides whether the MIME cache is rebuilt. Registering an
 * entry and making it the default are separate calls: register_url_schemes has to come first,
 * since claim_url_schemes looks the entry up by its id through GIO. Rejected input comes back as
 * an error message, before anything is written.
 */
#include "shell/gtk/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "shell/basic_app.hpp"

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

// Lets the functions below return early on an error without leaking the GKeyFile.
struct KeyFileDeleter {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

bool valid_scheme(std::string_view scheme) {
  // The casts to unsigned char matter: passing a negative char to the ctype functions is
  // undefined. "web+app" passes here, while "1app" and "app:" are refused.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

// "type/subtype" of letters, digits and the punctuation MIME names use.
bool valid_mime_type(std::string_view type) {
  auto slash = type.find('/');
  // Both halves must be non-empty, so "/html" and "text/" fail. Only the first slash is skipped in
  // the loop below, which makes "a/b/c" fail on its second one.
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (i == slash) continue;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.' &&
        c != '_')
      return false;
  }
  return true;
}

// Works on bytes. The cast keeps UTF-8 bytes of 0x80 and above from turning negative and counting
// as controls, so names with accents pass. A newline is caught here, which would otherwise end a
// line of the entry.
bool has_control(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// The characters the Desktop Entry Specification reserves in an Exec argument: one of them
// means the argument must be quoted.
bool needs_quotes(std::string_view arg) {
  // Without quotes an empty argument would vanish from the command line.
  if (arg.empty()) return true;
  for (char c : arg)
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) return true;
  return false;
}

// Takes ownership of the error and copies its message before freeing it, so the caller must not
// touch the error afterwards. The fallback covers a call that failed without setting one.
std::string gerror_text(GError* error, std::string_view fallback) {
  std::string text = error != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

// Gives the argument as the Exec value should read once GKeyFile's escaping is undone. For
// example, /opt/My App/run becomes "/opt/My App/run" in quotes, and a$b becomes "a\$b"; the key
// file then stores that backslash doubled.
std::string exec_argument(std::string_view arg) {
  const bool quote = needs_quotes(arg);
  std::string out = quote ? "\"" : "";
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // A percent sign starts a field code even where no quoting is needed, so it is doubled: 50%
    // becomes 50%%.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

Result<std::string> exec_line(const fs::path& executable, const std::vector<std::string>& args,
                              std::string_view field_code) {
  const std::string exe = executable.string();
  // A relative path would depend on the launcher's own directory or search path, so it is refused.
  if (!executable.is_absolute() || has_control(exe))
    return std::unexpected(
        fmt::format("the executable path {} cannot go into a desktop entry", exe));
  std::string exec = exec_argument(exe);
  for (const auto& arg : args) {
    if (has_control(arg))
      return std::unexpected(std::string("a control character cannot go into a desktop entry"));
    exec += ' ' + exec_argument(arg);
  }
  if (!field_code.empty()) {
    // The code is appended as it is, because exec_argument would turn %u into %%u, a literal
    // percent sign and a letter. Hence the strict check: exactly two characters, the second one
    // from the listed letters.
    if (field_code.size() != 2 || field_code[0] != '%' ||
        std::string_view("fFuUick").find(field_code[1]) == std::string_view::npos)
      return std::unexpected(fmt::format("\"{}\" is not a field code", field_code));
    exec += ' ';
    exec += field_code;
  }
  return exec;
}

Result<std::string> desktop_entry_text(const DesktopEntry& entry) {
  // The executable is checked first, as its message names what is wrong most plainly.
  if (auto exe = exec_line(entry.executable); !exe) return exe;
  if (entry.name.empty() || has_control(entry.name))
    return std::unexpected(std::string("a desktop entry needs a name without control characters"));
  if (has_control(entry.icon) || has_control(entry.comment))
    return std::unexpected(std::string("a control character cannot go into a desktop entry"));
  auto exec_value = exec_line(entry.executable, entry.args, entry.field_code);
  if (!exec_value) return exec_value;
  const std::string& exec = *exec_value;
  for (const auto& type : entry.mime_types)
    if (!valid_mime_type(type))
      return std::unexpected(fmt::format("\"{}\" is not a MIME type", type));

  KeyFile file(g_key_file_new());
  GKeyFile* k = file.get();
  g_key_file_set_string(k, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(k, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, entry.name.c_str());
  g_key_file_set_string(k, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
  if (!entry.icon.empty())
    g_key_file_set_string(k, kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, entry.icon.c_str());
  g_key_file_set_boolean(k, kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  if (entry.no_display) g_key_file_set_boolean(k, kGroup, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
  if (!entry.mime_types.empty()) {
    // These pointers borrow from entry.mime_types, which outlives the call that reads them.
    std::vector<const char*> types;
    for (const auto& t : entry.mime_types) types.push_back(t.c_str());
    g_key_file_set_string_list(k, kGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, types.data(),
                               types.size());
  }
  if (entry.autostart) g_key_file_set_boolean(k, kGroup, "X-GNOME-Autostart-enabled", TRUE);
  // With a null key the comment goes above the group. GKeyFile puts the # in front, so the leading
  // space makes it read "# text".
  if (!entry.comment.empty())
    g_key_file_set_comment(k, kGroup, nullptr, (" " + entry.comment).c_str(), nullptr);
  gsize length = 0;
  gchar* data = g_key_file_to_data(k, &length, nullptr);
  std::string text(data, length);
  g_free(data);
  return text;
}

// Replaces every occurrence of the placeholder in a ready-made template with the escaped Exec
// value. A template without the placeholder is an error, since the result would start nothing of
// ours.
Result<std::string> fill_exec(std::string_view template_text, std::string_view placeholder,
                              const fs::path& executable, std::string_view field_code) {
  if (placeholder.empty() || template_text.find(placeholder) == std::string_view::npos)
    return std::unexpected(fmt::format("the desktop entry's template has no {}", placeholder));
  auto exec = exec_line(executable, {}, field_code);
  if (!exec) return exec;
  // GKeyFile's own escaping of a string value, so that the template's Exec reads back as the
  // entries this writer makes do.
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec->c_str());
  // get_value returns the raw, still escaped text, where get_string would undo the escaping that
  // is wanted here.
  gchar* raw = g_key_file_get_value(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
  const std::string value = raw != nullptr ? raw : "";
  g_free(raw);
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t found = template_text.find(placeholder, at);
    // On the last round found is npos, so the count is huge and substr clamps it to the rest of
    // the template. The search resumes after the placeholder in the template, so inserted text is
    // never scanned again.
    out.append(template_text.substr(at, found - at));
    if (found == std::string_view::npos) break;
    out += value;
    at = found + placeholder.size();
  }
  return out;
}

// Answers true if the file was written and false if it already held this text. Any failure to read
// the old file, a missing one included, just leads on to the write.
Result<bool> write_file_if_changed(const fs::path& file, const std::string& text) {
  gchar* old = nullptr;
  gsize old_length = 0;
  if (g_file_get_contents(file.c_str(), &old, &old_length, nullptr)) {
    bool same = std::string_view(old, old_length) == text;
    g_free(old);
    if (same) return false;
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return std::unexpected(
        fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));
  GError* error = nullptr;
  // A temporary file beside it, renamed over it: a reader never sees half an entry.
  if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error))
    return std::unexpected(
        fmt::format("cannot write {}: {}", file.string(), gerror_text(error, "failed")));
  return true;
}

// A missing file means autostart is off, while a file that cannot be read or parsed is an error,
// so that callers can tell the two apart.
Result<bool> autostart_entry_enabled(const fs::path& file) {
  KeyFile k(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(k.get(), file.c_str(), G_KEY_FILE_NONE, &error)) {
    if (error != nullptr && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      g_error_free(error);
      return false;
    }
    return std::unexpected(
        fmt::format("cannot read {}: {}", file.string(), gerror_text(error, "failed")));
  }
  // Without this check both flags below would fall back to their defaults, and a file lacking the
  // group would count as enabled.
  if (!g_key_file_has_group(k.get(), kGroup))
    return std::unexpected(fmt::format("{} is not a desktop entry", file.string()));
  // A missing key and an unparsable value both give the default, so an entry with neither key
  // counts as enabled.
  auto flag = [&](const char* key, bool otherwise) {
    GError* e = nullptr;
    gboolean value = g_key_file_get_boolean(k.get(), kGroup, key, &e);
    if (e != nullptr) {
      g_error_free(e);
      return otherwise;
    }
    return value != FALSE;
  };
  return !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
}

Result<fs::path> applications_dir() {
  auto home = user_data_home();
  if (!home) return home;
  return *home / "applications";
}

Result<std::string> url_handler_id(std::string_view identifier) {
  // The identifier becomes a file name, so a slash would lead into another directory and a leading
  // dot would hide the file. Refusing an empty one also matters to claim_url_schemes, whose prefix
  // test would match every id.
  if (identifier.empty() || identifier.find('/') != std::string_view::npos ||
      identifier.starts_with(".") || has_control(identifier))
    return std::unexpected(fmt::format("\"{}\" cannot name a desktop entry", identifier));
  return std::string(identifier) + "-url-handler.desktop";
}

Result<std::string> url_handler_entry(std::string_view product_name, const fs::path& executable,
                                      const std::vector<std::string>& schemes,
                                      std::string_view icon) {
  if (schemes.empty()) return std::unexpected(std::string("no link scheme to register"));
  // %u hands the program a single link per launch, and no_display keeps this helper entry out of
  // application menus.
  DesktopEntry entry{.name = std::string(product_name),
                     .executable = executable,
                     .field_code = "%u",
                     .icon = std::string(icon),
                     .no_display = true};
  for (const auto& scheme : schemes) {
    if (!valid_scheme(scheme))
      return std::unexpected(fmt::format("\"{}\" is not a URL scheme", scheme));
    entry.mime_types.push_back("x-scheme-handler/" + scheme);
  }
  return desktop_entry_text(entry);
}

namespace {

// update-desktop-database rebuilds mimeinfo.cache, which launchers that do not read every
// entry themselves (xdg-mime, older GIO, file managers) look handlers up in.
bool refresh_mime_cache(const fs::path& dir) {
  gchar* tool = g_find_program_in_path("update-desktop-database");
  // A missing tool is reported as false, not as an error; the entry itself is still in place.
  if (tool == nullptr) return false;
  // The spawn flags do not ask for a path search, so argv[0] is the full path found above. The
  // call blocks until the tool exits.
  const gchar* argv[] = {tool, "-q", dir.c_str(), nullptr};
  gint status = 0;
  gboolean ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                   nullptr, nullptr, nullptr, &status, nullptr);
  g_free(tool);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

}  // namespace

Result<SchemeRegistration> register_url_schemes(const fs::path& dir, std::string_view identifier,
                                                std::string_view product_name,
                                                const fs::path& executable,
                                                const std::vector<std::string>& schemes,
                                                std::string_view icon) {
  auto id = url_handler_id(identifier);
  if (!id) return std::unexpected(id.error());
  auto text = url_handler_entry(product_name, executable, schemes, icon);
  if (!text) return std::unexpected(text.error());
  SchemeRegistration out;
  auto written = write_file_if_changed(dir / *id, *text);
  if (!written) return std::unexpected(written.error());
  out.written = *written;
  // An unchanged entry beside an existing cache skips the tool, which keeps repeated registrations
  // cheap. A failed refresh is recorded in the result and does not fail the registration.
  if (out.written || !fs::exists(dir / "mimeinfo.cache"))
    out.cache_refreshed = refresh_mime_cache(dir);
  return out;
}

// Returns the schemes newly taken over; those already ours are left out. An error stops the loop,
// but defaults set for earlier schemes stay set although the list is lost.
Result<std::vector<std::string>> claim_url_schemes(std::string_view identifier,
                                                   const std::vector<std::string>& schemes) {
  auto id = url_handler_id(identifier);
  if (!id) return std::unexpected(id.error());
  std::vector<std::string> claimed;
  for (const auto& scheme : schemes) {
    GAppInfo* current = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    // Stays empty when the scheme has no default or its handler has no id, and so counts as not
    // ours.
    std::string current_id;
    if (current != nullptr) {
      if (const char* cid = g_app_info_get_id(current)) current_id = cid;
      g_object_unref(current);
    }
    // Ours unless an entry of ours (the installed one, say) is the default already.
    if (current_id.starts_with(identifier)) continue;
    GDesktopAppInfo* ours = g_desktop_app_info_new(id->c_str());
    if (ours == nullptr) return std::unexpected(fmt::format("the desktop does not find {}", *id));
    GError* error = nullptr;
    const std::string type = "x-scheme-handler/" + scheme;
    gboolean done = g_app_info_set_as_default_for_type(G_APP_INFO(ours), type.c_str(), &error);
    g_object_unref(ours);
    if (!done)
      return std::unexpected(fmt::format("cannot make {} the handler of {}: {}", *id, type,
                                         gerror_text(error, "failed")));
    claimed.push_back(scheme);
  }
  return claimed;
}

}  // namespace shell::gtk
