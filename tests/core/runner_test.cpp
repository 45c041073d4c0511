/*
 * Starts the whole program through `run_app` on the headless platform and checks what start-up,
 * window events, shortcuts, second launches and failed starts leave behind. `make_spec` builds a
 * product whose hooks write into a `Trace`, and `Program` runs it on its own thread while the test
 * drives the app from outside. Tests call `flush` before looking at effects that the main thread
 * produces, and `stop` joins the thread before the exit code is read. Starts that must fail call
 * `run_app` directly, since it returns by itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/runner.hpp"
#include "core/sys/fake/message_box.hpp"
#include "core/sys/platform.hpp"
#include "core/windows.hpp"
#include "shell/diagnostics.hpp"
#include "shell/headless/app.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zc = zelmor_core;
using namespace std::chrono_literals;
using zc::testing::TempDir;

namespace {

// What the product's hooks saw, in order.
struct Trace {
  // Hooks add lines while the program's thread runs and the test reads them from its own thread,
  // so both sides take this lock.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Answers a copy made under the lock, so the caller can walk it while hooks go on adding lines.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// A job that ends at once with a default outcome. The tests only count the jobs, so nothing here
// needs to do work.
zc::JobRun idle_job() {
  return std::make_shared<std::function<asio::awaitable<zc::JobOutcome>(shell::AppHandle)>>(
      [](shell::AppHandle) -> asio::awaitable<zc::JobOutcome> { co_return zc::JobOutcome{}; });
}

// The hooks keep a reference to `trace`, so it must outlive the program. The tests declare the
// `Trace` before the `Program`, which makes it the later one to be destroyed.
zc::CoreSpec make_spec(Trace& trace) {
  zc::CoreSpec spec;
  spec.info = zc::ProductInfo::make("quorvantis", "Quorvantis", "#0E6B4F", "E", "Tag.",
                                    "zelmor-quorvantis", *zc::testing::facilities().package);
  spec.schema = {"CREATE TABLE IF NOT EXISTS product_table (x)"};
  // Two jobs, one by interval and one by time of day. This is where the `jobs=2` in the expected
  // trace lines comes from.
  spec.jobs = {
      zc::JobSpec{"price-refresh", zc::Interval{21600s, 3600s}, idle_job()},
      zc::JobSpec{"watch-digest", zc::Daily{"notify.digest_time", "10:00", {}}, idle_job()}};
  spec.windows = {"quick", "no-such-window"};
  spec.shortcuts = {zc::ShortcutSpec{"CmdOrCtrl+Shift+P",
                                     std::make_shared<std::function<void(shell::AppHandle)>>(
                                         [&trace](shell::AppHandle) { trace.add("shortcut"); })}};
  spec.on_deep_link = std::make_shared<std::function<void(shell::AppHandle, std::string)>>(
      [&trace](shell::AppHandle app, std::string url) {
        // If the hook ran before the core was registered, the line would say `jobs=99`. A wrong
        // order then shows up as a failed comparison instead of a null access.
        auto core = app->try_state<zc::Core>();
        trace.add("link " + url + " jobs=" + std::to_string(core ? core->jobs.copy().size() : 99));
      });
  spec.on_ready = [&trace](shell::AppHandle app) {
    // Dereferenced without a check: the ready hook counts on the core being registered by the time
    // it runs.
    trace.add("ready jobs=" + std::to_string(app->try_state<zc::Core>()->jobs.copy().size()));
  };
  return spec;
}

// The program on the headless framework, its event loop on a thread of its own.
struct Program {
  // Declared first and so destroyed last: the folder outlives the app and the platform that use
  // it.
  TempDir home;
  shell::headless::Platform platform;
  std::thread thread;
  // Written by the program's thread when `run_app` returns, so it may be read only after the join.
  // It stays -1 until then.
  int code = -1;
  std::shared_ptr<shell::headless::App> app;

  Program(zc::CoreSpec spec, std::vector<std::string> args,
          std::function<void(shell::headless::Platform&)> before = {}) {
    // The variable belongs to the whole process, so it is set before the thread starts and reads
    // it. A second `Program` alive at the same time would redirect the data folder for both.
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    zc::log::configure("info", "never");
    // Runs before the thread exists, so a test can prepare the platform, for example to refuse a
    // shortcut, without racing the start-up.
    if (before) before(platform);
    // `mutable` lets the captured spec and arguments be moved on into `run_app`. Without it they
    // would be const inside the lambda and copied instead.
    thread = std::thread([this, spec = std::move(spec), args = std::move(args)]() mutable {
      code = zc::run_app(std::move(spec), zc::testing::test_config(), {}, platform,
                         zc::testing::facilities(), std::move(args));
    });
    app = platform.wait_for_app();
  }
  // May be called more than once: after the first join the thread is no longer joinable, so the
  // destructor's call after an explicit `stop` just answers the stored code.
  int stop() {
    if (thread.joinable()) {
      app->exit(0);
      thread.join();
    }
    return code;
  }
  ~Program() { stop(); }
  // Sends an empty call to the main thread. The tests use it as a barrier: what was queued there
  // earlier has been handled once it returns.
  void flush() {
    app->call_on_main([] {});
  }
};

TEST(Setup, OrderOfHooksAndWhatExistsAfterwards) {
  Trace trace;
  // Capturing begins before the program is made, because the lines looked for are written during
  // start-up.
  testing::internal::CaptureStderr();
  Program p(make_spec(trace), {"quorvantis", "--flag", "zelmor-quorvantis://compare?q=ipad",
                               "zelmor-quorvantis://watchlist"});
  p.flush();
  std::string log = testing::internal::GetCapturedStderr();
  // `--flag` is not taken for a link. Both links reach the hook in argument order while the job
  // list is still empty, and the ready hook comes last, with both jobs in place.
  EXPECT_EQ(trace.get(), (std::vector<std::string>{"link zelmor-quorvantis://compare?q=ipad jobs=0",
                                                   "link zelmor-quorvantis://watchlist jobs=0",
                                                   "ready jobs=2"}));
  auto dir = p.home.path() / "com.zelmor.quorvantis";
  EXPECT_TRUE(std::filesystem::exists(dir / "zelmor.sqlite"));
  EXPECT_NE(log.find("INFO  zelmor_core] Quorvantis data dir: " + dir.string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO  zelmor_core] hotkey registered: CmdOrCtrl+Shift+P\n"),
            std::string::npos)
      << log;
  auto core = p.app->try_state<zc::Core>();
  ASSERT_TRUE(core);
  EXPECT_EQ(core->info.version, "0.2.3");
  EXPECT_EQ(core->http.user_agent(), "ZelmorApp/0.2.3");
  EXPECT_TRUE(p.app->tray().has_value());
  EXPECT_TRUE(p.app->headless_window("main")->is_visible().value());
  auto ready = p.app->events_named("core-ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_TRUE(ready[0].payload.is_null());
  // The product's schema ran after the core's.
  {
    // `conn` holds the database lock, and the block gives it back before the test goes on to drive
    // the program. The statement can only be prepared if the table and its column exist.
    auto conn = core->db.lock();
    EXPECT_TRUE(conn->prepare("SELECT x FROM product_table").has_value());
  }
  // Only the press runs the hook. Two links, one ready line and one shortcut make the four lines
  // expected below.
  p.app->press_shortcut("CmdOrCtrl+Shift+P", shell::ShortcutState::kPressed);
  p.app->press_shortcut("CmdOrCtrl+Shift+P", shell::ShortcutState::kReleased);
  EXPECT_EQ(trace.get().back(), "shortcut");
  EXPECT_EQ(trace.get().size(), 4u);
  EXPECT_EQ(p.stop(), 0);
}

TEST(Setup, MinimizedKeepsTheMainWindowHidden) {
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };
  // The flag must match exactly but may stand anywhere, even as the first argument. Other letter
  // case or an added `=1` leaves the main window shown. The tray, the ready event and the jobs do
  // not depend on it.
  for (const auto& c :
       {Case{{"quorvantis", "--minimized"}, false}, Case{{"--minimized"}, false},
        Case{{"quorvantis", "--MINIMIZED"}, true}, Case{{"quorvantis", "--minimized=1"}, true}}) {
    Trace trace;
    Program p(make_spec(trace), c.args);
    EXPECT_EQ(p.app->headless_window("main")->is_visible().value(), c.shown) << c.args.back();
    EXPECT_FALSE(p.app->headless_window("quick")->is_visible().value());
    EXPECT_TRUE(p.app->tray().has_value());
    EXPECT_EQ(p.app->events_named("core-ready").size(), 1u);
    EXPECT_EQ(p.app->try_state<zc::Core>()->jobs.copy().size(), 2u);
  }
}

TEST(Setup, CloseHidesMainAndClosesOthers) {
  Trace trace;
  Program p(make_spec(trace), {"quorvantis"});
  // The answer tells whether the close was held back: true for `main`, which is only hidden and
  // still exists, false for `quick`, which is gone afterwards.
  EXPECT_TRUE(p.app->fire_window_event(
      "main", shell::WindowEvent(shell::WindowEvent::Kind::kCloseRequested)));
  EXPECT_FALSE(p.app->headless_window("main")->is_visible().value());
  EXPECT_FALSE(p.app->fire_window_event(
      "quick", shell::WindowEvent(shell::WindowEvent::Kind::kCloseRequested)));
  EXPECT_EQ(p.app->window("quick"), nullptr);
}

TEST(Setup, QuickHidesWhenItLosesTheFocus) {
  Trace trace;
  Program p(make_spec(trace), {"quorvantis", "--minimized"});
  // Started minimized, so `quick` is the first window to be shown and to hold the focus. Each step
  // is flushed before visibility is read.
  zc::show_window(p.app, "quick");
  p.flush();
  auto quick = p.app->headless_window("quick");
  EXPECT_TRUE(quick->is_visible().value());
  zc::show_main(p.app);  // another window takes the focus
  p.flush();
  EXPECT_FALSE(quick->is_visible().value());
  EXPECT_TRUE(p.app->headless_window("main")->is_visible().value());
  // "main" is no blur-hide window.
  p.app->blur_all();
  p.flush();
  EXPECT_TRUE(p.app->headless_window("main")->is_visible().value());
}

TEST(Setup, RefusedShortcutIsAWarningAndStartUpGoesOn) {
  Trace trace;
  testing::internal::CaptureStderr();
  // The refusal has to be in place before start-up registers the shortcut, hence the callback
  // instead of a call on `p.platform` afterwards.
  Program p(make_spec(trace), {"quorvantis"}, [](shell::headless::Platform& platform) {
    platform.refuse_shortcut("CmdOrCtrl+Shift+P");
  });
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARN  zelmor_core] hotkey CmdOrCtrl+Shift+P failed: "), std::string::npos)
      << log;
  // The success line must be missing too, since a warning followed by it would contradict itself.
  EXPECT_EQ(log.find("hotkey registered"), std::string::npos);
  EXPECT_EQ(p.app->events_named("core-ready").size(), 1u);
  EXPECT_TRUE(p.app->shortcuts().empty());
}

TEST(SecondInstance, LogsShowsAndHandsLinksToTheHook) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> hook;  // what the deep-link hook receives, in order
  };
  // A link with a space reaches the hook twice, first with the space as `%20` and then as it was
  // given. Links with nothing to encode arrive once. The scheme is not filtered here: the `https`
  // arguments are handed over as well, while a launch without links gives the hook nothing.
  const Case cases[] = {
      {{"quorvantis", "zelmor-quorvantis://compare?q=ipad pro"},
       {"link zelmor-quorvantis://compare?q=ipad%20pro jobs=2",
        "link zelmor-quorvantis://compare?q=ipad pro jobs=2"}},
      {{"quorvantis"}, {}},
      {{"quorvantis", "zelmor-quorvantis://a", "https://b.example/x"},
       {"link zelmor-quorvantis://a jobs=2", "link https://b.example/x jobs=2"}},
      {{"quorvantis", "https://not-our-scheme.example/"},
       {"link https://not-our-scheme.example/ jobs=2"}},
  };
  for (const auto& c : cases) {
    Trace trace;
    Program p(make_spec(trace), {"quorvantis", "--minimized"});
    // Lines left by the start itself are skipped by this count, so only what the second launch
    // caused is compared.
    auto before = trace.get().size();
    testing::internal::CaptureStderr();
    p.app->second_launch(c.args, "/tmp");
    p.flush();
    std::string log = testing::internal::GetCapturedStderr();
    auto lines = trace.get();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              c.hook);
    // The expected text is built with `debug_list` itself. Its exact format is pinned separately
    // in the `DebugList` test.
    EXPECT_NE(log.find("INFO  zelmor_core] second instance: " + zc::debug_list(c.args) + "\n"),
              std::string::npos)
        << log;
    // The program started minimized, so a visible main window can only come from the second
    // launch.
    EXPECT_TRUE(p.app->headless_window("main")->is_visible().value());
  }
}

TEST(DebugList, QuotesAndEscapes) {
  // An empty list still prints its brackets. In the next case each backslash is doubled, and the
  // quotes and the line break come out as `\"` and `\n`, so one list stays on one log line.
  EXPECT_EQ(zc::debug_list({}), "[]");
  EXPECT_EQ(zc::debug_list({"C:\\Program Files\\q.exe", "say \"hi\"\n"}),
            R"(["C:\\Program Files\\q.exe", "say \"hi\"\n"])");
}

// Every byte of a file or, for a folder, the names and bytes of what it holds.
std::string snapshot(const std::filesystem::path& path) {
  // Calls itself for subfolders. A folder holding only a file `a` with the byte `x` gives
  // `folder:a=file:x;`. The prefixes keep a file and a folder apart, and a path that does not
  // exist reads as an empty file, `file:`.
  if (std::filesystem::is_directory(path)) {
    std::string all = "folder:";
    for (const auto& entry : std::filesystem::directory_iterator(path))
      all += entry.path().filename().string() + "=" + snapshot(entry.path()) + ";";
    return all;
  }
  std::ifstream in(path, std::ios::binary);
  return "file:" + std::string(std::istreambuf_iterator<char>(in), {});
}

// A real database of the product's kind, cut short: its schema is there, most pages are not.
void write_truncated_database(const std::filesystem::path& path) {
  {
    auto db = zc::Db::open(path, std::vector<std::string_view>{"CREATE TABLE t (x)"});
    // A failed `ASSERT` leaves only this helper, not the calling test, and it compiles only
    // because the helper returns void.
    ASSERT_TRUE(db) << db.error();
    auto conn = db->lock();
    // 2000 rows of 200 digits are about 400,000 bytes, spread over many pages. Half the file
    // therefore still holds the beginning with the schema but lacks much of the table.
    ASSERT_TRUE(
        conn->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                   "WHERE i < 2000) INSERT INTO t SELECT printf('%0200d', i) FROM n"));
  }
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
}

// A start whose data cannot be opened ends with code 1, logs why through the logger, tells the
// user in a box with OK only which file or folder is wrong, runs none of the product's hooks
// and leaves what it found exactly as it was.
TEST(Setup, DataThatCannotBeOpenedEndsTheStartWithAMessage) {
  const std::string folder_name = "com.zelmor.quorvantis";
  struct Case {
    const char* name;
    // Makes the damage in the data folder's parent; answers the path it concerns.
    std::function<std::filesystem::path(const std::filesystem::path& home)> damage;
    std::string logged;  // what the log line says after "startup failed: " ({dir}: the data folder)
    std::string shown;   // what the box's text says after the path
    // Set for damage made with permission bits, which has no effect on root.
    bool needs_permissions = false;
  };
  // Makes the data folder but not the file, so each case decides what stands at the database's
  // path.
  auto db_in = [&](const std::filesystem::path& home) {
    std::filesystem::create_directories(home / folder_name);
    return home / folder_name / "zelmor.sqlite";
  };
  const std::vector<Case> cases = {
      {"a file where the data folder goes",
       [&](const std::filesystem::path& home) {
         std::ofstream(home / folder_name) << "a file in the way";
         return home / folder_name;
       },
       "cannot create the data folder {dir}: it is not a folder",
       " is a file, not a folder.\n\nMove or rename that file, then start Quorvantis again."},
      {"bytes that are no database",
       [&](const std::filesystem::path& home) {
         auto path = db_in(home);
         std::string junk(8192, '\0');
         std::uint32_t n = 12345;
         // A generator with a fixed start value: the bytes look random but are the same in each
         // run, so a failure can be repeated. The unsigned product wraps around, and the shift
         // keeps the top byte.
         for (auto& c : junk) c = static_cast<char>((n = n * 1103515245u + 12345u) >> 24);
         std::ofstream(path, std::ios::binary) << junk;
         return path;
       },
       "cannot open the database {dir}/zelmor.sqlite: file is not a database",
       " is damaged or is not a database.\n\nThe file has been left as it is."},
      {"a database cut short",
       [&](const std::filesystem::path& home) {
         auto path = db_in(home);
         write_truncated_database(path);
         return path;
       },
       "cannot open the database {dir}/zelmor.sqlite: database disk image is malformed",
       " is damaged or is not a database.\n\nThe file has been left as it is."},
      {"a folder where the database goes",
       [&](const std::filesystem::path& home) {
         auto path = db_in(home);
         std::filesystem::create_directories(path);
         // Something inside the folder, so that the later comparison would notice if the start
         // emptied or replaced it.
         std::ofstream(path / "inside") << "kept";
         return path;
       },
       "the database {dir}/zelmor.sqlite is a folder, not a file",
       " is a folder, not a file.\n\nMove or rename that folder, then start Quorvantis again."},
      {"a data folder that refuses new files",
       [&](const std::filesystem::path& home) {
         std::filesystem::create_directories(home / folder_name);
         // Read and enter without write: the folder can still be listed for the snapshot, but no
         // database can be created in it.
         std::filesystem::permissions(home / folder_name, std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_exec);
         return home / folder_name;
       },
       "cannot write to the data folder {dir}: Permission denied (cannot open the database "
       "{dir}/zelmor.sqlite: unable to open database file)",
       "\n\nThe system says: Permission denied. Quorvantis keeps its database in that folder and "
       "needs to be able to change it.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_permissions && geteuid() == 0) {
      // Root writes into any folder; the end-to-end test makes a read-only file system instead.
      std::cout << "[ skipped  ] " << c.name << ": permissions do not bind root\n";
      continue;
    }
    TempDir home;
    // `damage` answers the path the box must name: the file or folder at fault, which is not the
    // data folder in each case.
    const auto path = c.damage(home.path());
    // The whole data folder: nothing may be added beside a damaged file either.
    const auto before = snapshot(home.path() / folder_name);
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    zc::log::configure("info", "never");
    auto box = std::make_shared<zc::sys::fake::MessageBox>();
    Trace trace;
    shell::headless::Platform platform;
    testing::internal::CaptureStderr();
    // Called on the test's own thread: a failed start returns without anyone asking the app to
    // exit, so `code` and the fakes can be read directly.
    int code = zc::run_app(make_spec(trace), zc::testing::test_config(), {}, platform,
                           zc::testing::facilities({.message_box = box}), {"quorvantis"});
    std::string err = testing::internal::GetCapturedStderr();
    // Gives the owner full access again so that the folder can be read and removed. The snapshot
    // holds names and bytes, not permissions, so this does not disturb the comparison below.
    std::filesystem::permissions(home.path() / folder_name, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);

    auto with_path = [&](std::string text) {
      // Loops because one expected text names the folder twice. 5 is the length of `{dir}`, and
      // the search ends once no placeholder is left.
      for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
        text.replace(at, 5, (home.path() / folder_name).string());
      return text;
    };
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("ERROR zelmor_core] startup failed: " + with_path(c.logged) + "\n"),
              std::string::npos)
        << err;
    // The failure must not also be reported in this general form.
    EXPECT_EQ(err.find("error while running the setup step"), std::string::npos) << err;
    auto shown = box->errors();
    // Stops here if there is no box, since `shown[0]` is read next. Exactly one box also means the
    // user is not told twice.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Quorvantis can't start");
    EXPECT_NE(shown[0].text.find(path.string() + c.shown), std::string::npos) << shown[0].text;
    EXPECT_TRUE(box->questions().empty());
    EXPECT_TRUE(trace.get().empty());
    // Compared whole, not printed: a database's bytes say nothing on a terminal.
    EXPECT_TRUE(snapshot(home.path() / folder_name) == before)
        << "the failed start changed what was in " << home.path() / folder_name;
  }
}

}  // namespace

namespace {

TEST(SecondInstance, ThePairingTokenIsNotLogged) {
  Trace trace;
  Program p(make_spec(trace), {"quorvantis", "--minimized"});
  const std::string link = "zelmor-quorvantis://link?t=0123456789abcdef0123456789abcdef";
  testing::internal::CaptureStderr();
  p.app->second_launch({"quorvantis", link});
  p.flush();
  std::string log = testing::internal::GetCapturedStderr();
  // Searches for the first half of the token only, so a log line that merely shortened it would
  // fail as well.
  EXPECT_EQ(log.find("0123456789abcdef"), std::string::npos) << log;
  EXPECT_NE(log.find("second instance: [\"quorvantis\", \"zelmor-quorvantis://link?t=[token]\"]"),
            std::string::npos)
      << log;
  EXPECT_EQ(trace.get().back(), "link " + link + " jobs=2");  // the hook still gets it whole
}

}  // namespace

namespace {

// While the program runs, the framework's own messages are lines of its log under the target
// "shell", at their severity; once it has ended they are plain lines of standard error again.
TEST(Setup, TheFrameworksMessagesAreLinesOfTheLogWhileTheProgramRuns) {
  struct Case {
    shell::Severity severity;
    std::string message;
    std::string line;  // how the log writes it, after the time
  };
  // The level is padded to five characters, which is why `WARN` is followed by two spaces and
  // `ERROR` by one.
  const std::vector<Case> cases = {
      {shell::Severity::kError, "could not save the window sizes and positions: disk full",
       "ERROR shell] could not save the window sizes and positions: disk full\n"},
      {shell::Severity::kWarning, "the page of window quick stopped (crashed)",
       "WARN  shell] the page of window quick stopped (crashed)\n"},
  };
  Trace trace;
  // Started before capturing begins, so the captured text leaves out what was logged up to then.
  Program p(make_spec(trace), {"quorvantis", "--minimized"});
  testing::internal::CaptureStderr();
  for (const auto& c : cases) shell::diagnose(c.severity, c.message);
  std::string log = testing::internal::GetCapturedStderr();
  for (const auto& c : cases) EXPECT_NE(log.find(c.line), std::string::npos) << log;
  // `stop` waits until `run_app` has returned. Only after that is a message expected to go to
  // standard error without the log's target.
  EXPECT_EQ(p.stop(), 0);

  testing::internal::CaptureStderr();
  shell::diagnose(shell::Severity::kError, "a message after the run");
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("a message after the run\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("shell] a message after the run"), std::string::npos) << log;
}

TEST(Setup, ANavigateFromAPageBecomesThePendingRoute) {
  Trace trace;
  Program p(make_spec(trace), {"quorvantis", "--minimized"});
  auto sent = p.app->page_call(
      "quick", "shell|emit", zc::Json{{"event", "navigate"}, {"payload", "/compare?q=ipad%20air"}});
  // `get` waits for the page call to be answered, and `first` tells whether it was accepted. The
  // flush then lets the main thread handle the event before the route is asked for.
  ASSERT_TRUE(sent.get().first);
  p.flush();
  // `frontend_ready` takes the route out as it answers, so the second call gives null. The `%20`
  // comes back just as the page sent it.
  EXPECT_EQ(zc::commands::frontend_ready(p.app), zc::Json("/compare?q=ipad%20air"));
  EXPECT_TRUE(zc::commands::frontend_ready(p.app).is_null());
  // The core's own navigation, taken by the page, leaves nothing behind either.
  zc::navigate(p.app, "/watchlist");
  p.flush();
  EXPECT_EQ(zc::commands::frontend_ready(p.app), zc::Json("/watchlist"));
  p.flush();
  EXPECT_TRUE(zc::commands::frontend_ready(p.app).is_null());
}

}  // namespace
