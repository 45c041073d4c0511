/*
 * Finds the Chrome and Edge programs and their profiles, tells which profiles carry the product's
 * own extension, and starts a browser on request. A status request cuts the product's base address
 * down to a host, then on a blocking job lists each browser's profiles from its "Local State" file
 * and looks through each profile's settings and extension folders for a manifest whose search
 * address names that host. An open request checks its arguments first, then finds the program and
 * starts it. Files that are missing or malformed count as absent, so one bad profile does not
 * spoil the list.
 */
#include "core/browser.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "core/runtime.hpp"
#include "core/sys/platform.hpp"

namespace zelmor_core::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMicrosTo1970 = 11644473600000000;  // from 1601-01-01
constexpr std::uint64_t kMillisTo1970 = 11644473600000;

// The value at a path of object keys, or null when any step is missing or not an object.
const Json* at(const Json& json, std::initializer_list<std::string_view> keys) {
  // The result points into the caller's document and is valid only as long as that document lives.
  // Each key is taken whole, so a dot or slash in a profile's folder name does not split it.
  const Json* node = &json;
  for (auto key : keys) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

// Only a full path counts: one relative to the working folder could start another program.
bool is_program_file(const fs::path& path) {
  // The error-code overload turns an unreadable path into false instead of an exception, so a
  // search can move on to its next candidate.
  std::error_code ec;
  return path.is_absolute() && fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A non-negative integer, whichever way the JSON holds it.
std::optional<std::uint64_t> non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  // Negative numbers, floats such as 1.0 and values that are not numbers all end here.
  return std::nullopt;
}

// The folder's creation time; none when the file system does not tell or it lies before 1970.
std::optional<std::uint64_t> creation_ms(const fs::path& folder) {
  struct statx stx {};
  if (::statx(AT_FDCWD, folder.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &stx) != 0)
    return std::nullopt;
  // The call can succeed on a file system that keeps no creation time; only the returned mask
  // tells whether the field was filled in.
  if ((stx.stx_mask & STATX_BTIME) == 0 || stx.stx_btime.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000;
}

std::uint64_t install_time(const ExtensionSettings& settings, const std::string& id,
                           const fs::path& folder) {
  // The browser's own record wins over the folder's creation time, and 0 stands for a time that
  // neither source gives.
  if (auto t = chrome_time_to_unix_ms(settings, id)) return *t;
  return creation_ms(folder).value_or(0);
}

// The sub-folders of a folder, by name, so that the first match is the same on every machine.
// An entry that cannot be read as a folder (a dangling link, a link loop, a file) is skipped
// and the listing goes on with the rest; a listing that fails part way keeps what it read.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code unreadable;
    if (it->is_directory(unreadable) && !unreadable) out.push_back(it->path());
  }
  // Names sort as text, not as version numbers: "1.10_0" comes before "1.9_0".
  std::sort(out.begin(), out.end());
  return out;
}

bool own_extension_in(const fs::path& folder, std::string_view host) {
  auto manifest = read_json_file(folder / "manifest.json");
  return manifest && is_own_extension(*manifest, host);
}

}  // namespace

// This and the next three mappings treat whatever is not chrome as edge, so a third kind would
// need its own branch in each of them.
std::string_view Kind::json_text() const {
  return value_ == chrome ? "chrome" : "edge";
}
std::string_view Kind::exe_name() const {
  return value_ == chrome ? "chrome.exe" : "msedge.exe";
}
std::string_view Kind::program_path() const {
  return value_ == chrome ? "Google\\Chrome\\Application\\chrome.exe"
                          : "Microsoft\\Edge\\Application\\msedge.exe";
}
std::string_view Kind::user_data_folder() const {
  return value_ == chrome ? "Google/Chrome/User Data" : "Microsoft/Edge/User Data";
}

Json Kind::serialize() const {
  return Json(json_text());
}

std::optional<Kind> parse_kind(std::string_view text) {
  if (text == "chrome") return Kind::chrome;
  if (text == "edge") return Kind::edge;
  return std::nullopt;
}

