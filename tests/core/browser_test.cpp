/*
 * Checks how browser profiles, the product's own extension and the browser programs are found, and
 * how a browser is started. The fixture lays out real folders and files in a temporary directory,
 * points LOCALAPPDATA at it and backs registry, environment and process starts with fakes. From
 * there, listing reads Local State for the profiles and looks in each one for an extension whose
 * search address names the product host, using the preference files to tell whether it is disabled
 * and when it was installed. Opening validates the address and the profile, finds the program and
 * passes both on as arguments.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/browser.hpp"
#include "core/sys/fake/environment.hpp"
#include "core/sys/fake/process.hpp"
#include "core/sys/fake/registry.hpp"
#include "core/sys/platform.hpp"
#include "tests/support/core_fixture.hpp"

namespace zc = zelmor_core;
namespace sys = zelmor_core::sys;
namespace br = zelmor_core::browser;
namespace fs = std::filesystem;
using zc::Json;
using namespace std::chrono_literals;

namespace {

using zelmor_core::testing::write_file;

constexpr std::string_view kHost = "quorvantis.zelmor.app";
// 2024-01-17T21:20:00Z as Chrome writes it: microseconds since 1601-01-01.
constexpr std::string_view kChromeTime = "13350000000000000";
// The same moment in Unix milliseconds: 13350000000000000 / 1000 = 13350000000000, less the
// 11644473600000 milliseconds between 1601 and 1970.
constexpr std::uint64_t kChromeTimeMs = 1705526400000;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(zc::now_ms());
}

// The smallest manifest that counts as the product's own: the search address nested under the
// settings overrides is what is_own_extension looks at. Another address makes it foreign.
Json own_manifest(std::string url = "https://quorvantis.zelmor.app/search?q={searchTerms}") {
  return Json{{"name", "Quorvantis"},
              {"chrome_settings_overrides", {{"search_provider", {{"search_url", url}}}}}};
}

// A LOCALAPPDATA of Chrome and Edge folders built in a temporary folder.
class Browsers : public testing::Test {
 protected:
  // The core shares these pointers, so what a test later sets in env_ or registry_ is seen by the
  // functions under test without building the core again.
  void SetUp() override {
    env_->set("LOCALAPPDATA", local_.path().string());
    core_ = std::make_unique<zc::testing::CoreFixture>(
        sys::Platform{.registry = registry_, .processes = launcher_, .environment = env_});
  }
  // The facilities the core holds, which the functions under test are given.
  sys::Platform& facilities() { return core_->core->facilities; }

  fs::path user_data(br::Kind kind = br::Kind::chrome) {
    return sys::join_windows_path(local_.path(), kind.user_data_folder());
  }
  // Makes the folder as well as naming it. Listing drops a profile that has no folder on disk, so
  // tests call this even when they ignore the path.
  fs::path profile(std::string_view dir, br::Kind kind = br::Kind::chrome) {
    auto p = user_data(kind) / std::string(dir);
    fs::create_directories(p);
    return p;
  }
  // A missing last_used leaves the key out of the file, which is a different case from an empty
  // text. The value is Json so that a wrong type can be written too.
  void local_state(std::optional<Json> last_used, Json info_cache,
                   br::Kind kind = br::Kind::chrome) {
    Json profile = {{"info_cache", std::move(info_cache)}};
    if (last_used) profile["last_used"] = *last_used;
    write_file(user_data(kind) / "Local State", Json{{"profile", profile}}.dump());
  }
  // Returns the version folder, one level below the id, since its creation time stands in for a
  // missing install time.
  fs::path extension(const fs::path& profile, std::string_view id, Json manifest = own_manifest(),
                     std::string_view version = "1.2.0_0") {
    auto folder = profile / "Extensions" / std::string(id) / std::string(version);
    write_file(folder / "manifest.json", manifest.dump());
    return folder;
  }
  // Writes the whole file, so a test that calls it again must repeat the entries it wants to keep.
  void prefs(const fs::path& profile, Json settings, const char* file = "Preferences") {
    write_file(profile / file, Json{{"extensions", {{"settings", std::move(settings)}}}}.dump());
  }
  std::vector<std::string> dirs(br::Kind kind = br::Kind::chrome) {
    std::vector<std::string> out;
    for (const auto& p : br::list_profiles(facilities(), kind, kHost)) out.push_back(p.dir);
    return out;
  }
  void executable(const fs::path& path) {
    write_file(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  // Declared first and therefore destroyed last: the core, declared at the end, goes away while
  // its folders and fakes still exist.
  zc::testing::TempDir local_;
  std::shared_ptr<sys::fake::Environment> env_ = std::make_shared<sys::fake::Environment>();
  std::shared_ptr<sys::fake::Registry> registry_ = std::make_shared<sys::fake::Registry>();
  std::shared_ptr<sys::fake::ProcessLauncher> launcher_ =
      std::make_shared<sys::fake::ProcessLauncher>();
  std::unique_ptr<zc::testing::CoreFixture> core_;
};

TEST(BrowserKind, JsonIsExactlyTheTwoTexts) {
  EXPECT_EQ(br::Kind(br::Kind::chrome).serialize(), Json("chrome"));
  EXPECT_EQ(br::Kind(br::Kind::edge).serialize(), Json("edge"));
  EXPECT_EQ(br::Kind::deserialize(Json("edge")), br::Kind(br::Kind::edge));
  EXPECT_EQ(br::Kind::from_command_arg(Json("chrome")), br::Kind(br::Kind::chrome));
  // The texts are matched with their case, and values that are not text give no kind instead of an
  // error.
  for (const Json& bad : {Json("Chrome"), Json("firefox"), Json(""), Json(1), Json(nullptr)})
    EXPECT_FALSE(br::Kind::deserialize(bad)) << bad.dump();
  EXPECT_EQ(br::parse_kind("edge"), br::Kind(br::Kind::edge));
  EXPECT_EQ(br::parse_kind("EDGE"), std::nullopt);
}

TEST(BrowserHost, FromTheProductBase) {
  EXPECT_EQ(br::product_host("https://quorvantis.zelmor.app"), "quorvantis.zelmor.app");
  EXPECT_EQ(br::product_host("https://https://x.test//"), "x.test");
  EXPECT_EQ(br::product_host("http://127.0.0.1:8787/"), "127.0.0.1:8787");
  EXPECT_EQ(br::product_host("http://https://x.test"), "https://x.test");
}

TEST(BrowserRecords, JsonKeysInOrder) {
  br::BrowserStatus status{.chrome = true,
                           .profiles = {{.browser = br::Kind::edge,
                                         .dir = "Profile 1",
                                         .name = "Work",
                                         .last_used = true,
                                         .has_ext = true,
                                         .installed_at = kChromeTimeMs}}};
  // Comparing the dumped text, not the parsed value, pins the order of the keys. The edge flag was
  // not set above and has to come out as false.
  EXPECT_EQ(status.serialize().dump(),
            R"({"chrome":true,"edge":false,"profiles":[{"browser":"edge","dir":"Profile 1",)"
            R"("name":"Work","lastUsed":true,"hasExt":true,"installedAt":1705526400000}]})");
}

TEST(OwnExtension, SearchUrlMustNameTheHostBetweenSchemeAndPath) {
  struct Case {
    Json manifest;
    bool own;
  };
  // The host must stand directly between "://" and a slash, in the same case. So an address that
  // stops after the host fails, as do a longer name at either end and one without a scheme. A
  // manifest of the wrong shape is simply not the product's own.
  for (const auto& c : {
           Case{own_manifest(), true},
           Case{own_manifest("http://quorvantis.zelmor.app/"), true},
           Case{own_manifest("https://quorvantis.zelmor.app"), false},
           Case{own_manifest("quorvantis.zelmor.app/search"), false},
           Case{own_manifest("https://xquorvantis.zelmor.app/"), false},
           Case{own_manifest("https://quorvantis.zelmor.app.evil.test/"), false},
           Case{own_manifest("https://QUORVANTIS.zelmor.app/"), false},
           Case{own_manifest("https://other.test/s"), false},
           Case{Json{{"chrome_settings_overrides", {{"search_provider", {{"search_url", 1}}}}}},
                false},
           Case{Json{{"chrome_settings_overrides", "x"}}, false},
           Case{Json::array(), false},
       }) {
    EXPECT_EQ(br::is_own_extension(c.manifest, kHost), c.own) << c.manifest.dump();
  }
}

TEST(ExtensionSettings, DisabledRule) {
  struct Case {
    const char* entry;
    bool disabled;
  };
  // An entry is disabled by the integer 0 as its state, or by reasons that are a non-empty list or
  // a positive integer. Other types do not count: "0" and 0.0 are no disabling state, and -1, 1.5,
  // "1" and {} are no reasons. One of the two is enough, so state 1 with reasons [1] is disabled.
  for (const auto& c : {
           Case{R"({"state": 0})", true},
           Case{R"({"state": 1})", false},
           Case{R"({"state": "0"})", false},
           Case{R"({"state": 0.0})", false},
           Case{R"({"state": 1, "disable_reasons": []})", false},
           Case{R"({"state": 1, "disable_reasons": 0})", false},
           Case{R"({"state": 1, "disable_reasons": [1]})", true},
           Case{R"({"state": 1, "disable_reasons": 1})", true},
           Case{R"({"disable_reasons": 8192})", true},
           Case{R"({"disable_reasons": -1})", false},
           Case{R"({"disable_reasons": 1.5})", false},
           Case{R"({"disable_reasons": "1"})", false},
           Case{R"({"disable_reasons": {}})", false},
           Case{R"({})", false},
           Case{R"("x")", false},
       }) {
    EXPECT_EQ(br::is_disabled(Json::parse(c.entry)), c.disabled) << c.entry;
  }
}

TEST(ExtensionSettings, FirstInstallTime) {
  struct Case {
    Json value;
    std::optional<std::uint64_t> ms;
  };
  // The text may have one plus sign and leading zeros, but no spaces or minus, and it must fit in
  // 64 bits. Division drops the rest: 11644473600001999 / 1000 is 11644473600001, which leaves 1.
  // A time at or before 1970 gives nothing, and so does a JSON number, even with the right digits.
  for (const auto& c : {
           Case{Json(kChromeTime), kChromeTimeMs},
           Case{Json("+13350000000000000"), kChromeTimeMs},
           Case{Json("013350000000000000"), kChromeTimeMs},
           Case{Json("11644473600001999"), 1},
           Case{Json("11644473600000000"), std::nullopt},
           Case{Json("0"), std::nullopt},
           Case{Json("18446744073709551615"), 18446744073709551ull - 11644473600000ull},
           Case{Json("18446744073709551616"), std::nullopt},
           Case{Json("-13350000000000000"), std::nullopt},
           Case{Json(" 13350000000000000"), std::nullopt},
           Case{Json("13350000000000000 "), std::nullopt},
           Case{Json("++1"), std::nullopt},
           Case{Json("+"), std::nullopt},
           Case{Json(""), std::nullopt},
           Case{Json(13350000000000000ull), std::nullopt},
       }) {
    br::ExtensionSettings settings{{"abc", Json{{"first_install_time", c.value}}}};
    EXPECT_EQ(br::chrome_time_to_unix_ms(settings, "abc"), c.ms) << c.value.dump();
  }
  EXPECT_EQ(br::chrome_time_to_unix_ms({}, "abc"), std::nullopt);
}

TEST_F(Browsers, NoLocalStateButADefaultFolder) {
  profile("Default");
  auto profiles = br::list_profiles(facilities(), br::Kind::chrome, kHost);
  ASSERT_EQ(profiles.size(), 1u);
  // Without Local State the Default folder alone makes one profile, named after its folder and
  // taken as the last used. Edge has no such folder here and yields an empty list.
  EXPECT_EQ(profiles[0].serialize(),
            Json::parse(R"({"browser":"chrome","dir":"Default","name":"Default","lastUsed":true,)"
                        R"("hasExt":false,"installedAt":0})"));
  EXPECT_TRUE(br::list_profiles(facilities(), br::Kind::edge, kHost).empty());
}

TEST_F(Browsers, NothingWithoutLocalAppData) {
  profile("Default");
  env_->unset("LOCALAPPDATA");
  auto program_files = local_.path() / "pf";
  executable(program_files / "Google" / "Chrome" / "Application" / "chrome.exe");
  env_->set("ProgramFiles", program_files.string());
  // The two halves of the status are independent: profiles need LOCALAPPDATA, while the program is
  // still found through ProgramFiles.
  auto status = br::status(facilities(), kHost);
  EXPECT_TRUE(status.profiles.empty());
  EXPECT_TRUE(status.chrome);
  EXPECT_FALSE(status.edge);
}

TEST_F(Browsers, LastUsedComesFirstThenHasExtBeforeIt) {
  local_state("Profile 2", {{"Default", {{"name", "Alice"}}}, {"Profile 2", {{"name", "Work"}}}});
  auto alice = profile("Default");
  profile("Profile 2");
  auto listed = br::list_profiles(facilities(), br::Kind::chrome, kHost);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].dir, "Profile 2");
  EXPECT_EQ(listed[0].name, "Work");
  EXPECT_TRUE(listed[0].last_used);
  EXPECT_EQ(listed[1].name, "Alice");
  EXPECT_FALSE(listed[1].last_used);

  // Having the extension outranks being last used, so Default moves ahead of Profile 2 once its
  // extension is in place.
  extension(alice, "abcdefghijklmnopabcdefghijklmnop");
  prefs(alice, {{"abcdefghijklmnopabcdefghijklmnop",
                 {{"state", 1}, {"first_install_time", kChromeTime}}}});
  listed = br::list_profiles(facilities(), br::Kind::chrome, kHost);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].dir, "Default");
  EXPECT_TRUE(listed[0].has_ext);
  EXPECT_EQ(listed[0].installed_at, kChromeTimeMs);
  EXPECT_EQ(listed[1].dir, "Profile 2");
}

TEST_F(Browsers, OtherwiseByFolderNameBytes) {
  // Four things are tried at once: a last used profile that is not listed, names that are absent
  // or not text, which fall back to the folder name, and a listed profile without a folder, which
  // is left out.
  local_state("Gone", {{"Profile 2", Json::object()},
                       {"Profile 10", {{"name", 7}}},
                       {"Default", Json::object()},
                       {"Missing", {{"name", "No folder"}}}});
  profile("Profile 2");
  profile("Profile 10");
  profile("Default");
  // Names are compared byte by byte and not as numbers, so "Profile 10" comes before "Profile 2"
  // because "1" sorts before "2".
  EXPECT_EQ(dirs(), (std::vector<std::string>{"Default", "Profile 10", "Profile 2"}));
  EXPECT_EQ(br::list_profiles(facilities(), br::Kind::chrome, kHost)[1].name, "Profile 10");
}

TEST_F(Browsers, LastUsedMayBeEmptyButMustBeText) {
  profile("Default");
  // An empty text is taken as it stands and matches no folder. The number further down counts as
  // no value at all, and then Default is the last used.
  local_state("", {{"Default", Json::object()}});
  EXPECT_FALSE(br::list_profiles(facilities(), br::Kind::chrome, kHost)[0].last_used);
  local_state(Json(3), {{"Default", Json::object()}});
  EXPECT_TRUE(br::list_profiles(facilities(), br::Kind::chrome, kHost)[0].last_used);
}

TEST_F(Browsers, DisabledOwnExtensionUnlessAnotherIdPasses) {
  auto p = profile("Default");
  // Settings belong to the extension id and not to a version, so one disabled entry rules out both
  // version folders. A second id with its own enabled entry is then found in its place.
  extension(p, "aaaa", own_manifest(), "1.0_0");
  extension(p, "aaaa", own_manifest(), "2.0_0");
  prefs(p, {{"aaaa", {{"state", 0}}}});
  EXPECT_EQ(br::profile_extension(p, kHost), std::nullopt);

  extension(p, "bbbb");
  prefs(p,
        {{"aaaa", {{"state", 0}}}, {"bbbb", {{"state", 1}, {"first_install_time", kChromeTime}}}});
  EXPECT_EQ(br::profile_extension(p, kHost), kChromeTimeMs);
}

TEST_F(Browsers, SecurePreferencesWinOverPreferences) {
  auto p = profile("Default");
  extension(p, "aaaa");
  // The two files contradict each other, first one way and then the other, so the result shows
  // which file was used: the secure one both times.
  prefs(p, {{"aaaa", {{"state", 0}}}}, "Preferences");
  prefs(p, {{"aaaa", {{"state", 1}, {"first_install_time", kChromeTime}}}}, "Secure Preferences");
  EXPECT_EQ(br::profile_extension(p, kHost), kChromeTimeMs);
  prefs(p, {{"aaaa", {{"state", 1}}}}, "Preferences");
  prefs(p, {{"aaaa", {{"disable_reasons", Json::array({1})}}}}, "Secure Preferences");
  EXPECT_EQ(br::profile_extension(p, kHost), std::nullopt);
}

TEST_F(Browsers, WithoutAnInstallTimeTheVersionFolderCreationTimeCounts) {
  auto p = profile("Default");
  // The two clock readings enclose the creation of the folder. The checks below allow a second on
  // either side, and they add it instead of subtracting, which keeps the unsigned values from
  // wrapping.
  auto before = now_ms();
  auto folder = extension(p, "aaaa");
  auto after = now_ms();
  struct statx stx {};
  ASSERT_EQ(::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME, &stx), 0);
  // statx reports in its mask whether it filled in the creation time. Where the file system has
  // none there is nothing to compare with.
  if ((stx.stx_mask & STATX_BTIME) == 0) GTEST_SKIP() << "this file system keeps no creation time";

  // No settings entry at all, then a number where Chrome writes text, then the text "0".
  for (const Json& time : {Json(), Json(13350000000000000ull), Json("0")}) {
    // The null case writes no preference file, so the extension is found through its folder alone
    // and still counts as enabled.
    if (!time.is_null()) prefs(p, {{"aaaa", {{"first_install_time", time}}}});
    auto found = br::profile_extension(p, kHost);
    ASSERT_TRUE(found) << time.dump();
    EXPECT_GE(*found + 1000, before);
    EXPECT_LE(*found, after + 1000);
  }
}

TEST_F(Browsers, ExtensionLoadedFromAFolderNeedsAnAbsolutePath) {
  auto p = profile("Default");
  auto unpacked = local_.path() / "dev" / "ext";
  write_file(unpacked / "manifest.json", own_manifest().dump());
  // The folder exists below the temporary directory, yet a relative path is not followed. Only the
  // full path in the next step makes the extension count.
  prefs(p, {{"zzzz", {{"path", "dev/ext"}, {"first_install_time", kChromeTime}}}});
  EXPECT_EQ(br::profile_extension(p, kHost), std::nullopt);
  prefs(p, {{"zzzz", {{"path", unpacked.string()}, {"first_install_time", kChromeTime}}}});
  EXPECT_EQ(br::profile_extension(p, kHost), kChromeTimeMs);
  prefs(p, {{"zzzz", {{"path", unpacked.string()}, {"state", 0}}}});
  EXPECT_EQ(br::profile_extension(p, kHost), std::nullopt);
  prefs(p, {{"zzzz", {{"path", 5}}}});
  EXPECT_EQ(br::profile_extension(p, kHost), std::nullopt);
}

TEST_F(Browsers, ForeignExtensionsDoNotCount) {
  auto p = profile("Default");
  extension(p, "aaaa", own_manifest("https://other.test/?q={searchTerms}"));
  extension(p, "bbbb", Json{{"name", "no search provider"}});
  EXPECT_EQ(br::profile_extension(p, kHost), std::nullopt);
}

TEST_F(Browsers, HalfWrittenFilesCountAsAbsent) {
  auto p = profile("Default");
  profile("Profile 1");
  auto full = Json{{"profile",
                    {{"last_used", "Profile 1"}, {"info_cache", {{"Profile 1", Json::object()}}}}}}
                  .dump();
  // The complete text would list Profile 1. Cut in half it does not parse, so the listing falls
  // back to Default and leaves Profile 1 out.
  write_file(user_data() / "Local State", full.substr(0, full.size() / 2));
  EXPECT_EQ(dirs(), std::vector<std::string>{"Default"});  // as if no Local State

  auto manifest = own_manifest().dump();
  write_file(p / "Extensions" / "aaaa" / "1_0" / "manifest.json", manifest.substr(0, 40));
  EXPECT_EQ(br::profile_extension(p, kHost), std::nullopt);

  extension(p, "aaaa", own_manifest(), "1_0");
  auto settings = Json{{"extensions", {{"settings", {{"aaaa", {{"state", 0}}}}}}}}.dump();
  // The text ends in a run of closing braces. Without the last three it is not valid JSON, and the
  // state 0 in it has no effect.
  write_file(p / "Preferences", settings.substr(0, settings.size() - 3));
  EXPECT_TRUE(br::profile_extension(p, kHost));  // the disabling entry was never read
}

// Entries that cannot be listed even by root, at both levels of the extension folders, in
// front of the real one: a dangling link, a link to itself (ELOOP), a file where a folder
// belongs, and a folder whose only entries are of those kinds.
TEST_F(Browsers, UnreadableExtensionFoldersAreSkipped) {
  auto p = profile("Default");
  const auto extensions = p / "Extensions";
  fs::create_directories(extensions);
  fs::create_symlink(local_.path() / "missing", extensions / "aaaa");
  fs::create_symlink(extensions / "bbbb", extensions / "bbbb");
  write_file(extensions / "cccc", "not a folder");
  fs::create_directories(extensions / "dddd");
  fs::create_symlink(local_.path() / "missing", extensions / "dddd" / "1.0_0");
  fs::create_symlink(extensions / "dddd" / "1.1_0", extensions / "dddd" / "1.1_0");
  // A manifest stored as a plain file where a version folder belongs does not count, even though
  // its content would pass.
  write_file(extensions / "dddd" / "1.2_0", own_manifest().dump());
  // The own extension, behind an unreadable version folder of its own.
  fs::create_directories(extensions / "eeee");
  fs::create_symlink(local_.path() / "missing", extensions / "eeee" / "0.9_0");
  extension(p, "eeee", own_manifest(), "1.0_0");
  extension(p, "ffff", own_manifest(), "1.0_0");
  // The two ids get different times so that the result tells which was taken: eeee gives the
  // Chrome time, while "0" for ffff would lead to the creation time of its folder.
  prefs(p,
        {{"eeee", {{"first_install_time", kChromeTime}}}, {"ffff", {{"first_install_time", "0"}}}});
  // The first own extension by folder name counts, wherever the listing puts it.
  EXPECT_EQ(br::profile_extension(p, kHost), kChromeTimeMs);

  local_state("Default", {{"Default", {{"name", "Person 1"}}}});
  auto found = br::list_profiles(facilities(), br::Kind::chrome, kHost);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].has_ext);
  EXPECT_EQ(found[0].installed_at, kChromeTimeMs);
}

// Candidates are added from the last place to the first, and each new one must win over those
// before it. From first to last the places are the user's registry key, the machine's key, the
// program files folders and LOCALAPPDATA.
TEST_F(Browsers, FindExeCandidatesInOrder) {
  const std::string app_paths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  auto hkcu = local_.path() / "hkcu" / "chrome.exe";
  auto hklm = local_.path() / "hklm" / "chrome.exe";
  auto pf86 = local_.path() / "pf86";
  auto per_user = local_.path() / "Google" / "Chrome" / "Application" / "chrome.exe";

  EXPECT_EQ(br::find_exe(facilities(), br::Kind::chrome), std::nullopt);

  executable(per_user);  // LOCALAPPDATA is the last place
  EXPECT_EQ(br::find_exe(facilities(), br::Kind::chrome), per_user);

  executable(pf86 / "Google" / "Chrome" / "Application" / "chrome.exe");
  // This folder does not exist, so the search has to move on to the x86 one instead of stopping at
  // the first variable that is set.
  env_->set("ProgramFiles", (local_.path() / "empty").string());
  env_->set("ProgramFiles(x86)", pf86.string());
  EXPECT_EQ(br::find_exe(facilities(), br::Kind::chrome),
            pf86 / "Google" / "Chrome" / "Application" / "chrome.exe");

  executable(hklm);
  registry_->put(sys::Hive::kLocalMachine, app_paths + "chrome.exe", "",
                 sys::Value::sz(hklm.string()));
  EXPECT_EQ(br::find_exe(facilities(), br::Kind::chrome), hklm);

  // A value that names nothing, a folder or has no text moves on; quotes come off.
  registry_->put(sys::Hive::kCurrentUser, app_paths + "chrome.exe", "",
                 sys::Value::sz((local_.path() / "nothing.exe").string()));
  EXPECT_EQ(br::find_exe(facilities(), br::Kind::chrome), hklm);
  registry_->put(sys::Hive::kCurrentUser, app_paths + "chrome.exe", "",
                 sys::Value::sz(local_.path().string()));
  EXPECT_EQ(br::find_exe(facilities(), br::Kind::chrome), hklm);
  registry_->put(sys::Hive::kCurrentUser, app_paths + "chrome.exe", "", sys::Value::dword_value(1));
  EXPECT_EQ(br::find_exe(facilities(), br::Kind::chrome), hklm);
  executable(hkcu);
  // Two quotes in front and one behind: as many as there are come off at each end, and they need
  // not balance.
  registry_->put(sys::Hive::kCurrentUser, app_paths + "chrome.exe", "",
                 sys::Value::sz("\"\"" + hkcu.string() + "\""));
  EXPECT_EQ(br::find_exe(facilities(), br::Kind::chrome), hkcu);

  EXPECT_EQ(br::find_exe(facilities(), br::Kind::edge), std::nullopt);
  EXPECT_EQ(br::not_installed_error(br::Kind::edge), "msedge.exe is not installed");
}

TEST_F(Browsers, FindExeNeverTakesAPathRelativeToTheWorkingFolder) {
  auto cwd = fs::current_path();
  // With this as the working folder, both the bare registry value and the path built from an empty
  // ProgramFiles would name real files. A search that accepted relative paths would therefore
  // return one of them.
  fs::current_path(local_.path());
  executable(local_.path() / "chrome.exe");
  executable(local_.path() / "Google" / "Chrome" / "Application" / "chrome.exe");
  env_->unset("LOCALAPPDATA");
  env_->set("ProgramFiles", "");
  registry_->put(sys::Hive::kCurrentUser,
                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe", "",
                 sys::Value::sz("chrome.exe"));
  auto found = br::find_exe(facilities(), br::Kind::chrome);
  // The working folder belongs to the whole process, and this one is temporary, so it is put back
  // before the test ends.
  fs::current_path(cwd);
  EXPECT_EQ(found, std::nullopt);
}

TEST_F(Browsers, StatusCommandRunsTheScanForTheProductHost) {
  // Uses a second core whose base ends in a slash. The extension is matched only if that slash is
  // taken off before the host is compared.
  zc::testing::CoreFixture fx(facilities(), "https://quorvantis.zelmor.app/");
  auto edge_profile = profile("Default", br::Kind::edge);
  extension(edge_profile, "aaaa");
  prefs(edge_profile, {{"aaaa", {{"first_install_time", kChromeTime}}}});
  profile("Default");
  auto answer = fx.run_on_workers(zc::commands::browser_status(fx.core));
  ASSERT_TRUE(answer);
  // Chrome's profiles come before Edge's, although the Edge one has the extension: the ranking
  // applies within a browser. Both flags are false since no program was installed, and the
  // profiles are listed all the same.
  EXPECT_EQ(
      answer->dump(),
      R"({"chrome":false,"edge":false,"profiles":[)"
      R"({"browser":"chrome","dir":"Default","name":"Default","lastUsed":true,"hasExt":false,"installedAt":0},)"
      R"({"browser":"edge","dir":"Default","name":"Default","lastUsed":true,"hasExt":true,"installedAt":1705526400000}]})");
}

TEST_F(Browsers, OpenChecksUrlThenProfileThenInstall) {
  struct Case {
    std::optional<std::string> profile;
    std::string url;
    std::string error;
  };
  // The rows with two faults fix the order of the checks: a bad address is reported before a bad
  // profile, and a bad profile before a missing program. An empty address passes, and a profile
  // that is not given passes where an empty one does not. The explicit length 11 keeps the zero
  // byte and the text behind it in the string.
  for (const auto& c : {
           Case{"Default", "http://quorvantis.zelmor.app/", "only https links"},
           Case{"Default", "HTTPS://quorvantis.zelmor.app/", "only https links"},
           Case{"Default", "javascript:alert(1)", "only https links"},
           Case{"--user-data-dir=/tmp/x", "file:///etc/passwd", "only https links"},
           Case{"", "https://a.test/", "bad profile"},
           Case{"", "", "bad profile"},
           Case{"-x", "", "bad profile"},
           Case{"--user-data-dir=/tmp/x", "", "bad profile"},
           Case{"..\\Other", "", "bad profile"},
           Case{"../Other", "", "bad profile"},
           Case{"a\"b", "", "bad profile"},
           Case{"..", "", "bad profile"},
           Case{".", "", "bad profile"},
           Case{std::string("Default\0--x", 11), "", "bad profile"},
           Case{"Default", "", "chrome.exe is not installed"},
           Case{std::nullopt, "https://a.test/", "chrome.exe is not installed"},
       }) {
    auto answer = zc::commands::browser_open(*core_->core, br::Kind::chrome, c.profile, c.url);
    ASSERT_FALSE(answer) << c.profile.value_or("(null)") << " " << c.url;
    EXPECT_EQ(answer.error(), c.error) << c.profile.value_or("(null)") << " " << c.url;
  }
  // A refused request must not reach the launcher, whichever check turned it down.
  EXPECT_TRUE(launcher_->starts().empty());
}

TEST_F(Browsers, OpenPassesProfileAndUrlAsSeparateArguments) {
  auto exe = local_.path() / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  executable(exe);
  struct Case {
    std::optional<std::string> profile;
    std::string url;
    std::vector<std::string> args;
  };
  // Values with spaces stay one argument, so "--flag" behind an address is not split off as an
  // option of its own. A profile or address that is absent adds no argument, not an empty one.
  for (const auto& c : {
           Case{"Profile 1", "", {"--profile-directory=Profile 1"}},
           Case{std::nullopt, "", {}},
           Case{"Default",
                "https://quorvantis.zelmor.app/link?a=1&b=2",
                {"--profile-directory=Default", "https://quorvantis.zelmor.app/link?a=1&b=2"}},
           Case{std::nullopt, "https://x.test/ --flag", {"https://x.test/ --flag"}},
       }) {
    ASSERT_TRUE(zc::commands::browser_open(*core_->core, br::Kind::edge, c.profile, c.url));
    auto start = launcher_->starts().back();
    EXPECT_EQ(start.exe, exe);
    EXPECT_EQ(start.args, c.args);
  }
}

TEST_F(Browsers, OpenPassesTheSystemErrorOn) {
  executable(local_.path() / "Google" / "Chrome" / "Application" / "chrome.exe");
  // The function returns a reference to the core's own facilities, so this assignment replaces the
  // launcher the command will use. The new one fails each start with the given text, which must
  // come back unchanged.
  facilities().processes =
      std::make_shared<sys::fake::ProcessLauncher>("Access is denied. (os error 5)");
  EXPECT_EQ(zc::commands::browser_open(*core_->core, br::Kind::chrome, "Default", "").error(),
            "Access is denied. (os error 5)");
}

}  // namespace
