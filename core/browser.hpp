// Chrome and Edge as the product sees them: whether each is installed, its profiles, and in
// which profiles the product's own extension is installed and enabled (and since when), all
// read afresh from the browsers' own files; and starting a browser in a chosen profile.
// Every missing, unreadable or malformed file, folder, key or value counts as absent, so
// detection never fails. The folders follow the Windows layout (LOCALAPPDATA, ProgramFiles,
// App Paths) through `sys::Environment` and `sys::Registry`, which also know the Linux places.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/commands.hpp"
#include "core/core.hpp"
#include "core/json.hpp"
#include "core/sys/platform.hpp"

namespace zelmor_core::browser {

class Kind {
 public:
  enum Value : std::uint8_t { chrome, edge };
  constexpr Kind() = default;  // chrome
  constexpr Kind(Value v) : value_(v) {}
  constexpr Value value() const { return value_; }
  constexpr bool operator==(const Kind&) const = default;

  std::string_view json_text() const;         // "chrome", "edge"
  std::string_view exe_name() const;          // "chrome.exe", "msedge.exe"
  std::string_view program_path() const;      // under a program folder, Windows separators
  std::string_view user_data_folder() const;  // under LOCALAPPDATA

  Json serialize() const;
  // Exactly "chrome" or "edge"; the error says what was wrong.
  static std::expected<Kind, std::string> deserialize(const Json& json);
  // A command's `browser` argument (the same rule).
  static std::expected<Kind, std::string> from_command_arg(const Json& json);

 private:
  Value value_ = chrome;
};

struct BrowserProfile {
  Kind browser = Kind::chrome;
  std::string dir;
  std::string name;
  bool last_used = false;
  bool has_ext = false;
  std::uint64_t installed_at = 0;  // Unix ms; 0 when unknown or without the extension

  // {"browser", "dir", "name", "lastUsed", "hasExt", "installedAt"}
  Json serialize() const;
};

struct BrowserStatus {
  bool chrome = false;
  bool edge = false;
  std::vector<BrowserProfile> profiles;  // Chrome's, then Edge's

  // {"chrome", "edge", "profiles"}
  Json serialize() const;
};

// "chrome" or "edge" exactly; anything else is none.
std::optional<Kind> parse_kind(std::string_view text);

// Extension id -> its settings object, from "Preferences" then "Secure Preferences".
using ExtensionSettings = std::map<std::string, Json>;

// `ProductInfo.base` without its leading "https://" and "http://" and trailing "/".
std::string product_host(std::string_view base);

// Each looks through `facilities`' registry, environment and process launcher.
std::optional<std::filesystem::path> find_exe(const sys::Platform& facilities, Kind kind);
BrowserStatus status(const sys::Platform& facilities, std::string_view host);
std::vector<BrowserProfile> list_profiles(const sys::Platform& facilities, Kind kind,
                                          std::string_view host);
std::optional<BrowserProfile> profile_filter(std::string_view folder,
                                             const std::filesystem::path& user_data,
                                             const Json& cache, std::string_view host, Kind kind,
                                             std::string_view last_used);
// Found: the install time in Unix ms (0 when none could be found); not found: none.
std::optional<std::uint64_t> profile_extension(const std::filesystem::path& profile,
                                               std::string_view host);
bool is_own_extension(const Json& manifest, std::string_view host);
// Whether one extension's settings entry turns the extension off.
bool is_disabled(const Json& entry);
std::optional<std::uint64_t> chrome_time_to_unix_ms(const ExtensionSettings& settings,
                                                    std::string_view id);
std::optional<Json> read_json_file(const std::filesystem::path& path);

// Starts the browser with "--profile-directory=<profile>" (when given) and then the URL
// (when given), each as one argument; nobody waits for it.
std::expected<void, std::string> launch(const sys::Platform& facilities, Kind kind,
                                        const std::optional<std::string>& profile,
                                        const std::optional<std::string>& url);
// "<exe name> is not installed"
std::string not_installed_error(Kind kind);

}  // namespace zelmor_core::browser

namespace zelmor_core::commands {
// The product host's `BrowserStatus`, scanned on the blocking pool.
asio::awaitable<Answer> browser_status(std::shared_ptr<Core> core);
// Checks the URL ("only https links"), then the profile ("bad profile"), then launches.
Answer browser_open(const Core& core, browser::Kind browser,
                    const std::optional<std::string>& profile, const std::string& url);
}  // namespace zelmor_core::commands