std::expected<Kind, std::string> Kind::deserialize(const Json& json) {
  // The replace handler matters in both messages below: with the default one, dump throws on text
  // that is not valid UTF-8, and the caller would get an exception instead of an error value.
  if (!json.is_string())
    return std::unexpected(
        "invalid type: " + json.dump(-1, ' ', false, Json::error_handler_t::replace) +
        ", expected \"chrome\" or \"edge\"");
  if (auto kind = parse_kind(json.get_ref<const std::string&>())) return *kind;
  return std::unexpected("unknown browser " +
                         json.dump(-1, ' ', false, Json::error_handler_t::replace) +
                         ", expected \"chrome\" or \"edge\"");
}

std::expected<Kind, std::string> Kind::from_command_arg(const Json& json) {
  return deserialize(json);
}

Json BrowserProfile::serialize() const {
  Json out = Json::object();
  out["browser"] = browser.serialize();
  out["dir"] = dir;
  out["name"] = name;
  out["lastUsed"] = last_used;
  out["hasExt"] = has_ext;
  out["installedAt"] = installed_at;
  return out;
}

Json BrowserStatus::serialize() const {
  Json out = Json::object();
  out["chrome"] = chrome;
  out["edge"] = edge;
  Json list = Json::array();
  for (const auto& p : profiles) list.push_back(p.serialize());
  out["profiles"] = std::move(list);
  return out;
}

