// The behaviour every framework implementation owes the core, written once and run against
// the headless framework and (when a display is available) the GTK one, whose page calls go
// through a real web page and its bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "shell/diagnostics.hpp"
#include "shell/headless/app.hpp"
#include "tests/shell/gtk_harness.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using shell::Json;
using namespace std::chrono_literals;

// One framework under test, its loop running on another thread.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual shell::App& app() = 0;
  // A call from the page of window `label`: (ok, value or error).
  virtual std::pair<bool, Json> page_call(const std::string& label, const std::string& command,
                                          Json args) = 0;
  // Makes the page of `label` listen to `event` (the headless framework has no page).
  virtual void listen(const std::string& label, const std::string& event) = 0;
  // The payloads of `event` that reached the page of `label`, once `count` have arrived or
  // a few seconds have passed.
  virtual std::vector<Json> received(const std::string& label, const std::string& event,
                                     std::size_t count) = 0;
};

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(std::shared_ptr<shell::headless::App> app) : app_(std::move(app)) {}
  shell::App& app() override { return *app_; }
  std::pair<bool, Json> page_call(const std::string& label, const std::string& command,
                                  Json args) override {
    return app_->page_call(label, command, std::move(args)).get();
  }
  void listen(const std::string&, const std::string&) override {}
  std::vector<Json> received(const std::string& label, const std::string& event,
                             std::size_t) override {
    std::vector<Json> out;
    for (const auto& e : app_->events_named(event))
      if (e.target == "*" || e.target == label) out.push_back(e.payload);
    return out;
  }

 private:
  std::shared_ptr<shell::headless::App> app_;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(std::shared_ptr<shell::gtk::App> app) : app_(std::move(app)) {}
  shell::App& app() override { return *app_; }
  std::pair<bool, Json> page_call(const std::string& label, const std::string& command,
                                  Json args) override {
    auto answer = app_->run_script(
        label, "return await testApi.call(" + Json(command).dump() + ", " + args.dump() + ");");
    if (!answer) return {false, "run_script: " + answer.error()};
    return {(*answer)["ok"].get<bool>(),
            (*answer)["ok"].get<bool>() ? (*answer)["value"] : (*answer)["error"]};
  }
  void listen(const std::string& label, const std::string& event) override {
    auto done = app_->run_script(label, "return await testApi.record(" + Json(event).dump() + ");");
    ASSERT_TRUE(done.has_value()) << done.error();
  }
  std::vector<Json> received(const std::string& label, const std::string& event,
                             std::size_t count) override {
    auto got = app_->run_script(label, "return await testApi.events(" + Json(event).dump() + ", " +
                                           std::to_string(count) + ");");
    if (!got || !got->is_array()) return {};
    return {got->begin(), got->end()};
  }

 private:
  std::shared_ptr<shell::gtk::App> app_;
};

enum class Kind { kHeadless, kGtk };

std::string kind_name(const testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kHeadless ? "headless" : "gtk";
}

shell::Config contract_config(const std::string& id) {
  auto config = shell::testing::gtk_test_config(id);
  // A third window that the capability does not name.
  config.windows.push_back(shell::WindowConfig{
      .label = "other", .url = "index.html", .title = "Other", .width = 300, .height = 200});
  return config;
}

class ShellContract : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kGtk && std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "no display: run through tests/shell/with_display.sh";
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }

  // A configuration of its own for each run: a GTK run holds its identifier on the bus.
  static shell::Config next_config() {
    static int run_count = 0;
    return contract_config("com.zelmor.contract.t" + std::to_string(++run_count));
  }

  // Runs the framework with `builder`; `body` runs on a thread of its own once it is up.
  void run(shell::Builder builder, const std::function<void(Shell&)>& body) {
    auto config = next_config();
    if (GetParam() == Kind::kHeadless) {
      shell::headless::Platform platform;
      std::thread driver([&] {
        auto app = platform.wait_for_app();
        HeadlessShell shell(app);
        body(shell);
        app->exit(0);
      });
      auto done = platform.run(std::move(builder), std::move(config), {"contract"});
      driver.join();
      ASSERT_TRUE(done.has_value()) << done.error();
      return;
    }
    auto done = shell::testing::run_with_pages(std::move(builder), std::move(config),
                                               [&](const std::shared_ptr<shell::gtk::App>& app) {
                                                 GtkShell shell(app);
                                                 body(shell);
                                               });
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(*done, 0);
  }

  // Runs the framework with `builder` on this thread until the run ends by itself.
  shell::Result<int> run_to_end(shell::Builder builder) {
    if (GetParam() == Kind::kHeadless)
      return shell::headless::Platform().run(std::move(builder), next_config(), {"contract"});
    return shell::gtk::Platform().run(std::move(builder), next_config(), {"contract"});
  }

  zelmor_core::testing::TempDir dir_;
};

TEST_P(ShellContract, ResponderAnsweredFromAWorkerThreadCountsOnce) {
  std::mutex mutex;
  std::vector<std::thread> workers;
  std::vector<bool> later_answers_seen_as_answered;
  shell::Builder builder;
  builder.command_handler = [&](const shell::AppHandle&, shell::Invocation& call) {
    if (call.command != "twice") return false;
    std::lock_guard lock(mutex);
    workers.emplace_back([&, responder = call.responder, n = call.args["n"]] {
      responder.resolve(n);
      responder.resolve(Json("second"));
      responder.reject(Json("late error"));
      std::lock_guard lock(mutex);
      later_answers_seen_as_answered.push_back(responder.answered());
    });
    return true;
  };
  run(std::move(builder), [&](Shell& shell) {
    // A second call right after shows the stray answers did not reach another call.
    EXPECT_EQ(shell.page_call("main", "twice", {{"n", 1}}), std::pair(true, Json(1)));
    EXPECT_EQ(shell.page_call("quick", "twice", {{"n", 2}}), std::pair(true, Json(2)));
  });
  for (auto& w : workers) w.join();
  EXPECT_EQ(later_answers_seen_as_answered, (std::vector<bool>{true, true}));
}

