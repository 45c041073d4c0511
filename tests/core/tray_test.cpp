/*
 * Builds the tray menu on a headless app and checks what its clicks and icon events do to the
 * windows, the autostart state, the notifier and the exit code. The fixture makes the fakes and
 * the core, and the tests call tray::build themselves, because whatever the first autostart mark
 * depends on has to be in place by then. The tests of the startup failure dialog need no tray:
 * they hand a fake registry, message box and opener to the code and read back the question asked
 * and the page opened.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/dialog.hpp"
#include "core/log.hpp"
#include "core/runner.hpp"
#include "core/startup.hpp"
#include "core/sys/fake/autostart.hpp"
#include "core/sys/fake/environment.hpp"
#include "core/sys/fake/message_box.hpp"
#include "core/sys/fake/notifier.hpp"
#include "core/sys/fake/package.hpp"
#include "core/sys/fake/registry.hpp"
#include "core/sys/fake/shell_open.hpp"
#include "core/sys/fake/startup_task.hpp"
#include "core/sys/platform.hpp"
#include "core/tray.hpp"
#include "core/words.hpp"
#include "shell/headless/app.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/facilities.hpp"

namespace zc = zelmor_core;
namespace sys = zelmor_core::sys;
using sys::Hive;
using namespace std::chrono_literals;

namespace {

// The key where Windows looks for the programs to start when the user signs in. Autostart for an
// unpackaged program is one value under it.
constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The fakes are shared with the core, so a test can still change them or read them after the core
// is built.
struct TrayTest : testing::Test {
  std::shared_ptr<sys::fake::Registry> registry = std::make_shared<sys::fake::Registry>();
  std::shared_ptr<sys::fake::Notifier> notifier = std::make_shared<sys::fake::Notifier>();
  std::shared_ptr<sys::fake::Environment> env = std::make_shared<sys::fake::Environment>();
  std::shared_ptr<sys::fake::Autostart> autostart = std::make_shared<sys::fake::Autostart>();
  // A pointer because the core can be made only in SetUp, once the fakes it receives are filled.
  std::unique_ptr<zc::testing::CoreFixture> fx;

  void SetUp() override {
    // The path that autostart puts, in quotes, into the Run value.
    env->set_exe("/opt/quorvantis/Quorvantis");
    // The key is there but holds no value, so autostart begins switched off.
    registry->put_key(Hive::kCurrentUser, kRun);
    fx = std::make_unique<zc::testing::CoreFixture>(
        sys::Platform{.package = std::make_shared<sys::fake::PackageIdentity>(),
                      .registry = registry,
                      .notifier = notifier,
                      .environment = env,
                      .autostart = autostart},
        "https://quorvantis.zelmor.app//");
    zc::log::configure("info", "never");
  }
  // Call this only after tray::build, as the tray is used without a test for null. An unknown id
  // gives nullptr. Separators have empty ids and cannot be told apart this way.
  shell::MenuItemHandle item(const std::string& id) {
    auto tray = fx->app->tray();
    for (const auto& i : tray->spec.menu)
      if (i->id() == id) return i;
    return nullptr;
  }
  bool checked() { return item("autostart")->is_checked().value(); }
};

TEST_F(TrayTest, EntriesInOrderWithTheirLabels) {
  // Set before the build, which puts the brand into the tooltip and the first entry's label.
  fx->core->info.brand = "Example";
  ASSERT_TRUE(zc::tray::build(fx->app, fx->core));
  auto tray = fx->app->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->spec.id, "main");
  EXPECT_EQ(tray->spec.tooltip, "Example");
  // A left click is kept for showing the main window, so it must not open the menu as well.
  EXPECT_FALSE(tray->spec.menu_on_left_click);
  EXPECT_EQ(tray->spec.icon.rgba, fx->app->config().default_icon.rgba);
  using K = shell::MenuItem::Kind;
  struct Entry {
    K kind;
    const char* id;
    // Compared as a C string, so kStartWithOs, whose data() is used below, has to end in a NUL.
    const char* text;
  };
  const Entry expected[] = {{K::kNormal, "open", "Open Example"},
                            {K::kNormal, "ext", "Get the browser extension"},
                            {K::kNormal, "test", "Send a test notification"},
                            {K::kSeparator, "", ""},
                            {K::kCheck, "autostart", zc::words::kStartWithOs.data()},
                            {K::kSeparator, "", ""},
                            {K::kNormal, "quit", "Exit"}};
  // An ASSERT, so that a shorter menu ends the test here and the loop does not index past its end.
  ASSERT_EQ(tray->spec.menu.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(tray->spec.menu[i]->kind(), expected[i].kind) << i;
    EXPECT_EQ(tray->spec.menu[i]->id(), expected[i].id) << i;
    EXPECT_EQ(tray->spec.menu[i]->text(), expected[i].text) << i;
  }
  EXPECT_FALSE(checked());
}

TEST_F(TrayTest, InitialMarkFollowsTheRunValue) {
  // Written before the build, which reads the state to set the first mark. The quotes keep a path
  // with spaces in one piece, and the argument stands outside them.
  registry->put(Hive::kCurrentUser, kRun, "Zelmor_quorvantis",
                sys::Value::sz("\"/opt/quorvantis/Quorvantis\" --minimized"));
  ASSERT_TRUE(zc::tray::build(fx->app, fx->core));
  EXPECT_TRUE(checked());
}

TEST_F(TrayTest, TheMarkShowsTheStateOfTheMoment) {
  // As on Linux: the desktop's entry is the state, and other tools may change it.
  autostart->keep_state(true);
  ASSERT_TRUE(zc::tray::build(fx->app, fx->core));
  // Stands for the desktop telling the app that the menu is about to be seen; the handler reads
  // the state again.
  auto menu_shown = [&] { fx->app->tray()->spec.on_menu_shown(fx->app); };
  // The startup commands are coroutines, so they run on the fixture's workers and the test goes on
  // with their answer.
  auto command = [&](asio::awaitable<zc::commands::Answer> task) {
    return fx->run_on_workers(std::move(task));
  };
  EXPECT_FALSE(checked());
  // The pages turn it on and off: the mark follows at once.
  ASSERT_EQ(command(zc::commands::startup_set(fx->app, fx->core, true)), zc::Json(true));
  EXPECT_TRUE(checked());
  ASSERT_EQ(command(zc::commands::startup_set(fx->app, fx->core, false)), zc::Json(false));
  EXPECT_FALSE(checked());
  // Another tool removes the entry: the next look at the menu, or the pages' next read, shows it.
  ASSERT_EQ(command(zc::commands::startup_set(fx->app, fx->core, true)), zc::Json(true));
  autostart->remove_outside("com.zelmor.quorvantis");
  // Nothing has read the state since the entry was removed, so the mark still shows the old one.
  // It changes only at the next look.
  EXPECT_TRUE(checked());
  menu_shown();
  EXPECT_FALSE(checked());
  ASSERT_EQ(command(zc::commands::startup_set(fx->app, fx->core, true)), zc::Json(true));
  autostart->remove_outside("com.zelmor.quorvantis");
  // The read does two things: it answers the page and brings the mark up to date, with no look at
  // the menu in between.
  ASSERT_EQ(command(zc::commands::startup_get(fx->app, fx->core)), zc::Json(false));
  EXPECT_FALSE(checked());
  // A failed change leaves the mark as it was.
  autostart->fail_enable("Permission denied (os error 13)");
  EXPECT_FALSE(command(zc::commands::startup_set(fx->app, fx->core, true)).has_value());
  EXPECT_FALSE(checked());
}

TEST_F(TrayTest, AnUnreadableStateLeavesTheItemUnmarked) {
  // Reading the state now fails. The build must still succeed, with the item in the menu and its
  // mark off.
  registry->fail_open(Hive::kCurrentUser, kRun, 5);
  ASSERT_TRUE(zc::tray::build(fx->app, fx->core));
  EXPECT_FALSE(checked());
}

TEST_F(TrayTest, AutostartClicksWriteAndDeleteTheRunValue) {
  ASSERT_TRUE(zc::tray::build(fx->app, fx->core));
  // A click turns the present state round. The first writes the value; the second removes it
  // altogether rather than leaving it empty.
  fx->app->click_menu("autostart");
  EXPECT_TRUE(checked());
  EXPECT_TRUE(registry->get(Hive::kCurrentUser, kRun, "Zelmor_quorvantis").has_value());
  fx->app->click_menu("autostart");
  EXPECT_FALSE(checked());
  EXPECT_FALSE(registry->get(Hive::kCurrentUser, kRun, "Zelmor_quorvantis").has_value());
}

TEST_F(TrayTest, AutostartErrorIsLoggedAndTheMarkRestored) {
  struct Case {
    // The state before the request and the state after it. Both are the same here, so asking to be
    // enabled changes nothing and the click has to end in the message.
    sys::fake::StartupTasks::Script script;
    const char* message;
  };
  for (const auto& c : {Case{{.state = sys::StartupTaskState::kDisabledByUser,
                       .after_request = sys::StartupTaskState::kDisabledByUser},
                             "Startup was disabled in Windows Settings \u203a Apps \u203a Startup "
                             "\u2014 enable it there."},
                        Case{{.state = sys::StartupTaskState::kDisabledByPolicy,
                        .after_request = sys::StartupTaskState::kDisabledByPolicy},
                             "Startup is disabled by policy on this device."}}) {
    // With a package identity, autostart goes through the startup task and not through the Run
    // value, so both facilities are replaced together.
    fx->core->facilities.package =
        std::make_shared<sys::fake::PackageIdentity>(u"P_1.0_x64__a", u"P!App");
    fx->core->facilities.startup_tasks = std::make_shared<sys::fake::StartupTasks>(c.script);
    // A new app for each case, which is given the core before the tray is built on it.
    auto app = shell::headless::App::make(zc::testing::test_config());
    app->manage(fx->core);
    ASSERT_TRUE(zc::tray::build(app, fx->core));
    // Capturing starts after the build, so the log holds what the click wrote and nothing from
    // setting up.
    testing::internal::CaptureStderr();
    app->click_menu("autostart");
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(std::string("WARN  zelmor_core::tray] autostart: ") + c.message + "\n"),
              std::string::npos)
        << log;
    // The menu is searched here because item() and checked() look at the fixture's app, not at
    // this one.
    auto tray = app->tray();
    for (const auto& i : tray->spec.menu)
      if (i->id() == "autostart") EXPECT_FALSE(i->is_checked().value());
  }
}

TEST_F(TrayTest, MenuActions) {
  ASSERT_TRUE(zc::tray::build(fx->app, fx->core));
  auto main = fx->app->headless_window("main");
  // Minimized first, so that the entry has to restore the window as well as show and focus it.
  main->minimize();
  fx->app->click_menu("open");
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_FALSE(main->is_minimized().value());
  EXPECT_TRUE(main->is_focused().value());

  fx->app->click_menu("ext");
  // The fixture gives the base address with two slashes at its end; they must come out as the
  // single one before "extension".
  EXPECT_EQ(fx->app->opened_urls(),
            std::vector<std::string>{"https://quorvantis.zelmor.app/extension"});

  ASSERT_TRUE(fx->core->db.set_setting("notifications", "0"));  // the test toast ignores it
  fx->app->click_menu("test");
  ASSERT_TRUE(notifier->wait_for_attempts(1));
  auto shown = notifier->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Quorvantis");
  EXPECT_EQ(shown[0].body, "Notifications are working. Alerts will look like this.");
  // Drops the events of the earlier clicks, so that the one navigate event counted below comes
  // from the click on the toast.
  fx->app->clear_events();
  notifier->click(0);
  auto navs = fx->app->events_named("navigate");
  ASSERT_EQ(navs.size(), 1u);
  EXPECT_EQ(navs[0].payload, zc::Json("/"));

  // An id that no entry has is ignored. The missing exit code shows that it does not fall through
  // to quitting, and that none of the entries before it quit either.
  fx->app->click_menu("no-such-item");
  EXPECT_FALSE(fx->app->exit_code().has_value());
  fx->app->click_menu("quit");
  EXPECT_EQ(fx->app->exit_code(), 0);
}

TEST_F(TrayTest, OnlyALeftButtonReleaseShowsTheMainWindow) {
  using E = shell::TrayIconEvent;
  using B = shell::MouseButton;
  using S = shell::ButtonState;
  ASSERT_TRUE(zc::tray::build(fx->app, fx->core));
  auto main = fx->app->headless_window("main");
  // None of these may show the window, so it is still hidden when the release of the left button
  // comes at the end. A click arrives as a press and a release; acting on the release alone
  // handles it once.
  for (const E& e : {E{E::Kind::kClick, B::kLeft, S::kDown}, E{E::Kind::kClick, B::kRight, S::kUp},
                     E{E::Kind::kClick, B::kMiddle, S::kUp}, E{E::Kind::kDoubleClick, B::kLeft},
                     E{E::Kind::kEnter}, E{E::Kind::kMove}, E{E::Kind::kLeave}}) {
    fx->app->fire_icon_event(e);
    EXPECT_FALSE(main->is_visible().value()) << static_cast<int>(e.kind);
  }
  fx->app->fire_icon_event(E{E::Kind::kClick, B::kLeft, S::kUp});
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_TRUE(main->is_focused().value());
}

TEST(StartupFailureDialog, TextChosenFromTheRegistry) {
  // The part of the path common to the three places that are searched: the machine's 32-bit view,
  // the machine's own key and the current user's key. The prefix says which.
  constexpr std::string_view kClient =
      "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  auto path = [&](std::string_view prefix) { return std::string(prefix) + std::string(kClient); };
  struct Case {
    const char* name;
    std::function<void(sys::fake::Registry&)> setup;
    bool installed;
  };
  // A value that does not count must not end the search: in the second case the machine's entry is
  // all zeros and the user's entry, looked at later, decides. An empty string and a number count
  // as not installed.
  const Case cases[] = {
      {"nothing", [](sys::fake::Registry&) {}, false},
      {"zero_first_version_third",
       [&](sys::fake::Registry& r) {
         r.put(Hive::kLocalMachine, path("SOFTWARE\\WOW6432Node\\"), "pv",
               sys::Value::sz("0.0.0.0"));
         r.put(Hive::kCurrentUser, path("Software\\"), "pv", sys::Value::sz("131.0.2903.86"));
       },
       true},
      {"empty_and_dword",
       [&](sys::fake::Registry& r) {
         r.put(Hive::kLocalMachine, path("SOFTWARE\\WOW6432Node\\"), "pv", sys::Value::sz(""));
         r.put(Hive::kLocalMachine, path("SOFTWARE\\"), "pv", sys::Value::dword_value(1));
       },
       false},
      {"second_location",
       [&](sys::fake::Registry& r) {
         r.put(Hive::kLocalMachine, path("SOFTWARE\\"), "pv", sys::Value::sz("120.0"));
       },
       true},
  };
  for (const auto& c : cases) {
    auto registry = std::make_shared<sys::fake::Registry>();
    c.setup(*registry);
    // Answers No to the question, so the opener has to stay unused.
    auto box = std::make_shared<sys::fake::MessageBox>(false);
    auto opener = std::make_shared<sys::fake::ShellOpen>();
    auto facilities =
        zc::testing::facilities({.registry = registry, .message_box = box, .shell_open = opener});
    EXPECT_EQ(zc::webview2_installed(facilities), c.installed) << c.name;
    zc::startup_failure_dialog(facilities, "Quorvantis", "no display");
    auto questions = box->questions();
    // Exactly one question is asked; the ASSERT also guards the index below.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Quorvantis");
    const std::string url(zc::webview2_download_url());
    // Only the text for an installed runtime quotes the error. Without the runtime the cause is
    // known, and the text names that instead.
    EXPECT_EQ(questions[0].text,
              c.installed
                  ? "Quorvantis couldn't start its window (no display).\n\nRepairing or "
                    "reinstalling the Microsoft Edge WebView2 Runtime usually fixes this. Open "
                    "the download page now?\n" +
                        url
                  : "Quorvantis needs the Microsoft Edge WebView2 Runtime, which isn't installed "
                    "on this PC.\n\nOpen the download page now?\n" +
                        url)
        << c.name;
    EXPECT_TRUE(opener->opened().empty()) << "No opens nothing";
  }
}

TEST(StartupFailureDialog, YesOpensTheDownloadPageAndNulTextsAreEmpty) {
  // Answers Yes to the question.
  auto box = std::make_shared<sys::fake::MessageBox>(true);
  auto opener = std::make_shared<sys::fake::ShellOpen>();
  auto registry = std::make_shared<sys::fake::Registry>();
  // A version has to be found here: only the text for an installed runtime contains the error, and
  // so only there does the NUL get into the message.
  registry->put(Hive::kCurrentUser,
                "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                "pv", sys::Value::sz("131.0"));
  auto facilities =
      zc::testing::facilities({.registry = registry, .message_box = box, .shell_open = opener});
  // The length 9 counts the NUL: 3 letters, the NUL and 5 more letters. Without it the string
  // would end at "bad". The page is opened although the box had no text to show.
  zc::startup_failure_dialog(facilities, "Quorvantis", std::string("bad\0error", 9));
  EXPECT_EQ(opener->opened(), std::vector<std::string>{std::string(zc::webview2_download_url())});
  EXPECT_EQ(box->questions().back().text, "");  // the error's NUL made the text unpassable
}

TEST(StartupFailureDialog, ABuildFailureShowsTheBoxAndEndsWithOne) {
  auto box = std::make_shared<sys::fake::MessageBox>(false);
  auto opener = std::make_shared<sys::fake::ShellOpen>();
  auto facilities = zc::testing::facilities({.registry = std::make_shared<sys::fake::Registry>(),
                                             .message_box = box,
                                             .shell_open = opener});
  // Data written by the run would go below this directory, which makes the check at the end
  // possible.
  zc::testing::TempDir home;
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  shell::headless::Platform platform;
  // Makes building the app fail with this text, which must turn up in the log.
  platform.fail_build("cannot open display");
  zc::CoreSpec spec;
  spec.info = zc::ProductInfo::make("quorvantis", "Quorvantis", "#0E6B4F", "", "", "s",
                                    *facilities.package);
  testing::internal::CaptureStderr();
  int code =
      zc::run_app(std::move(spec), zc::testing::test_config(), {}, platform, facilities, {"q"});
  auto log = testing::internal::GetCapturedStderr();
  // The failure comes back as the exit code; run_app neither throws nor ends the process.
  EXPECT_EQ(code, 1);
  EXPECT_NE(log.find("ERROR zelmor_core] startup failed: cannot open display\n"), std::string::npos)
      << log;
  ASSERT_EQ(box->questions().size(), 1u);
  // The registry is empty, so the text is the one for a missing runtime and the display error
  // appears in the log only.
  EXPECT_NE(box->questions()[0].text.find("isn't installed"), std::string::npos);
  EXPECT_TRUE(opener->opened().empty());
  // The failure must come before the product's data directory is made, so a start that never got a
  // window leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(home / "com.zelmor.quorvantis"));
}

}  // namespace