// Only the scheme and trailing slashes go; a port or a path in between stays and becomes part of
// what is_own_extension looks for.
std::string product_host(std::string_view base) {
  while (base.starts_with("https://")) base.remove_prefix(8);
  while (base.starts_with("http://")) base.remove_prefix(7);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::optional<Json> read_json_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which the next line turns into
  // "no document".
  Json json = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

bool is_own_extension(const Json& manifest, std::string_view host) {
  const Json* url = at(manifest, {"chrome_settings_overrides", "search_provider", "search_url"});
  if (url == nullptr || !url->is_string()) return false;
  // The marks on both sides pin the whole host. For host "a.b" the needle "://a.b/" matches
  // neither "://x.a.b/" nor "://a.b.c/".
  std::string needle = "://" + std::string(host) + "/";
  return url->get_ref<const std::string&>().find(needle) != std::string::npos;
}

// An entry is disabled when its state is 0 or when it gives a reason, held either as a non-empty
// array or as a non-zero number. An entry with neither field counts as enabled.
bool is_disabled(const Json& entry) {
  if (!entry.is_object()) return false;
  if (auto state = entry.find("state"); state != entry.end()) {
    // A state that is not a non-negative integer gives an empty optional, which never equals 0, so
    // it does not disable the entry.
    if (non_negative_integer(*state) == std::uint64_t{0}) return true;
  }
  if (auto reasons = entry.find("disable_reasons"); reasons != entry.end()) {
    if (reasons->is_array() && !reasons->empty()) return true;
    if (auto n = non_negative_integer(*reasons); n && *n != 0) return true;
  }
  return false;
}

// Turns the decimal text of microseconds since 1601 into Unix milliseconds: "13344473600000000"
// becomes 13344473600000 after the division and 1700000000000 after the subtraction. Text that is
// missing, malformed or too large gives none, so install_time falls back to the folder.
std::optional<std::uint64_t> chrome_time_to_unix_ms(const ExtensionSettings& settings,
                                                    std::string_view id) {
  auto entry = settings.find(std::string(id));
  if (entry == settings.end()) return std::nullopt;
  const Json* time = at(entry->second, {"first_install_time"});
  if (time == nullptr || !time->is_string()) return std::nullopt;
  std::string_view digits = time->get_ref<const std::string&>();
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. The largest value ends in 5, so with n at
    // 1844674407370955161 a next digit of 5 still fits, while 6 lowers the limit by one and is
    // refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  // Refusing times up to 1970 keeps the unsigned subtraction below from wrapping round to a huge
  // number.
  if (n <= kMicrosTo1970) return std::nullopt;
  return n / 1000 - kMillisTo1970;
}

// Looks in two places: the profile's own "Extensions" folder, laid out as id and then version, and
// after that the folders which the settings name by full path. The first enabled match ends the
// search and gives its install time, which may be 0; none means that no enabled copy was found.
std::optional<std::uint64_t> profile_extension(const fs::path& profile, std::string_view host) {
  ExtensionSettings merged;
  for (const char* file : {"Preferences", "Secure Preferences"}) {
    auto prefs = read_json_file(profile / file);
    if (!prefs) continue;
    const Json* settings = at(*prefs, {"extensions", "settings"});
    if (settings == nullptr || !settings->is_object()) continue;
    // "Secure Preferences" is read second, so for an id found in both files its entry replaces the
    // earlier one whole; the fields are not merged.
    for (const auto& [id, entry] : settings->items()) merged.insert_or_assign(id, entry);
  }

  for (const auto& id_folder : list_folder(profile / "Extensions")) {
    for (const auto& version : list_folder(id_folder)) {
      if (!own_extension_in(version, host)) continue;
      std::string id = id_folder.filename().string();
      // An extension folder without a settings entry counts as enabled; only an entry that says
      // otherwise rules it out.
      if (auto entry = merged.find(id); entry != merged.end() && is_disabled(entry->second))
        continue;
      return install_time(merged, id, version);
    }
  }

  for (const auto& [id, entry] : merged) {
    const Json* path = at(entry, {"path"});
    if (path == nullptr || !path->is_string()) continue;
    fs::path folder = path->get<std::string>();
    // A relative path would be resolved against this program's working folder, not the profile, so
    // it is left out here.
    if (!folder.is_absolute()) continue;
    if (!own_extension_in(folder, host)) continue;
    if (is_disabled(entry)) continue;
    return install_time(merged, id, folder);
  }
  return std::nullopt;
}

// None when the folder is gone, since the browser's cache can still list a profile that was
// removed. An install time of 0 can mean either no extension or an unknown time; has_ext tells the
// two apart.
std::optional<BrowserProfile> profile_filter(std::string_view folder, const fs::path& user_data,
                                             const Json& cache, std::string_view host, Kind kind,
                                             std::string_view last_used) {
  fs::path profile = user_data / std::string(folder);
  if (!is_folder(profile)) return std::nullopt;
  std::string name(folder);
  if (const Json* cached = at(cache, {folder, "name"}); cached != nullptr && cached->is_string())
    name = cached->get<std::string>();
  auto ext = profile_extension(profile, host);
  return BrowserProfile{.browser = kind,
                        .dir = std::string(folder),
                        .name = std::move(name),
                        .last_used = folder == last_used,
                        .has_ext = ext.has_value(),
                        .installed_at = ext.value_or(0)};
}

std::vector<BrowserProfile> list_profiles(const sys::Platform& facilities, Kind kind,
                                          std::string_view host) {
  auto user_data = facilities.environment->local_app_data(kind.user_data_folder());
  if (!user_data) return {};
  std::string last_used = "Default";
  Json cache = Json::object();
  if (auto local_state = read_json_file(*user_data / "Local State")) {
    if (const Json* last = at(*local_state, {"profile", "last_used"}); last && last->is_string())
      last_used = last->get<std::string>();
    if (const Json* info = at(*local_state, {"profile", "info_cache"}); info && info->is_object())
      cache = *info;
  }
  std::vector<std::string> folders;
  for (const auto& [key, value] : cache.items()) folders.push_back(key);
  // The fallback applies only when the cache names no profile at all, so "Default" is never added
  // beside cached ones.
  if (folders.empty() && is_folder(*user_data / "Default")) folders.push_back("Default");

  std::vector<BrowserProfile> profiles;
  for (const auto& folder : folders)
    if (auto p = profile_filter(folder, *user_data, cache, host, kind, last_used))
      profiles.push_back(std::move(*p));
  // Profiles with the extension come first, even before a last-used one without it; the last-used
  // profile leads within each group, and the rest follow by folder name as text, so "Profile 10"
  // precedes "Profile 2".
  std::stable_sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) {
    if (a.has_ext != b.has_ext) return a.has_ext;
    if (a.last_used != b.last_used) return a.last_used;
    return a.dir < b.dir;
  });
  return profiles;
}