TEST_P(ShellContract, EventsReachEveryWindowOrTheOneAddressed) {
  run({}, [&](Shell& shell) {
    for (const char* label : {"main", "quick"}) shell.listen(label, "ping");
    std::promise<Json> native;
    shell.app().listen("ping", [&, once = std::make_shared<std::once_flag>()](const Json& p) {
      std::call_once(*once, [&] { native.set_value(p); });
    });

    ASSERT_TRUE(shell.app().emit("ping", {{"n", 1}}));
    ASSERT_TRUE(shell.app().emit_to("quick", "ping", 2));
    // A page's own emission goes to every window and to the native listeners as well.
    EXPECT_EQ(shell.page_call("main", "shell|emit", {{"event", "ping"}, {"payload", 3}}),
              std::pair(true, Json()));

    EXPECT_EQ(shell.received("quick", "ping", 3),
              (std::vector<Json>{Json{{"n", 1}}, Json(2), Json(3)}));
    // Events arrive in order, so once 3 is in, 2 would have been too.
    EXPECT_EQ(shell.received("main", "ping", 2), (std::vector<Json>{Json{{"n", 1}}, Json(3)}));
    auto first = native.get_future();
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(first.get(), Json({{"n", 1}}));

    auto nowhere = shell.app().emit_to("nowhere", "ping", nullptr);
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error(), "no window nowhere");
  });
}

TEST_P(ShellContract, DeclinedCommandAnsweredNotFound) {
  shell::Builder builder;
  builder.command_handler = [](const shell::AppHandle&, shell::Invocation& call) {
    if (call.command != "known") return false;
    call.responder.resolve("yes");
    return true;
  };
  run(std::move(builder), [&](Shell& shell) {
    EXPECT_EQ(shell.page_call("main", "known", Json::object()), std::pair(true, Json("yes")));
    EXPECT_EQ(shell.page_call("main", "tracked_frobnicate", Json::object()),
              std::pair(false, Json("Command tracked_frobnicate not found")));
  });
}

TEST_P(ShellContract, PermissionCheckRefusesCallsOutsideTheGrants) {
  struct Case {
    std::string window, command;
    Json args;
    std::pair<bool, Json> answer;
  };
  const std::vector<Case> cases = {
      {"main", "shell|emit", {{"event", "granted"}}, {true, nullptr}},
      {"quick", "shell|emit_to", {{"label", "main"}, {"event", "granted"}}, {true, nullptr}},
      {"main",
       "shell|register_shortcut",
       {{"shortcut", "Ctrl+K"}},
       {false, "register_shortcut not allowed in window main"}},
      {"other", "shell|emit", {{"event", "x"}}, {false, "emit not allowed in window other"}},
      {"other",
       "shell|open_url",
       {{"url", "https://example.com/"}},
       {false, "open_url not allowed in window other"}},
      {"main",
       "shell|open_url",
       {{"url", "file:///etc/passwd"}},
       {false, "Not allowed to open url file:///etc/passwd"}},
      {"quick",
       "shell|open_url",
       {{"url", "javascript:alert(1)"}},
       {false, "Not allowed to open url javascript:alert(1)"}},
  };
  run({}, [&](Shell& shell) {
    for (const auto& c : cases)
      EXPECT_EQ(shell.page_call(c.window, c.command, c.args), c.answer)
          << c.window << " " << c.command;
  });
}

// The framework's own messages (here: a setup step that failed, with no owner to take the error)
// reach the sink that is set, at their severity, and nothing of them reaches standard error;
// with no sink they are lines of standard error.
TEST_P(ShellContract, ItsMessagesGoToTheSinkThatIsSetElseToStandardError) {
  using Heard = std::vector<std::pair<shell::Severity, std::string>>;
  const std::string line = "error while running the setup step: the database cannot be opened";
  struct Case {
    const char* name;
    bool sink;
    Heard heard;     // what the sink took
    bool on_stderr;  // whether the line is on standard error
  };
  const std::vector<Case> cases = {
      {"a sink is set", true, {{shell::Severity::kError, line}}, false},
      {"no sink", false, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    Heard heard;
    if (c.sink)
      shell::set_diagnostics([&](shell::Severity severity, std::string_view message) {
        std::lock_guard lock(mutex);
        heard.emplace_back(severity, std::string(message));
      });
    shell::Builder builder;
    builder.setup = [](const shell::AppHandle&) -> shell::Result<> {
      return std::unexpected(std::string("the database cannot be opened"));
    };
    testing::internal::CaptureStderr();
    auto done = run_to_end(std::move(builder));
    std::string err = testing::internal::GetCapturedStderr();
    shell::set_diagnostics({});
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(*done, 1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(err.find(line + "\n") != std::string::npos, c.on_stderr) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellContract, testing::Values(Kind::kHeadless, Kind::kGtk),
                         kind_name);

}  // namespace
