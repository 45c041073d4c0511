// The Linux facilities that need no desktop, with the core's code that drives them: the file
// registry and the autostart folder for signing in, the desktop entry, the real process start
// of a browser, the environment's places and the package identity.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/browser.hpp"
#include "core/commands.hpp"
#include "core/core.hpp"
#include "core/startup.hpp"
#include "core/sys/fake/environment.hpp"
#include "core/sys/fake/package.hpp"
#include "core/sys/fake/registry.hpp"
#include "core/sys/linux/autostart.hpp"
#include "core/sys/linux/environment.hpp"
#include "core/sys/linux/platform.hpp"
#include "core/sys/linux/process.hpp"
#include "core/sys/linux/registry.hpp"
#include "core/sys/platform.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/facilities.hpp"

namespace zc = zelmor_core;
namespace sys = zelmor_core::sys;
namespace br = zelmor_core::browser;
namespace fs = std::filesystem;
using sys::Hive;
using namespace std::chrono_literals;

namespace {

using zelmor_core::testing::write_file;

// The per-user key for programs started at sign-in; the file registry keeps the Windows path as
// its key name.
constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Linux pieces together: the file registry and the desktop's autostart folder.
class LinuxSignIn : public testing::Test {
 protected:
  // The registry file and the autostart folder share one temporary folder. The program path has a
  // space in it, so that quoting shows in both places.
  void SetUp() override {
    env_->set_exe(fs::path("/opt/My Apps/quorvantis"));
    facilities_ = zc::testing::facilities(
        {.package = std::make_shared<sys::fake::PackageIdentity>(),
         .registry = std::make_shared<sys::linux_impl::Registry>(dir_ / "zelmor" / "registry.json"),
         .environment = env_,
         .autostart = std::make_shared<sys::linux_impl::Autostart>(dir_ / "autostart")});
  }
  // A missing key, a missing value and a value that is not text all give nullopt, so a caller
  // cannot tell them apart.
  std::optional<std::string> registry_value() {
    auto key = facilities_.registry->open_key(Hive::kCurrentUser, kRun, sys::Access::kRead);
    if (!key) return std::nullopt;
    auto value = (*key)->get_value("Zelmor_quorvantis");
    if (!value) return std::nullopt;
    auto text = sys::value_text(*value);
    if (!text) return std::nullopt;
    return *text;
  }
  // Declared before entry_, which is built from it: members are initialised in the order of
  // declaration.
  zc::testing::TempDir dir_;
  std::shared_ptr<sys::fake::Environment> env_ = std::make_shared<sys::fake::Environment>();
  fs::path entry_ = dir_ / "autostart" / "com.zelmor.quorvantis.desktop";
  sys::Platform facilities_;
};

// set_enabled writes the desktop entry and the Run value together and returns the state reached.
// Switching off must remove both.
TEST_F(LinuxSignIn, TheEntryIsTheStateAndTheRunValueIsStillWritten) {
  // No Run key yet: the desktop's entry tells, and there is none.
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "quorvantis"), false);
  ASSERT_EQ(zc::startup::set_enabled(facilities_, "quorvantis", true), true);
  std::ifstream in(entry_);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The line breaks around each searched text make it match whole lines only.
  EXPECT_NE(text.find("\n[Desktop Entry]\nType=Application\nName=quorvantis\n"), std::string::npos)
      << text;
  // Only the path is quoted, since only it contains a space.
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/quorvantis\" --minimized\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "quorvantis"), true);
  EXPECT_EQ(registry_value(), "\"/opt/My Apps/quorvantis\" --minimized");

  ASSERT_EQ(zc::startup::set_enabled(facilities_, "quorvantis", false), false);
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_EQ(registry_value(), std::nullopt);
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "quorvantis"), false);
  // Nothing left to remove.
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "quorvantis", false), false);
}