std::optional<fs::path> find_exe(const sys::Platform& p, Kind kind) {
  std::string app_paths =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(kind.exe_name());
  // The user's own registration is tried before the machine's. A missing key, an unreadable value
  // or a path that is no program file moves the search on to the next source.
  for (auto hive : {sys::Hive::kCurrentUser, sys::Hive::kLocalMachine}) {
    auto key = p.registry->open_key(hive, app_paths, sys::Access::kRead);
    if (!key) continue;
    auto value = (*key)->get_value("");
    if (!value) continue;
    auto text = sys::value_text(*value);
    if (!text) continue;
    // The value may be wrapped in quotes; left in place, a leading one would keep the path from
    // counting as absolute. The view points into text, which lives until the end of this round.
    std::string_view candidate = *text;
    while (candidate.starts_with('"')) candidate.remove_prefix(1);
    while (candidate.ends_with('"')) candidate.remove_suffix(1);
    if (is_program_file(fs::path(candidate))) return fs::path(candidate);
  }
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    auto folder = p.environment->variable(variable);
    if (!folder || folder->empty()) continue;
    auto candidate = sys::join_windows_path(*folder, kind.program_path());
    if (is_program_file(candidate)) return candidate;
  }
  if (auto installed = p.environment->installed_program(kind.exe_name());
      installed && is_program_file(*installed))
    return installed;
  return std::nullopt;
}

BrowserStatus status(const sys::Platform& facilities, std::string_view host) {
  BrowserStatus out;
  // Each browser's list is sorted on its own, so an Edge profile with the extension still comes
  // after a Chrome profile without it.
  out.profiles = list_profiles(facilities, Kind::chrome, host);
  auto edge = list_profiles(facilities, Kind::edge, host);
  out.profiles.insert(out.profiles.end(), std::make_move_iterator(edge.begin()),
                      std::make_move_iterator(edge.end()));
  out.chrome = find_exe(facilities, Kind::chrome).has_value();
  out.edge = find_exe(facilities, Kind::edge).has_value();
  return out;
}

std::string not_installed_error(Kind kind) {
  return std::string(kind.exe_name()) + " is not installed";
}

// Passes the profile and url on unchecked; browser_open vets both before it calls this. A missing
// profile leaves the choice to the browser.
std::expected<void, std::string> launch(const sys::Platform& facilities, Kind kind,
                                        const std::optional<std::string>& profile,
                                        const std::optional<std::string>& url) {
  auto exe = find_exe(facilities, kind);
  if (!exe) return std::unexpected(not_installed_error(kind));
  std::vector<std::string> args;
  if (profile) args.push_back("--profile-directory=" + *profile);
  if (url) args.push_back(*url);
  return facilities.processes->start(*exe, args);
}

}  // namespace zelmor_core::browser

namespace zelmor_core::commands {

namespace {

// Beyond the blanks and quotes the page may never send, "." and ".." would point the browser
// at the user-data folder itself or its parent, and a NUL would cut the argument short.
bool bad_profile(std::string_view profile) {
  // The explicit length of 4 keeps the NUL in the set of refused characters; built from the
  // literal alone, the view would stop before it. The leading dash is refused as well, and an
  // empty name is not the same as no profile, which browser_open allows.
  return profile.empty() || profile.starts_with('-') ||
         profile.find_first_of(std::string_view("\"/\\\0", 4)) != std::string_view::npos ||
         profile == "." || profile == "..";
}

}  // namespace

// The pointer is taken by value, so the coroutine's frame keeps the core, and with it the
// facilities, alive until the job ends. An exception from the job becomes an error answer.
asio::awaitable<Answer> browser_status(std::shared_ptr<Core> core) {
  std::string host = browser::product_host(core->info.base);
  const sys::Platform& facilities = core->facilities;
  try {
    // References into this frame, which outlives the job (see startup_get).
    co_return co_await rt::blocking(core->runtime, [&facilities, &host] {
      return browser::status(facilities, host).serialize();
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

Answer browser_open(const Core& core, browser::Kind browser,
                    const std::optional<std::string>& profile, const std::string& url) {
  // An empty url is allowed and opens the browser without a page. The prefix test is
  // case-sensitive, and it also means that a url can never start with a dash and be read as a
  // switch.
  if (!url.empty() && !url.starts_with("https://"))
    return std::unexpected(std::string("only https links"));
  if (profile && bad_profile(*profile)) return std::unexpected(std::string("bad profile"));
  // An empty url is turned into none here, since launch would otherwise add an empty argument to
  // the command.
  auto launched = browser::launch(core.facilities, browser, profile,
                                  url.empty() ? std::nullopt : std::optional<std::string>(url));
  if (!launched) return std::unexpected(launched.error());
  return nullptr;
}

}  // namespace zelmor_core::commands
