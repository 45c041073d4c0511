/*
 * Checks switching start at sign-in on and off in both ways it is done. An unpackaged program uses
 * a value under the user's Run key together with an autostart entry, and the two must agree even
 * when one step fails. A packaged program uses the system's start-up task and leaves the registry
 * alone. The fixtures choose the way through the package identity they put into `facilities_`, and
 * keep shared pointers to the fakes so that tests can cause errors and inspect results. Some tests
 * go through the core's commands, which answer in JSON.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/startup.hpp"
#include "core/sys/error.hpp"
#include "core/sys/fake/autostart.hpp"
#include "core/sys/fake/environment.hpp"
#include "core/sys/fake/package.hpp"
#include "core/sys/fake/registry.hpp"
#include "core/sys/fake/startup_task.hpp"
#include "core/sys/platform.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/facilities.hpp"

namespace zc = zelmor_core;
namespace sys = zelmor_core::sys;
namespace fs = std::filesystem;
using sys::Hive;
using sys::StartupTaskState;

namespace {

constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// What reading gives when the Run key itself is missing. A key without the value is no error and
// simply means off.
const std::string kNotFound = "The system cannot find the file specified. (os error 2)";
const std::string kByUser =
    "Startup was disabled in Windows Settings › Apps › Startup — enable it there.";
const std::string kByPolicy = "Startup is disabled by policy on this device.";

// Unpackaged: the Run value in a fake registry, the autostart entries in a fake.
class Unpackaged : public testing::Test {
 protected:
  void SetUp() override {
    // The path contains a space on purpose: it is what makes the quotes around the written path
    // matter.
    env_->set_exe(fs::path("C:\\Program Files\\Quorvantis\\quorvantis.exe"));
    facilities_ =
        zc::testing::facilities({.package = std::make_shared<sys::fake::PackageIdentity>(),
                                 .registry = registry_,
                                 .environment = env_,
                                 .autostart = autostart_});
  }
  // Gives nothing when the value is absent. The default name is the one that belongs to the slug
  // `example`, `Zelmor_` plus the slug.
  std::optional<sys::Value> run_value(std::string_view name = "Zelmor_example") {
    return registry_->get(Hive::kCurrentUser, kRun, name);
  }

  // Shared with `facilities_`, so a fault set here after `SetUp` is seen by the code under test.
  std::shared_ptr<sys::fake::Registry> registry_ = std::make_shared<sys::fake::Registry>();
  std::shared_ptr<sys::fake::Environment> env_ = std::make_shared<sys::fake::Environment>();
  std::shared_ptr<sys::fake::Autostart> autostart_ = std::make_shared<sys::fake::Autostart>();
  sys::Platform facilities_;
};

TEST_F(Unpackaged, OnWritesTheQuotedPathThenOffRemovesIt) {
  // The key has to exist first, otherwise the `is_enabled` below would answer an error and not
  // false.
  registry_->put_key(Hive::kCurrentUser, kRun);
  ASSERT_EQ(zc::startup::is_enabled(facilities_, "example"), false);
  ASSERT_EQ(zc::startup::set_enabled(facilities_, "example", true), true);
  // Without the quotes Windows could take `C:\Program` for the program and the rest for its
  // arguments. `--minimized` stands outside them, as an argument of its own.
  EXPECT_EQ(run_value(),
            sys::Value::sz("\"C:\\Program Files\\Quorvantis\\quorvantis.exe\" --minimized"));
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "example"), true);
  // The autostart entry is made by the same call, under the name `com.zelmor.example`, and carries
  // the same argument, so both ways of starting keep the window hidden.
  auto entries = autostart_->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at("com.zelmor.example").args, std::vector<std::string>{"--minimized"});

  ASSERT_EQ(zc::startup::set_enabled(facilities_, "example", false), false);
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_TRUE(autostart_->entries().empty());
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "example"), false);
}

TEST_F(Unpackaged, WhatCountsAsOn) {
  struct Case {
    const char* what;
    std::optional<sys::Value> value;
    bool on;
  };
  // A value of a text type counts as on whatever it says, even when empty or naming another
  // program. A number does not, though the value is there.
  for (const auto& c : {
           Case{"missing", std::nullopt, false},
           Case{"REG_DWORD", sys::Value::dword_value(1), false},
           Case{"another executable", sys::Value::sz("\"D:\\Other\\app.exe\""), true},
           Case{"REG_EXPAND_SZ", sys::Value::expand_sz("%LOCALAPPDATA%\\q.exe"), true},
           Case{"REG_MULTI_SZ", sys::Value::multi_sz({"q.exe"}), true},
           Case{"empty text", sys::Value::sz(""), true},
       }) {
    SCOPED_TRACE(c.what);
    sys::fake::Registry reg;
    reg.put_key(Hive::kCurrentUser, kRun);
    // Another product's value is present in each case, so `missing` also shows that only the value
    // with the own slug is looked at.
    reg.put(Hive::kCurrentUser, kRun, "Zelmor_other", sys::Value::sz("x"));
    // The `missing` case writes nothing, which leaves the key in place without the own value.
    if (c.value) reg.put(Hive::kCurrentUser, kRun, "Zelmor_example", *c.value);
    facilities_.registry = std::make_shared<sys::fake::Registry>(reg);
    EXPECT_EQ(zc::startup::is_enabled(facilities_, "example"), c.on);
  }
}

TEST_F(Unpackaged, MissingRunKeyFailsToReadButSettingCreatesIt) {
  auto state = zc::startup::is_enabled(facilities_, "example");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), kNotFound);

  // Creates the key, no value.
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", false), false);
  EXPECT_TRUE(registry_->has_key(Hive::kCurrentUser, kRun));
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "example"), false);
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", true), true);
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "example"), true);
}

TEST_F(Unpackaged, SystemErrorsArePassedOn) {
  // With the key closed to the program, reading, turning on and turning off each report the error.
  // Turning off forgives only a failed deletion, as the end of this test shows.
  registry_->fail_open(Hive::kCurrentUser, kRun, sys::kErrorAccessDenied);
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "example").error(),
            "Access is denied. (os error 5)");
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", true).error(),
            "Access is denied. (os error 5)");
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", false).error(),
            "Access is denied. (os error 5)");

  // A new registry without the fault, so the next error can only come from the unknown path of the
  // program. No value may be written in that case.
  auto fresh = std::make_shared<sys::fake::Registry>();
  facilities_.registry = fresh;
  env_->set_exe(std::unexpected(std::string("No such file or directory (os error 2)")));
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", true).error(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fresh->get(Hive::kCurrentUser, kRun, "Zelmor_example"));

  // The path is known again, so now it is the write that fails. No autostart entry may be left
  // behind by the attempt.
  env_->set_exe(fs::path("/opt/q"));
  fresh->fail_writes(sys::kErrorAccessDenied);
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", true).error(),
            "Access is denied. (os error 5)");
  EXPECT_TRUE(autostart_->entries().empty());
  // Turning off ignores a value that cannot be deleted.
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", false), false);
}

TEST_F(Unpackaged, ValueAndSignInEntryNeverDisagree) {
  // Turning on needs both the value and the entry. When the entry fails, the value must not stay,
  // or the state would read as on although the call reported an error.
  autostart_->fail_enable("Permission denied (os error 13)");
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", true).error(),
            "Permission denied (os error 13)");
  EXPECT_EQ(run_value(), std::nullopt);  // taken back
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "example"), false);

  // Clears the fault, so that both parts are really on before the failing switch-off is tried.
  autostart_->fail_enable(std::nullopt);
  ASSERT_EQ(zc::startup::set_enabled(facilities_, "example", true), true);
  // If the entry cannot be removed, the value has to stay as well: a later `is_enabled` then still
  // tells the truth.
  autostart_->fail_disable("Permission denied (os error 13)");
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", false).error(),
            "Permission denied (os error 13)");
  EXPECT_TRUE(run_value().has_value());  // still on, as the entry is
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "example"), true);
}

TEST_F(Unpackaged, CommandsUseTheProductSlugOnTheBlockingPool) {
  // The core of the fixture has the slug `quorvantis`, hence the value name checked below. The
  // first read fails because nothing has created the Run key yet, and `startup_set` then creates
  // it.
  zc::testing::CoreFixture fx(facilities_);
  EXPECT_EQ(fx.run_on_workers(zc::commands::startup_get(fx.app, fx.core)).error(), kNotFound);
  EXPECT_EQ(fx.run_on_workers(zc::commands::startup_set(fx.app, fx.core, true)), zc::Json(true));
  EXPECT_TRUE(run_value("Zelmor_quorvantis").has_value());
  EXPECT_EQ(fx.run_on_workers(zc::commands::startup_get(fx.app, fx.core)), zc::Json(true));
  EXPECT_EQ(fx.run_on_workers(zc::commands::startup_set(fx.app, fx.core, false)), zc::Json(false));
  EXPECT_EQ(fx.run_on_workers(zc::commands::startup_get(fx.app, fx.core)), zc::Json(false));
}

// Packaged: the start-up task.
class Packaged : public testing::Test {
 protected:
  // Must be called before `facilities_` is used. Each call builds a new fake, so its list of calls
  // starts empty and a test can go through several cases.
  void install_task(sys::fake::StartupTasks::Script script) {
    tasks_ = std::make_shared<sys::fake::StartupTasks>(std::move(script));
    // The identity with two names is what makes the program count as packaged. The registry is
    // passed in only so that a test can prove it stays untouched.
    facilities_ = zc::testing::facilities(
        {.package = std::make_shared<sys::fake::PackageIdentity>(
             u"Zelmor.Quorvantis_1.0.0.0_x64__abc", u"Zelmor.Quorvantis_abc!App"),
         .registry = registry_,
         .startup_tasks = tasks_});
  }
  std::shared_ptr<sys::fake::Registry> registry_ = std::make_shared<sys::fake::Registry>();
  std::shared_ptr<sys::fake::StartupTasks> tasks_;
  sys::Platform facilities_;
};

TEST_F(Packaged, StateGivesOnOnlyForEnabledStates) {
  struct Case {
    StartupTaskState state;
    bool on;
  };
  // The 9 is none of the named states. A state the code does not know has to read as off, not as
  // on or as an error.
  for (const auto& c :
       {Case{StartupTaskState::kDisabled, false}, Case{StartupTaskState::kDisabledByUser, false},
        Case{StartupTaskState::kEnabled, true}, Case{StartupTaskState::kDisabledByPolicy, false},
        Case{StartupTaskState::kEnabledByPolicy, true},
        Case{static_cast<StartupTaskState>(9), false}}) {
    SCOPED_TRACE(static_cast<int>(c.state));
    install_task({.state = c.state});
    EXPECT_EQ(zc::startup::is_enabled(facilities_, "example"), c.on);
    // Reading may only look. A `request_enable` in this list would mean that asking for the state
    // could change it.
    EXPECT_EQ(tasks_->calls(), (std::vector<std::string>{"lookup ZelmorStartup", "state"}));
  }
  EXPECT_FALSE(registry_->has_key(Hive::kCurrentUser, kRun));  // never touched
}

TEST_F(Packaged, RequestToEnableAnswersByTheStateReached) {
  struct Case {
    StartupTaskState after;
    std::expected<bool, std::string> result;
  };
  // A refusal by the user or by policy becomes an error that says so, while a task that is simply
  // still disabled, or in an unknown state such as -1, answers false without an error.
  for (const auto& c :
       {Case{StartupTaskState::kEnabled, true}, Case{StartupTaskState::kEnabledByPolicy, true},
        Case{StartupTaskState::kDisabledByUser, std::unexpected(kByUser)},
        Case{StartupTaskState::kDisabledByPolicy, std::unexpected(kByPolicy)},
        Case{StartupTaskState::kDisabled, false}, Case{static_cast<StartupTaskState>(-1), false}}) {
    SCOPED_TRACE(static_cast<int>(c.after));
    install_task({.state = StartupTaskState::kDisabled, .after_request = c.after});
    EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", true), c.result);
    // No separate `state` call: the answer comes from the state that the request itself returns.
    EXPECT_EQ(tasks_->calls(),
              (std::vector<std::string>{"lookup ZelmorStartup", "request_enable"}));
  }
}

TEST_F(Packaged, UserDisabledTaskThroughTheCommands) {
  install_task({.state = StartupTaskState::kDisabledByUser,
                .after_request = StartupTaskState::kDisabledByUser});
  zc::testing::CoreFixture fx(facilities_);
  // The same task state gives an error when turning on, since the user has to act in Windows
  // Settings, but a plain false when it is only read.
  EXPECT_EQ(fx.run_on_workers(zc::commands::startup_set(fx.app, fx.core, true)).error(), kByUser);
  EXPECT_EQ(fx.run_on_workers(zc::commands::startup_get(fx.app, fx.core)), zc::Json(false));
}

TEST_F(Packaged, PolicyEnabledTaskAnswersOn) {
  install_task({.state = StartupTaskState::kEnabledByPolicy,
                .after_request = StartupTaskState::kEnabledByPolicy});
  zc::testing::CoreFixture fx(facilities_);
  EXPECT_EQ(fx.run_on_workers(zc::commands::startup_get(fx.app, fx.core)), zc::Json(true));
  EXPECT_EQ(fx.run_on_workers(zc::commands::startup_set(fx.app, fx.core, true)), zc::Json(true));
}

TEST_F(Packaged, OffCallsDisableWhateverTheState) {
  // The state is not read first: `disable` is called even when the task is already off or is held
  // on by policy, and the answer is false in each case.
  for (auto state : {StartupTaskState::kEnabled, StartupTaskState::kEnabledByPolicy,
                     StartupTaskState::kDisabledByUser}) {
    install_task({.state = state});
    EXPECT_EQ(zc::startup::set_enabled(facilities_, "example", false), false);
    EXPECT_EQ(tasks_->calls(), (std::vector<std::string>{"lookup ZelmorStartup", "disable"}));
  }
}

TEST_F(Packaged, ErrorsOfEachStepArePassedOn) {
  // Each script has one fault, so the error can be traced to its step. Finding the task comes
  // first, which is why its failure shows up both when reading and when setting.
  install_task({.lookup_error = "Element not found. (os error 1168)"});
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "x").error(),
            "Element not found. (os error 1168)");
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "x", true).error(),
            "Element not found. (os error 1168)");
  install_task({.state_error = "s"});
  EXPECT_EQ(zc::startup::is_enabled(facilities_, "x").error(), "s");
  install_task({.request_error = "r"});
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "x", true).error(), "r");
  install_task({.disable_error = "d"});
  EXPECT_EQ(zc::startup::set_enabled(facilities_, "x", false).error(), "d");
}

}  // namespace