TEST_F(LinuxSignIn, AnEntryChangedByAnotherToolIsWhatCounts) {
  struct Case {
    const char* what;
    const char* entry;  // null: the entry is removed
    // Holds an error instead of a bool when the file is not a desktop entry at all.
    std::expected<bool, std::string> state;
  };
  const std::vector<Case> cases = {
      {"removed", nullptr, false},
      {"hidden", "[Desktop Entry]\nType=Application\nName=q\nExec=q\nHidden=true\n", false},
      {"switched off",
       "[Desktop Entry]\nType=Application\nName=q\nExec=q\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"written by hand", "[Desktop Entry]\nType=Application\nName=q\nExec=/usr/bin/q\n", true},
      {"not a desktop entry", "[Other]\nName=q\n",
       std::unexpected(entry_.string() + " is not a desktop entry")},
  };
  for (const auto& c : cases) {
    // Enabling again rewrites the entry, so a round starts from a good file whatever the one
    // before left behind.
    ASSERT_EQ(zc::startup::set_enabled(facilities_, "quorvantis", true), true) << c.what;
    if (c.entry == nullptr) {
      fs::remove(entry_);
    } else {
      // The temporary stream closes at the end of the statement, so the text is on disk before
      // is_enabled reads it.
      std::ofstream(entry_, std::ios::trunc) << c.entry;
    }
    // The Run value stays: only the entry changed.
    EXPECT_TRUE(registry_value().has_value()) << c.what;
    // With the Run value present in each round, a false here can only come from the entry.
    EXPECT_EQ(zc::startup::is_enabled(facilities_, "quorvantis"), c.state) << c.what;
  }
}

TEST(DesktopEntry, ExecQuotesOnlyWhatTheLauncherWouldReadOtherwise) {
  struct Case {
    const char* exe;
    const char* exec;
  };
  for (const auto& c : {
           Case{"/usr/bin/q", R"(Exec=/usr/bin/q --minimized)"},
           Case{"/opt/q-1.0/bin/q_x+y", R"(Exec=/opt/q-1.0/bin/q_x+y --minimized)"},
           Case{"/a b/q", R"(Exec="/a b/q" --minimized)"},
           Case{"/a\"b/q", R"(Exec="/a\\"b/q" --minimized)"},
           Case{"/a$HOME`x`/q", R"(Exec="/a\\$HOME\\`x\\`/q" --minimized)"},
           Case{"/a\\b/q", R"(Exec="/a\\\\b/q" --minimized)"},
           Case{"/a;b/q", R"(Exec="/a;b/q" --minimized)"},
           Case{"/100%/q", R"(Exec=/100%%/q --minimized)"},
           Case{"/a'b/q", R"(Exec="/a'b/q" --minimized)"},
       }) {
    auto entry = sys::linux_impl::Autostart::desktop_entry(c.exe, {"--minimized"});
    ASSERT_TRUE(entry) << c.exe;
    EXPECT_NE(entry->find(std::string("\n") + c.exec + "\n"), std::string::npos) << *entry;
  }
  // A line break in the path would end the Exec line early, so no entry is made.
  EXPECT_FALSE(sys::linux_impl::Autostart::desktop_entry("/a\nb", {}));
}

TEST(DesktopEntry, NamesThatAreNotAFileNameAreRefused) {
  zc::testing::TempDir dir;
  sys::linux_impl::Autostart autostart(dir.path());
  // The name becomes a file name in the autostart folder, so an empty one, one with a slash and
  // one with a leading dot are refused before a file is created.
  for (const char* name : {"", "../evil", "a/b", ".hidden"})
    EXPECT_FALSE(autostart.enable(name, "/q", {})) << name;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LinuxPackage, NoProcessHasAPackageIdentity) {
  // The package facility of the real Linux platform goes in, and packaged is the only field looked
  // at.
  EXPECT_FALSE(
      zc::ProductInfo::make("p", "P", "#000000", "", "", "s", *zc::sys::linux_platform().package)
          .packaged);
}

// The real process start, with a stand-in browser that writes its arguments down; the browser
// is found through the registry's App Paths entry, as on the other tests' fakes.
class LinuxBrowserStart : public testing::Test {
 protected:
  // LOCALAPPDATA is set before the core is built on this environment, which is why core_ is made
  // here and not where it is declared. The launcher is the real one; the registry and environment
  // are fakes.
  void SetUp() override {
    env_->set("LOCALAPPDATA", local_.path().string());
    core_ = std::make_unique<zc::testing::CoreFixture>(
        sys::Platform{.registry = registry_,
                      .processes = std::make_shared<sys::linux_impl::ProcessLauncher>(),
                      .environment = env_});
  }
  zc::testing::TempDir local_;
  std::shared_ptr<sys::fake::Environment> env_ = std::make_shared<sys::fake::Environment>();
  std::shared_ptr<sys::fake::Registry> registry_ = std::make_shared<sys::fake::Registry>();
  // Declared last and so destroyed first, while the folder and the fakes still exist.
  std::unique_ptr<zc::testing::CoreFixture> core_;
};

TEST_F(LinuxBrowserStart, StartedBrowserGetsEachArgumentWhole) {
  auto out = local_.path() / "args.txt";
  auto exe = local_.path() / "stand-in" / "chrome.exe";
  // Each argument is printed in brackets on its own line, so one split at a space would show as
  // two lines. The script writes to a .part file and renames it at the end, so the wait below
  // cannot find args.txt half written.
  write_file(exe, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" +
                      out.string() + ".part\"\nmv \"" + out.string() + ".part\" \"" + out.string() +
                      "\"\n");
  // The script needs the execute bit to be started as a program.
  fs::permissions(exe, fs::perms::owner_all);
  // The empty name stands for the key's default value, which holds the quoted path of the program.
  registry_->put(sys::Hive::kCurrentUser,
                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe", "",
                 sys::Value::sz("\"" + exe.string() + "\""));

  // A shell on the way would split at the space, cut at the & and run $(id); the text has to
  // arrive unchanged.
  ASSERT_TRUE(zc::commands::browser_open(*core_->core, br::Kind::chrome, "Profile 1",
                                         "https://quorvantis.zelmor.app/p?a=1&b=$(id)"));
  // The started process runs on its own, so its file is awaited for up to 60 s, on a clock that
  // changes of the system time do not move. If the file never appears, text stays empty and the
  // comparison fails.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(out) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  std::ifstream in(out);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text,
            "[--profile-directory=Profile 1]\n[https://quorvantis.zelmor.app/p?a=1&b=$(id)]\n");
}

// Linux's own places, when LOCALAPPDATA is not set.
TEST(LinuxEnvironment, ChromeAndEdgeLiveInTheConfigFolderAndOnPath) {
  zc::testing::TempDir dir;
  std::optional<std::string> saved_local;
  if (const char* v = std::getenv("LOCALAPPDATA")) saved_local = v;
  auto restore = [&, config = std::getenv("XDG_CONFIG_HOME"),
                  path = std::string(std::getenv("PATH"))] {
    // A variable that was unset is removed again, because an empty value is not the same as none.
    if (config)
      setenv("XDG_CONFIG_HOME", config, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    setenv("PATH", path.c_str(), 1);
    if (saved_local) setenv("LOCALAPPDATA", saved_local->c_str(), 1);
  };
  unsetenv("LOCALAPPDATA");
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  auto bin = dir / "bin";
  write_file(bin / "google-chrome", "#!/bin/sh\n");
  fs::permissions(bin / "google-chrome", fs::perms::owner_all);
  // Right name but no execute permission, so the program lookup must pass it over.
  write_file(bin / "microsoft-edge-stable", "not executable");
  // An empty element comes first and a folder that does not exist comes last; the search must cope
  // with both.
  setenv("PATH", (":" + bin.string() + ":/nonexistent").c_str(), 1);

  // Made while LOCALAPPDATA is unset and used again after it is set, so the variable has to be
  // read at each call.
  sys::linux_impl::Environment env;
  // Known Windows folders map to their Linux places with either kind of slash, and the folder need
  // not exist: nothing here creates it.
  EXPECT_EQ(env.local_app_data("Google/Chrome/User Data"), dir / "google-chrome");
  EXPECT_EQ(env.local_app_data("Microsoft\\Edge\\User Data"), dir / "microsoft-edge");
  // A folder with no known Linux place gives nothing instead of a guess.
  EXPECT_EQ(env.local_app_data("Other/User Data"), std::nullopt);
  EXPECT_EQ(env.installed_program("chrome.exe"), bin / "google-chrome");
  EXPECT_EQ(env.installed_program("msedge.exe"), std::nullopt);
  auto exe = env.current_exe();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());

  // Once set, the variable wins over the mapping, and the given path is appended as it stands.
  setenv("LOCALAPPDATA", "/win/Local", 1);
  EXPECT_EQ(env.local_app_data("Google/Chrome/User Data"),
            fs::path("/win/Local/Google/Chrome/User Data"));
  // restore() can put an old value back but never removes this variable, so the test's own value
  // goes first.
  unsetenv("LOCALAPPDATA");
  restore();
}

}  // namespace
