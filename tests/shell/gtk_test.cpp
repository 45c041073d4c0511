// The GTK framework under Xvfb with a session bus: real windows and web views showing the test
// pages of tests/shell/pages, a second process for single-instance hand-over, the geometry
// file across two runs, the tray, shortcuts through a second X client, clipboard and links.
//
// The binary is its own helper process too: "--second-launch ID ARG..." launches it as a second
// instance, "--record-open FILE URL" is the desktop's URL handler during these tests, and
// "--without-display ID" starts the framework with no display.
#include <fcntl.h>
#include <gtest/gtest.h>

// Before X11, whose macros would break it.
#include "tests/support/http_server.hpp"

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "shell/assets.hpp"
#include "tests/shell/gtk_harness.hpp"
#include "tests/support/temp_dir.hpp"

// Drives a GTK and WebKitGTK application framework from outside. Each fixture test fills a Builder
// or a config, starts the framework, and checks the running app or what the run left behind.
// Handlers given to the Builder store what they saw in locals of the test, under a mutex or in
// atomics where two threads meet. Toolkit calls go through on_main, page code through script, and
// effects that arrive later are polled with eventually. main answers the helper modes first;
// otherwise it sets up a private desktop home, which the tests rely on, before GoogleTest starts.
extern char** environ;

namespace {

using shell::Json;
using shell::testing::eventually;
using shell::testing::gtk_test_config;
using shell::testing::run_with_pages;
using namespace std::chrono_literals;

// Set by main before the tests run and left empty in the helper modes, which return earlier. Child
// processes share the folder because run_self hands them this process's environment.
std::filesystem::path g_home;    // XDG_DATA_HOME and XDG_CONFIG_HOME of this process
// Lies inside g_home, so it goes away with it. Helper processes append to it, one URL per line,
// and until the first of them has run the file does not exist.
std::filesystem::path g_opened;  // where the test URL handler writes what it was asked to open

// A file that cannot be opened gives an empty string, the same as an empty file. The links test
// depends on this when it polls g_opened before any helper has created it.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The counter separates ids within a run and the process id separates runs: the first call, with
// "calls" in process 4711, gives com.zelmor.gtktest.calls1.p4711. The "p" keeps the last element
// from starting with a digit, which D-Bus names do not allow. The counter has no lock, so call
// this from the test's own thread, not from handlers or workers.
std::string unique_id(const char* name) {
  static int n = 0;
  return fmt::format("com.zelmor.gtktest.{}{}.p{}", name, ++n, getpid());
}

// Starts this binary with `args` in folder `cwd`; answers its exit status.
int run_self(const std::vector<std::string>& args, const std::filesystem::path& cwd,
             const std::filesystem::path& output = "/dev/null") {
  // The link is resolved to an absolute path, so the child's change of folder does not matter to
  // the launch. The same string becomes the child's argv[0], which the single-instance test
  // compares.
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> all = {exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  // posix_spawn wants writable pointers and a closing null. They point into the strings of `all`,
  // so `all` must be complete before this loop and must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the folder in the child alone; this process, whose threads share one working folder,
  // stays where it is. File actions run in the order they were added, so a relative `output` would
  // be resolved inside `cwd`.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Descriptor 2 is standard error. Standard output is not redirected, so the child's ordinary
  // output mixes with that of the tests.
  posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Blocks until the child has ended, with no time limit. A child killed by a signal answers -1,
  // as does one that could not be started, so neither is mistaken for a real exit status.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `task` on the main thread and waits for its result.
template <class F>
auto on_main(shell::gtk::App& app, F task) {
  using R = std::invoke_result_t<F>;
  // The lambda below refers to this promise and to `task` in the caller's frame. Waiting in get()
  // is what keeps both alive until the main thread has used them, so the wait must not be dropped,
  // not even for tasks without a result. A void task needs its own branch because set_value() then
  // takes no argument.
  std::promise<R> done;
  auto future = done.get_future();
  app.run_on_main([&] {
    if constexpr (std::is_void_v<R>) {
      task();
      done.set_value();
    } else {
      done.set_value(task());
    }
  });
  return future.get();
}

// A script that fails is recorded as a test failure and answers a null Json, so the test goes on
// and its later comparisons fail too. Code that polls while a page may still be loading calls
// run_script directly instead, since failures on the way are expected there.
Json script(shell::gtk::App& app, const std::string& label, const std::string& body) {
  auto result = app.run_script(label, body);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(Json());
}

// Without DISPLAY the tests are skipped, not failed, because GTEST_SKIP in SetUp keeps the test
// body from running. Only the presence of the variable is checked; a display that does not answer
// shows up as a failure in the test itself.
class GtkShell : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "no display: run through tests/shell/with_display.sh";
  }
};

// ---- the command channel ---------------------------------------------------------------------

TEST_F(GtkShell, CommandCallsAreAnsweredAndErrorsRejectWithTheirValue) {
  std::vector<std::thread> workers;
  shell::Builder builder;
  // The return value says whether the command is known: false makes the page's call reject with
  // "Command nope not found". A known command returns true even when its answer comes later or, as
  // for "dropped", not at all.
  builder.command_handler = [&](const shell::AppHandle&, shell::Invocation& call) {
    if (call.command == "echo") {
      call.responder.resolve(call.args);
    } else if (call.command == "fail_text") {
      call.responder.reject("bad thing");
    } else if (call.command == "fail_value") {
      call.responder.reject(Json{{"code", 7}});
    } else if (call.command == "later") {
      // The worker takes its own copy of the responder, so the call stays open after this handler
      // has returned and is answered about 30 ms later from another thread. A reference to `call`
      // would dangle by then.
      workers.emplace_back([r = call.responder] {
        std::this_thread::sleep_for(30ms);
        r.resolve("from a worker");
      });
    } else if (call.command == "dropped") {
      // Nobody keeps the responder: the page must not wait forever.
    } else {
      return false;
    }
    return true;
  };
  auto done = run_with_pages(
      std::move(builder), gtk_test_config(unique_id("calls")),
      [&](const std::shared_ptr<shell::gtk::App>& app) {
        // One script makes the calls in turn and collects the outcomes in a single object.
        // Expected rejections are caught one by one, as an uncaught one would end the script and
        // lose the results after it.
        auto r = script(*app, "main", R"js(
      const r = {};
      r.echo = await testApi.invoke('echo', { x: [1, 'two', null], s: 'Prices — “right”' });
      r.echoKeys = Object.keys(r.echo);
      try { await testApi.invoke('fail_text'); } catch (e) { r.text = e; r.textIsError = e instanceof Error; }
      try { await testApi.invoke('fail_value'); } catch (e) { r.value = e; }
      r.later = await testApi.invoke('later');
      try { await testApi.invoke('dropped'); } catch (e) { r.dropped = e; }
      try { await testApi.invoke('nope'); } catch (e) { r.nope = e; }
      return r;
    )js");
        // Compared in order: the keys keep theirs on the way there and back.
        EXPECT_EQ(r["echo"], Json::parse(R"({"x":[1,"two",null],"s":"Prices — “right”"})"));
        EXPECT_EQ(r["echoKeys"], Json::parse(R"(["x","s"])"));
        EXPECT_EQ(r["text"], "bad thing");
        // The page's promise rejects with the very value the handler gave, here a plain string,
        // not with an Error built around it.
        EXPECT_EQ(r["textIsError"], false);
        EXPECT_EQ(r["value"], Json({{"code", 7}}));
        EXPECT_EQ(r["later"], "from a worker");
        EXPECT_EQ(r["dropped"], "Command dropped ended without an answer");
        EXPECT_EQ(r["nope"], "Command nope not found");
      });
  // Joined before the ASSERT below, which leaves the test on failure: destroying a std::thread
  // that was not joined terminates the whole process. No thread can be added any more, since the
  // run that calls the handler is over.
  for (auto& w : workers) w.join();
  ASSERT_TRUE(done.has_value()) << done.error();
}

TEST_F(GtkShell, EventsFromManyThreadsArriveInEachSendersOrder) {
  auto done = run_with_pages(
      {}, gtk_test_config(unique_id("events")), [&](const std::shared_ptr<shell::gtk::App>& app) {
        // Recording has to start before the senders do, or the first events would find nobody
        // listening in the page.
        script(*app, "quick", "return await testApi.record('tick');");
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t)
          senders.emplace_back([&, t] {
            // Four senders with 50 events each make the 200 asked for below. The text holds
            // U+2028, which JSON allows but older JavaScript treated as a line end inside string
            // literals, so it shows whether a payload survives the way into the page.
            for (int i = 0; i < 50; ++i)
              (void)app->emit_to("quick", "tick", Json{{"t", t}, {"i", i}, {"s", "—\u2028"}});
          });
        for (auto& s : senders) s.join();
        auto got = script(*app, "quick", "return await testApi.events('tick', 200);");
        ASSERT_EQ(got.size(), 200u);
        // Starting at -1 makes 0 the first number expected from every sender. If last[2] is 4, the
        // next event of sender 2 must carry 5: a 6 would mean a lost or overtaken event, a 4 a
        // repeated one. How the four senders interleave is left open.
        std::vector<int> last(4, -1);
        for (const auto& e : got) {
          int t = e["t"].get<int>(), i = e["i"].get<int>();
          EXPECT_EQ(i, last[t] + 1) << "sender " << t;
          last[t] = i;
          EXPECT_EQ(e["s"], "—\u2028");
        }
      });
  ASSERT_TRUE(done.has_value()) << done.error();
}

// ---- pages, assets and the policy ---------------------------------------------------------------

TEST_F(GtkShell, PagesComeFromTheAssetTableUnderTheirPolicy) {
  auto config = gtk_test_config(unique_id("assets"));
  // Computed from the same config the app runs with, then compared with two things seen in the
  // page: the policy named in the violation events and the header of the served document.
  const std::string policy = shell::document_policy(config, "/index.html");
  auto done = run_with_pages({}, config, [&](const std::shared_ptr<shell::gtk::App>& app) {
    // The violation listener is added before the offending script and fetch, so their events
    // cannot be missed. An inline script that is allowed runs during append, which is why
    // r.injected can be read on the next line without waiting.
    auto r = script(*app, "main", R"js(
      const r = { violations: [] };
      document.addEventListener('securitypolicyviolation',
          (e) => r.violations.push({ directive: e.effectiveDirective, policy: e.originalPolicy }));
      r.inline = window.inlineRan === true;
      const s = document.createElement('script');
      s.textContent = 'window.injectedRan = true;';
      document.head.append(s);
      r.injected = window.injectedRan === true;
      try { await fetch('http://127.0.0.1:9/'); r.foreignFetch = 'answered'; } catch { r.foreignFetch = 'blocked'; }
      // The two refusals' events are dispatched as tasks of their own: wait for both, for up
      // to a minute (what was seen by then is what the test checks).
      const kinds = () => new Set(r.violations.map((v) => v.directive)).size;
      for (const end = Date.now() + 60000; kinds() < 2 && Date.now() < end;)
        await new Promise((resolve) => setTimeout(resolve, 10));
      const missing = await fetch('/missing.js');
      r.missing = missing.status;
      const css = await fetch('/style.css');
      r.cssType = css.headers.get('content-type');
      r.css = await css.text();
      const doc = await fetch('/index.html');
      r.docPolicy = doc.headers.get('content-security-policy');
      r.title = document.title;
      r.text = document.getElementById('text').textContent;
      r.url = location.href;
      return r;
    )js");
    EXPECT_EQ(r["inline"], true) << "the inline script's digest is in the policy";
    EXPECT_EQ(r["injected"], false);
    // A fetch also rejects when nothing listens on the port, so this alone does not show that the
    // policy refused it. The connect-src violation checked below does.
    EXPECT_EQ(r["foreignFetch"], "blocked");
    // A set, because one directive may be reported more than once. The comparison is exact, so a
    // violation of any third directive fails the test.
    std::set<std::string> directives;
    for (const auto& v : r["violations"]) {
      directives.insert(v["directive"].get<std::string>());
      EXPECT_EQ(v["policy"], policy);
    }
    EXPECT_EQ(directives, (std::set<std::string>{"connect-src", "script-src-elem"}));
    EXPECT_EQ(r["missing"], 404);
    EXPECT_EQ(r["cssType"], "text/css; charset=utf-8");
    EXPECT_EQ(r["css"], "body { margin: 0; font-family: sans-serif; }\n");
    EXPECT_EQ(r["docPolicy"], policy);
    EXPECT_EQ(r["title"], "Quorvantis — Test");
    EXPECT_EQ(r["text"], "Prices — “right”");
    EXPECT_EQ(r["url"], "zelmor://localhost/index.html");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
  });
  ASSERT_TRUE(done.has_value()) << done.error();
}

// The windows' pages share one web process. The second goes in only once the first page's
// load has started: WebKit lets a second page of a process go ahead without waiting for the
// network process to learn the pages' site from the first, and a network process that sees
// the second page's requests before that ends the web process, silently, leaving both blank.
TEST_F(GtkShell, ASecondWindowsPageLoadsOnlyOnceTheFirstPageHasStarted) {
  // Filled by signal handlers that hold a raw pointer to it, and read once the run has ended. It
  // is declared before the Builder and must outlive the app. The empty optional means that no
  // navigation was decided at all, which the final comparison with "" also rejects.
  struct Seen {
    std::mutex mutex;
    WebKitWebView* quick = nullptr;
    std::optional<std::string> quick_uri_at_first_decision;  // "" while it has none
    std::vector<std::string> started;  // the windows whose load started, in turn
  } seen;
  shell::Builder builder;
  // The handlers are connected during setup because they have to be in place before the first
  // navigation is decided.
  builder.setup = [&](const shell::AppHandle& handle) -> shell::Result<> {
    auto app = std::static_pointer_cast<shell::gtk::App>(handle);
    auto* main = app->gtk_window("main")->web_view();
    seen.quick = app->gtk_window("quick")->web_view();
    // The first page's navigation is decided before its load starts.
    g_signal_connect(main, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision*,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                       auto* s = static_cast<Seen*>(data);
                       std::lock_guard lock(s->mutex);
                       if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                           !s->quick_uri_at_first_decision) {
                         // WebKit gives null for a view that was not yet asked to load anything,
                         // recorded here as "". Had the quick window's load been requested too
                         // early, its address would stand here instead. Later decisions are
                         // ignored, since by then the second page may rightly be loading.
                         const char* uri = webkit_web_view_get_uri(s->quick);
                         s->quick_uri_at_first_decision = uri != nullptr ? uri : "";
                       }
                       // FALSE passes the decision on to the other handlers and to WebKit's
                       // default, so the test watches without changing the outcome.
                       return FALSE;
                     }),
                     &seen);
    for (const char* label : {"main", "quick"}) {
      // One handler serves both views and learns from this tag which one it was called for. The
      // pointer leads to a string literal, which lives as long as the program, so GObject needs no
      // function to free it.
      g_object_set_data(G_OBJECT(app->gtk_window(label)->web_view()), "label",
                        const_cast<char*>(label));
      g_signal_connect(app->gtk_window(label)->web_view(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_STARTED) return;
                         auto* s = static_cast<Seen*>(data);
                         std::lock_guard lock(s->mutex);
                         s->started.push_back(
                             static_cast<const char*>(g_object_get_data(G_OBJECT(view), "label")));
                       }),
                       &seen);
    }
    return {};
  };
  auto done = run_with_pages(std::move(builder), gtk_test_config(unique_id("turns")),
                             [](const std::shared_ptr<shell::gtk::App>&) {});
  ASSERT_TRUE(done.has_value()) << done.error();
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.quick_uri_at_first_decision, "")
      << "the quick window's page was asked for before the main page's load started";
  ASSERT_FALSE(seen.started.empty());
  EXPECT_EQ(seen.started.front(), "main");
  // Exactly one start shows that the held-back page did go in, and that it was not asked for a
  // second time.
  EXPECT_EQ(std::count(seen.started.begin(), seen.started.end(), "quick"), 1);
}

TEST_F(GtkShell, ADevelopmentServerServesThePagesAndOnlyItsOriginMayCall) {
  zelmor_core::testing::HttpServer server;
  ASSERT_TRUE(server.server().set_mount_point("/", SHELL_TEST_PAGES));
  server.start();
  auto config = gtk_test_config(unique_id("dev"));
  // The server picks the address, so the config is completed only after start(). The check below
  // shows that pages then come from this origin instead of the built-in asset table.
  config.dev_url = server.base() + "/";
  shell::Builder builder;
  builder.command_handler = [](const shell::AppHandle&, shell::Invocation& call) {
    if (call.command != "echo") return false;
    call.responder.resolve(call.args);
    return true;
  };
  auto done =
      run_with_pages(std::move(builder), config, [&](const std::shared_ptr<shell::gtk::App>& app) {
        auto r =
            script(*app, "main", "return [location.href, await testApi.call('echo', {a: 1})];");
        EXPECT_EQ(r, Json::parse(R"([")" + server.base() +
                                 R"(/index.html", {"ok": true, "value": {"a": 1}}])"));
        // The same pages from another origin ("localhost" is not "127.0.0.1") get nothing.
        const std::string foreign =
            "http://localhost:" + std::to_string(server.port()) + "/index.html";
        // WebKitGTK may be used only on the thread that runs GTK, so the load is asked for there.
        // It goes on after on_main has returned, hence the polling below.
        on_main(*app, [&] {
          webkit_web_view_load_uri(app->gtk_window("main")->web_view(), foreign.c_str());
        });
        Json answer;
        // While the navigation is under way the script may fail, or may still run in the old page.
        // It answers null until the address is the foreign one and testApi exists, so the answer
        // kept here surely comes from the foreign page. Comparing the address matters: the old
        // page would be allowed to call and would answer "ok".
        EXPECT_TRUE(eventually([&] {
          auto a = app->run_script(
              "main", "return location.href === " + Json(foreign).dump() +
                          " && window.testApi ? await testApi.call('echo', {}) : null;");
          answer = a.value_or(Json());
          return !answer.is_null();
        }));
        EXPECT_EQ(answer["error"], "calls from " + foreign + " are not allowed");
      });
  ASSERT_TRUE(done.has_value()) << done.error();
}

// ---- single instance ----------------------------------------------------------------------------

TEST_F(GtkShell, ASecondLaunchHandsItsArgumentsToTheFirstAndEnds) {
  // Both processes must use this very id, as it is what makes the second one find the first.
  const auto id = unique_id("single");
  zelmor_core::testing::TempDir cwd;
  // The handler may fulfil this once: a second hand-over would make set_value throw
  // std::future_error.
  std::promise<std::pair<std::vector<std::string>, std::string>> handed;
  shell::Builder builder;
  builder.on_second_instance = [&](const shell::AppHandle& app, std::vector<std::string> args,
                                   std::string folder) {
    EXPECT_TRUE(app->on_main_thread());
    handed.set_value({std::move(args), std::move(folder)});
  };
  auto done = run_with_pages(
      std::move(builder), gtk_test_config(id), [&](const std::shared_ptr<shell::gtk::App>&) {
        // Returns only when the second process has ended, so status 0 shows that it handed over
        // and quit by itself. Had it become an instance of its own, this call would have kept
        // waiting for it.
        int status =
            run_self({"--second-launch", id, "zelmor-test://open?x=1", "--minimized"}, cwd.path());
        EXPECT_EQ(status, 0);
        auto future = handed.get_future();
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
        auto [args, folder] = future.get();
        // The mode word and the id are gone: main's --second-launch branch rebuilds the list from
        // argv[0] and whatever follows the id. From {exe, --second-launch, id, url, --minimized}
        // it keeps {exe, url, --minimized}.
        EXPECT_EQ(args, (std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe"),
                                                  "zelmor-test://open?x=1", "--minimized"}));
        // The folder is that of the second process, which run_self set for the child, and not the
        // folder of the running app.
        EXPECT_EQ(folder, cwd.path().string());
      });
  ASSERT_TRUE(done.has_value()) << done.error();
}

// ---- window geometry --------------------------------------------------------------------------

TEST_F(GtkShell, GeometryIsSavedAtExitAndUsedAtTheNextStart) {
  // The two runs share one id, because the geometry file lies in a folder named after it. The
  // Builder is copied into the first run, not moved, as the second needs it again.
  const auto id = unique_id("geometry");
  auto config = gtk_test_config(id);
  shell::Builder builder;
  builder.window_state = true;
  auto done = run_with_pages(builder, config, [&](const std::shared_ptr<shell::gtk::App>& app) {
    ASSERT_TRUE(app->window("main")->show());
    on_main(*app, [&] {
      auto* w = GTK_WINDOW(app->gtk_window("main")->gtk_window());
      gtk_window_move(w, 123, 77);
      gtk_window_resize(w, 900, 650);
    });
    // Moving and resizing are requests that the window manager carries out later. Exiting before
    // the new geometry has arrived could save the old one, so it is awaited first.
    EXPECT_TRUE(eventually([&] {
      auto g = on_main(*app, [&] { return app->gtk_window("main")->geometry(); });
      return g && g->x == 123 && g->y == 77 && g->width == 900 && g->height == 650;
    }));
    // An unusual code, to show that the value given to exit comes back as the result of the run.
    app->exit(7);
  });
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, 7);
  auto saved = Json::parse(read_file(g_home / id / ".window-state.json"));
  // "quick" was never shown: nothing is known about it.
  EXPECT_EQ(saved, Json::parse(R"({"main":{"x":123,"y":77,"width":900,"height":650}})"));

  // This run moves nothing, so the position and size can only come from the saved file. They are
  // read from GTK itself this time, not through the framework's own geometry().
  done = run_with_pages(builder, config, [&](const std::shared_ptr<shell::gtk::App>& app) {
    ASSERT_TRUE(app->window("main")->show());
    EXPECT_TRUE(eventually([&] {
      auto g = on_main(*app, [&] {
        int x, y, w, h;
        auto* window = GTK_WINDOW(app->gtk_window("main")->gtk_window());
        gtk_window_get_position(window, &x, &y);
        gtk_window_get_size(window, &w, &h);
        return std::vector<int>{x, y, w, h};
      });
      return g == std::vector<int>{123, 77, 900, 650};
    }));
  });
  ASSERT_TRUE(done.has_value()) << done.error();
}

// Where a window is on the X server and how big, and the work area of the first monitor.
struct OnScreen {
  // While `mapped` is false the numbers are zeros and mean nothing; `mapped` has to be looked at
  // first.
  int x = 0, y = 0, width = 0, height = 0;
  // The space GTK gave the web view, kept apart from the window's size because a window can have
  // the right size while its page does not fill it.
  int view_width = 0, view_height = 0;
  bool mapped = false;
};

OnScreen on_screen(shell::gtk::App& app, const std::string& label) {
  return on_main(app, [&] {
    OnScreen out;
    auto w = app.gtk_window(label);
    if (!w || w->gtk_window() == nullptr) return out;
    GdkWindow* gdk = gtk_widget_get_window(w->gtk_window());
    // A widget has no GdkWindow until it is realized, and a realized one may still be hidden. In
    // both cases, as for an unknown label, the caller gets an OnScreen that is not mapped and can
    // poll again.
    if (gdk == nullptr || !gdk_window_is_viewable(gdk)) return out;
    out.mapped = true;
    gdk_window_get_origin(gdk, &out.x, &out.y);
    out.width = gdk_window_get_width(gdk);
    out.height = gdk_window_get_height(gdk);
    out.view_width = gtk_widget_get_allocated_width(GTK_WIDGET(w->web_view()));
    out.view_height = gtk_widget_get_allocated_height(GTK_WIDGET(w->web_view()));
    return out;
  });
}

GdkRectangle work_area(shell::gtk::App& app) {
  return on_main(app, [] {
    GdkRectangle area{};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers often name no primary monitor, and GDK then gives null. The first monitor stands
    // in for it.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    gdk_monitor_get_workarea(monitor, &area);
    return area;
  });
}

std::string describe(const OnScreen& s) {
  return s.mapped ? fmt::format("{}x{}+{}+{} (page {}x{})", s.width, s.height, s.x, s.y,
                                s.view_width, s.view_height)
                  : "not mapped";
}

// The window must lie wholly within the area, and touching its edge is fine. With an area 1280
// wide from x 0, a window 400 wide fits at x 880, as 880 + 400 is 1280, but no longer at 881.
bool inside(const OnScreen& s, const GdkRectangle& area) {
  return s.x >= area.x && s.y >= area.y && s.x + s.width <= area.x + area.width &&
         s.y + s.height <= area.y + area.height;
}

// Whatever a damaged geometry file says, the windows come up on screen at a size that can be
// used (the main window within its minimum and the screen, the quick window at its fixed size),
// and the file written at exit holds only good values.
TEST_F(GtkShell, ADamagedGeometryFileStillGivesUsableWindowsAndIsWrittenCleanAtExit) {
  struct Case {
    const char* name;
    std::string file;
  };
  // The entries break different rules. 32767 is the largest signed 16-bit number, the range X uses
  // for coordinates. 4294967396 is 2^32 + 100, so cut to 32 bits it would pass for a harmless 100.
  // 900.5 is a number but no integer, "10" is text that looks like one, and the last file stops in
  // the middle of an object.
  const std::vector<Case> cases = {
      {"huge and tiny", R"({"main": {"x": 0, "y": 0, "width": 32767, "height": 32767},
                            "quick": {"x": 50, "y": 60, "width": 2, "height": 2}})"},
      {"off screen, negative and huge",
       R"({"main": {"x": 32767, "y": 32767, "width": 900, "height": 600},
           "quick": {"x": -20, "y": -20, "width": -400, "height": 4294967396}})"},
      {"wrong types", R"({"main": {"x": "10", "y": 20, "width": 900.5, "height": null},
                          "quick": [1, 2, 3, 4]})"},
      {"not JSON", "{\"main\": {\"x\": 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for every case gives it a folder of its own, so the file written at one case's exit
    // cannot serve as the next one's input.
    const auto id = unique_id("damaged");
    std::filesystem::create_directories(g_home / id);
    const auto file = g_home / id / ".window-state.json";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the framework starts and reads it.
    std::ofstream(file) << c.file;
    shell::Builder builder;
    builder.window_state = true;
    std::map<std::string, OnScreen> seen;
    auto done = run_with_pages(
        builder, gtk_test_config(id), [&](const std::shared_ptr<shell::gtk::App>& app) {
          ASSERT_TRUE(app->window("main")->show());
          ASSERT_TRUE(app->window("quick")->show());
          const GdkRectangle area = work_area(*app);
          // The quick window must be exactly 400 by 300, and so must its page. The main window may
          // have any size from 400 by 300 up to the work area. Both must also lie wholly inside
          // that area, so a good size at a bad position does not pass.
          auto usable = [&](const std::string& label) {
            auto s = on_screen(*app, label);
            bool size_ok = label == "quick" ? s.width == 400 && s.height == 300 &&
                                                  s.view_width == 400 && s.view_height == 300
                                            : s.width >= 400 && s.height >= 300 &&
                                                  s.width <= area.width && s.height <= area.height;
            return s.mapped && size_ok && inside(s, area);
          };
          for (const std::string label : {"main", "quick"}) {
            EXPECT_TRUE(eventually([&] { return usable(label); }))
                << "waited for window " << label << " on screen within " << area.width << "x"
                << area.height << " at a usable size; it is " << describe(on_screen(*app, label));
            // Taken while the windows are still up, as the later comparison with the saved file
            // needs the geometry from before the exit.
            seen[label] = on_screen(*app, label);
          }
          app->exit(0);
        });
    ASSERT_TRUE(done.has_value()) << done.error();
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object. The
    // check below then fails and prints the file, where a throw would have ended the test without
    // showing it.
    auto saved = Json::parse(read_file(file), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << read_file(file);
    for (const std::string label : {"main", "quick"}) {
      // The file must agree with what was measured on screen, not merely hold plausible numbers,
      // so saving a corrected size that was never applied would fail as well.
      const auto& s = seen[label];
      EXPECT_EQ(saved[label],
                (Json{{"x", s.x}, {"y", s.y}, {"width", s.width}, {"height", s.height}}))
          << label << " in " << read_file(file);
    }
    EXPECT_EQ(saved.size(), 2u) << read_file(file);
  }
}

// ---- windows ------------------------------------------------------------------------------------

TEST_F(GtkShell, WindowsFollowTheirConfigurationAndReportTheirEvents) {
  // Guards `seen`, which the event handler fills on the main thread while the test body reads it
  // from its own.
  std::mutex mutex;
  std::vector<std::string> seen;
  shell::Builder builder;
  builder.on_window_event = [&](const shell::AppHandle& app, shell::Window& window,
                                shell::WindowEvent& event) {
    EXPECT_TRUE(app->on_main_thread());
    std::lock_guard lock(mutex);
    using K = shell::WindowEvent::Kind;
    if (event.kind() == K::kCloseRequested) {
      seen.push_back(window.label() + " close");
      // Only the main window refuses to close. The quick window's request passes, so the two
      // closes further down have different outcomes.
      if (window.label() == "main") event.prevent_close();
    } else if (event.kind() == K::kFocusChanged) {
      seen.push_back(window.label() + (event.focused() ? " focus" : " blur"));
    } else if (event.kind() == K::kDestroyed) {
      seen.push_back(window.label() + " destroyed");
    }
  };
  // Asks whether an event was seen at any time so far. Entries are never removed, so one that came
  // before the call counts too, and nothing is said about order or number.
  auto saw = [&](const std::string& what) {
    return eventually([&] {
      std::lock_guard lock(mutex);
      return std::find(seen.begin(), seen.end(), what) != seen.end();
    });
  };
  auto done = run_with_pages(
      builder, gtk_test_config(unique_id("windows")),
      [&](const std::shared_ptr<shell::gtk::App>& app) {
        auto main = app->window("main");
        auto quick = app->window("quick");
        EXPECT_EQ(main->is_visible(), false);  // created hidden
        ASSERT_TRUE(main->show());
        ASSERT_TRUE(quick->show());
        EXPECT_EQ(main->is_visible(), true);

        auto props = on_main(*app, [&] {
          auto* q = GTK_WINDOW(app->gtk_window("quick")->gtk_window());
          auto* m = GTK_WINDOW(app->gtk_window("main")->gtk_window());
          gtk_window_resize(m, 100, 100);  // below the minimum
          return Json{{"quickResizable", gtk_window_get_resizable(q) != FALSE},
                      {"quickDecorated", gtk_window_get_decorated(q) != FALSE},
                      {"quickSkipsTaskbar", gtk_window_get_skip_taskbar_hint(q) != FALSE},
                      {"mainTitle", gtk_window_get_title(m)}};
        });
        EXPECT_EQ(props, Json::parse(R"({"quickResizable":false,"quickDecorated":false,
                                     "quickSkipsTaskbar":true,"mainTitle":"Quorvantis — Test"})"));
        // The resize to 100 by 100 was only a request. Once it has settled, the main window must
        // stand at 400 by 300, its minimum, while the quick window still has its fixed size.
        EXPECT_TRUE(eventually([&] {
          auto sizes = on_main(*app, [&] {
            int qw, qh, mw, mh;
            gtk_window_get_size(GTK_WINDOW(app->gtk_window("quick")->gtk_window()), &qw, &qh);
            gtk_window_get_size(GTK_WINDOW(app->gtk_window("main")->gtk_window()), &mw, &mh);
            return std::vector<int>{qw, qh, mw, mh};
          });
          return sizes == std::vector<int>{400, 300, 400, 300};
        })) << "quick keeps its size, main stops at its minimum";

        // The window manager hands out the focus, so both the events and the state are awaited.
        // Moving on to the quick window must also produce the main window's loss of focus.
        ASSERT_TRUE(main->set_focus());
        EXPECT_TRUE(saw("main focus"));
        EXPECT_TRUE(eventually([&] { return main->is_focused().value_or(false); }));
        ASSERT_TRUE(quick->set_focus());
        EXPECT_TRUE(saw("main blur"));
        EXPECT_TRUE(saw("quick focus"));

        ASSERT_TRUE(quick->hide());
        EXPECT_EQ(quick->is_visible(), false);
        EXPECT_EQ(quick->set_focus(),
                  shell::Result<>{});  // a hidden window does not take the focus
        EXPECT_EQ(quick->is_visible(), false);
        EXPECT_EQ(main->is_minimized(), false);

        // A prevented close keeps the window; one nobody prevents destroys it.
        on_main(*app, [&] {
          // gtk_window_close acts as if the user had asked for it: the request is handled by the
          // main loop later and passes through the close handler. Nothing has happened yet when it
          // returns, so the events are waited for below.
          gtk_window_close(GTK_WINDOW(app->gtk_window("main")->gtk_window()));
          gtk_window_close(GTK_WINDOW(app->gtk_window("quick")->gtk_window()));
        });
        EXPECT_TRUE(saw("main close"));
        EXPECT_TRUE(saw("quick destroyed"));
        EXPECT_EQ(main->is_visible(), true);
        EXPECT_EQ(app->window("quick"), nullptr);
        // The test still holds the Window object after the real window is gone. Using it must give
        // an error naming the window, while a new lookup by label, as just above, finds nothing.
        EXPECT_EQ(quick->show(), shell::Result<>(std::unexpected("the window quick is closed")));
        EXPECT_EQ(app->emit_to("quick", "x", nullptr),
                  shell::Result<>(std::unexpected("no window quick")));
      });
  ASSERT_TRUE(done.has_value()) << done.error();
}

TEST_F(GtkShell, StartDraggingNeedsAButtonDownInThatWindow) {
  auto done = run_with_pages(
      {}, gtk_test_config(unique_id("drag")), [&](const std::shared_ptr<shell::gtk::App>& app) {
        // The call comes from a script and not from a press, so no button is down and the refusal
        // does not depend on timing. testApi.call hands back an object with ok and error, where
        // invoke would reject.
        auto r = script(*app, "quick", "return await testApi.call('shell|start_dragging', {});");
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["error"], "no mouse button is down in window quick");
      });
  ASSERT_TRUE(done.has_value()) << done.error();
}

// ---- tray -------------------------------------------------------------------------------------

GdkEvent* button_event(GdkEventType type, unsigned button) {
  // gdk_event_new clears the structure, so fields not set here are zero or null, among them the
  // event's window. The caller owns the event and has to release it with gdk_event_free.
  GdkEvent* event = gdk_event_new(type);
  event->button.button = button;
  event->button.x_root = 10;
  event->button.y_root = 20;
  event->button.time = GDK_CURRENT_TIME;
  return event;
}

TEST_F(GtkShell, TrayReportsClicksAndFlipsCheckItemsBeforeTheMenuHandler) {
  std::mutex mutex;
  std::vector<std::string> seen;
  // Set in setup before the tray exists, so the menu handler, which reads it, cannot be called
  // while it is still null.
  std::shared_ptr<shell::MenuItem> check;
  shell::Builder builder;
  builder.setup = [&](const shell::AppHandle& app) -> shell::Result<> {
    auto open = app->menu_item("open", "Open Quorvantis", true);
    auto sep = app->separator();
    auto auto_item = app->check_menu_item("autostart", "Start with Windows", true, false);
    auto quit = app->menu_item("quit", "Exit", true);
    if (!open || !sep || !auto_item || !quit) return std::unexpected(std::string("items"));
    check = *auto_item;
    shell::TraySpec spec;
    spec.id = "main";
    // RGBA takes four bytes for each pixel: 2 × 2 × 4 makes the 16 bytes given here.
    spec.icon = {.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(16, 90)};
    spec.tooltip = "Quorvantis";
    spec.menu = {*open, *sep, *auto_item, *quit};
    spec.on_menu = [&](const shell::AppHandle&, const std::string& id) {
      std::lock_guard lock(mutex);
      // The item starts unchecked, so reading a set mark here shows that the click flipped it
      // before this handler was called. The mutex is held until the handler returns and is not
      // recursive, so a set_checked that called the handler again would block on it.
      auto mark = check->is_checked();
      seen.push_back("menu " + id + (id == "autostart" ? (*mark ? " on" : " off") : ""));
      // Setting the mark from the handler is not another click.
      if (id == "autostart") (void)check->set_checked(false);
    };
    spec.on_icon = [&](const shell::AppHandle&, const shell::TrayIconEvent& e) {
      std::lock_guard lock(mutex);
      using K = shell::TrayIconEvent::Kind;
      std::string button = e.button == shell::MouseButton::kLeft    ? "left"
                           : e.button == shell::MouseButton::kRight ? "right"
                                                                    : "middle";
      if (e.kind == K::kClick)
        seen.push_back(button + (e.state == shell::ButtonState::kDown ? " down" : " up"));
      if (e.kind == K::kDoubleClick) seen.push_back(button + " double");
    };
    // A 3×3 icon needs 36 bytes and this one has none. It is tried before the real tray, so the
    // test also shows that a refused tray does not use up the one place an application has.
    if (auto bad =
            app->create_tray(shell::TraySpec{.id = "bad", .icon = {.width = 3, .height = 3}});
        bad || bad.error().find("do not make 3×3 RGBA pixels") == std::string::npos)
      return std::unexpected("an icon with the wrong number of pixels was accepted");
    return app->create_tray(std::move(spec));
  };
  auto done = run_with_pages(
      std::move(builder), gtk_test_config(unique_id("tray")),
      [&](const std::shared_ptr<shell::gtk::App>& app) {
        EXPECT_FALSE(app->create_tray({}).has_value()) << "one tray per application";
        auto menu_shown = on_main(*app, [&] {
          auto* icon = app->status_icon();
          gboolean handled = FALSE;
          // The signals are emitted straight on the status icon, so no pointer has to hit it and
          // the order is fixed. GDK gives a double click an event type of its own, but it travels
          // through the press signal. The right button's release comes last because the menu is
          // expected to be open right after this loop.
          for (auto [type, button] :
               std::vector<std::pair<GdkEventType, unsigned>>{{GDK_BUTTON_PRESS, 1},
                                                              {GDK_BUTTON_RELEASE, 1},
                                                              {GDK_2BUTTON_PRESS, 1},
                                                              {GDK_BUTTON_PRESS, 2},
                                                              {GDK_BUTTON_RELEASE, 3}}) {
            GdkEvent* event = button_event(type, button);
            g_signal_emit_by_name(
                icon, type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event",
                event, &handled);
            gdk_event_free(event);
          }
          bool shown = gtk_widget_get_visible(app->tray_menu());
          gtk_menu_popdown(GTK_MENU(app->tray_menu()));
          // The user picks the check item, then the quit item.
          GList* items = gtk_container_get_children(GTK_CONTAINER(app->tray_menu()));
          // Positions count from 0 in the order of spec.menu, separator included: open 0,
          // separator 1, autostart 2, quit 3. Adding an item before these shifts both numbers and
          // the count of 4 checked below.
          gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 2)));
          gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 3)));
          int count = static_cast<int>(g_list_length(items));
          // Frees the list alone; the items in it still belong to the menu.
          g_list_free(items);
          return std::pair(shown, count);
        });
        EXPECT_EQ(menu_shown, std::pair(true, 4));
        std::lock_guard lock(mutex);
        // One list for both handlers, so it checks the order across them. The double click gives
        // one entry and no further "left down", and the handler's own set_checked leaves no second
        // autostart entry.
        EXPECT_EQ(seen,
                  (std::vector<std::string>{"left down", "left up", "left double", "middle down",
                                            "right up", "menu autostart on", "menu quit"}));
        EXPECT_EQ(check->is_checked(), false);
      });
  ASSERT_TRUE(done.has_value()) << done.error();
}

// ---- shortcuts, clipboard -----------------------------------------------------------------------

TEST_F(GtkShell, GlobalShortcutsHearTheirKeyAndReportATakenOne) {
  // A connection of its own makes this a separate client for the X server, though it lives in the
  // same process. Key grabs belong to a client, so it can compete with the framework's connection.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // Another program holds Ctrl+Shift+F8.
  KeyCode f8 = XKeysymToKeycode(other, XK_F8);
  // X gives a key with a given set of modifiers on one window to a single client, and a later
  // client's grab fails with BadAccess. That is the refusal the framework has to report.
  XGrabKey(other, f8, ControlMask | ShiftMask, DefaultRootWindow(other), True, GrabModeAsync,
           GrabModeAsync);
  // Requests on different connections have no order among themselves. Waiting for the server here
  // makes sure that this grab is in place before the framework asks for the same key.
  XSync(other, False);

  std::atomic<int> presses = 0;
  shell::Builder builder;
  builder.global_shortcuts = true;
  // Kept outside setup so that the body can look at them. Setup itself succeeds whatever they
  // hold, because a taken shortcut is the result wanted here and must not end the run.
  shell::Result<> taken, registered;
  builder.setup = [&](const shell::AppHandle& app) -> shell::Result<> {
    registered = app->register_shortcut("CmdOrCtrl+Shift+F7",
                                        [&](const shell::AppHandle& a, shell::ShortcutState state) {
                                          EXPECT_TRUE(a->on_main_thread());
                                          EXPECT_EQ(state, shell::ShortcutState::kPressed);
                                          ++presses;
                                        });
    taken = app->register_shortcut("Ctrl+Shift+F8", [](const shell::AppHandle&, auto) {});
    return {};
  };
  auto done = run_with_pages(
      std::move(builder), gtk_test_config(unique_id("keys")),
      [&](const std::shared_ptr<shell::gtk::App>&) {
        ASSERT_TRUE(registered) << registered.error();
        ASSERT_FALSE(taken);
        EXPECT_EQ(
            taken.error(),
            "the shortcut Ctrl+Shift+F8 could not be registered: another program may be using it");
        // The modifiers go down before F7 and come up after it, since the grab matches only if
        // Ctrl and Shift are held at the moment F7 is pressed.
        std::vector<KeySym> keys = {XK_Control_L, XK_Shift_L, XK_F7};
        for (KeySym k : keys) XTestFakeKeyEvent(other, XKeysymToKeycode(other, k), True, 0);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
          XTestFakeKeyEvent(other, XKeysymToKeycode(other, *k), False, 0);
        XSync(other, False);
        EXPECT_TRUE(eventually([&] { return presses == 1; }));
      });
  XCloseDisplay(other);
  ASSERT_TRUE(done.has_value()) << done.error();
  // Looked at again after the run, when no handler can be called any more: the one press must not
  // have been counted twice, for instance once more at its release.
  EXPECT_EQ(presses, 1);
}

// Every X client's requests to grab or release a key, as the server's RECORD extension reports
// them: what the framework asked of the server, and in which order.
class KeyGrabRecorder {
 public:
  struct Request {
    bool grab = false;  // else a release
    unsigned keycode = 0;
    unsigned modifiers = 0;
    unsigned long client = 0;  // the client's resource base
  };

  // RECORD needs two connections. While recording is enabled, data_ is taken up by the stream of
  // replies, so creating, stopping and freeing the context goes through control_.
  KeyGrabRecorder() : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
    XRecordRange* range = XRecordAllocRange();
    // GrabKey and UngrabKey have neighbouring request numbers, so this range covers these two
    // requests and no others.
    range->core_requests.first = X_GrabKey;
    range->core_requests.last = X_UngrabKey;
    XRecordClientSpec all = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &all, 1, &range, 1);
    XFree(range);
    // The context is created over one connection and enabled over another. Without this wait the
    // server could see the enable request first and not know the context.
    XSync(control_, False);
    // Returns at once. Recorded requests then wait on data_ until XRecordProcessReplies calls
    // intercept, so that happens on the thread that calls others_than.
    XRecordEnableContextAsync(data_, context_, &KeyGrabRecorder::intercept,
                              reinterpret_cast<XPointer>(this));
  }
  ~KeyGrabRecorder() {
    // Recording is stopped through control_ and the server's answer awaited before the context is
    // freed. The connections go last, as the context needs both.
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
  }

  // The requests of every client but `marker`'s since the last call. `marker` releases a grab
  // it never made (of the lowest key code, Mod5 alone), which the server records after all it
  // handled before: its arrival says that everything asked until then is here.
  std::vector<Request> others_than(Display* marker) {
    int key = 0, high = 0;
    XDisplayKeycodes(marker, &key, &high);
    XUngrabKey(marker, key, Mod5Mask, DefaultRootWindow(marker));
    XSync(marker, False);
    std::optional<unsigned long> marker_client;
    // Finding the marker also tells the resource base of its connection, which serves as the
    // filter below. Everything that connection asked for is then left out, earlier markers
    // included.
    EXPECT_TRUE(eventually([&] {
      XRecordProcessReplies(data_);
      for (const auto& r : requests_)
        if (!r.grab && r.keycode == static_cast<unsigned>(key) && r.modifiers == Mod5Mask)
          marker_client = r.client;
      return marker_client.has_value();
    })) << "the server recorded no release of key "
        << key;
    std::vector<Request> out;
    for (const auto& r : requests_)
      if (r.client != marker_client) out.push_back(r);
    // What was returned is forgotten, so a caller that wants the whole history has to add up the
    // answers itself, as asked_until does in the keymap test.
    requests_.clear();
    return out;
  }

 private:
  static void intercept(XPointer self, XRecordInterceptData* data) {
    // The library also calls with notices that carry no request, such as the start of the data,
    // and these are passed over. data_len counts units of four bytes: 3 units are the 12 bytes of
    // an UngrabKey, while a GrabKey has 16. The highest byte read below is number 10, so both are
    // long enough.
    if (data->category == XRecordFromClient && data->data_len >= 3) {
      const unsigned char* bytes = data->data;
      std::uint16_t modifiers = 0;
      // The modifiers sit at byte 8 in both requests, while the key is at byte 10 of a GrabKey and
      // at byte 1 of an UngrabKey. They are in the sending client's byte order, which is this
      // machine's, as the clients run here. Copying avoids a read through a misaligned pointer.
      std::memcpy(&modifiers, bytes + 8, sizeof modifiers);
      // GrabKey: opcode, owner-events, length, window, modifiers, key; UngrabKey: opcode, key,
      // length, window, modifiers.
      const bool grab = bytes[0] == X_GrabKey;
      reinterpret_cast<KeyGrabRecorder*>(self)->requests_.push_back(
          {grab, grab ? bytes[10] : bytes[1], modifiers, data->id_base});
    }
    // The callback owns the data it is given, so this runs for the notices passed over as well.
    XRecordFreeData(data);
  }

  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  // Filled by intercept and emptied by others_than. Both run on the caller's thread, so there is
  // no lock, and one recorder must not be used from two threads.
  std::vector<Request> requests_;
};

std::string describe(const std::vector<KeyGrabRecorder::Request>& requests) {
  std::string out;
  for (const auto& r : requests)
    out += fmt::format(" {} key {} modifiers {:#x};", r.grab ? "grab" : "release", r.keycode,
                       r.modifiers);
  return out.empty() ? " none" : out;
}

// A key code that no key of the keyboard uses.
KeyCode spare_keycode(Display* display) {
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(display, &low, &high);
  // The table holds `per` symbols for every key code, beginning with `low`. With low 8 and per 7,
  // the symbols of code 10 start at index 14.
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
  KeyCode spare = 0;
  // Searches from the top down and stops at the first code whose symbols are all empty. The answer
  // 0 means there is none; it cannot be a real key, as X key codes start at 8.
  for (int code = high; code >= low && spare == 0; --code) {
    const KeySym* syms = map + (code - low) * per;
    if (std::all_of(syms, syms + per, [](KeySym k) { return k == NoSymbol; }))
      spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  return spare;
}

void press(Display* display, std::vector<KeyCode> keys) {
  for (KeyCode k : keys) XTestFakeKeyEvent(display, k, True, 0);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) XTestFakeKeyEvent(display, *k, False, 0);
  XSync(display, False);
}

// X tells every client of a keymap change, and also whenever another keyboard device takes
// over, as at the first key a tool sends through XTEST. A grab let go and made again at such a
// moment would leave a gap in which a press of the shortcut is lost.
TEST_F(GtkShell, AShortcutKeepsItsGrabThroughKeymapChangesAndFollowsItsKey) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // Looked up before anything is remapped. Later on `f7` still names the physical key, even while
  // that key carries no symbol.
  const KeyCode ctrl = XKeysymToKeycode(other, XK_Control_L),
                shift = XKeysymToKeycode(other, XK_Shift_L), f7 = XKeysymToKeycode(other, XK_F7);
  const KeyCode spare = spare_keycode(other);
  ASSERT_NE(spare, 0) << "the keyboard has no unused key code";

  std::atomic<int> presses = 0, keymap_changes = 0;
  shell::Builder builder;
  builder.global_shortcuts = true;
  shell::Result<> registered;
  builder.setup = [&](const shell::AppHandle& app) -> shell::Result<> {
    registered = app->register_shortcut(
        "CmdOrCtrl+Shift+F7", [&](const shell::AppHandle&, shell::ShortcutState) { ++presses; });
    // After the framework's own handler, which was connected first.
    g_signal_connect(
        gdk_keymap_get_for_display(gdk_display_get_default()), "keys-changed",
        G_CALLBACK(+[](GdkKeymap*, gpointer count) { ++*static_cast<std::atomic<int>*>(count); }),
        &keymap_changes);
    return {};
  };
  // Gives the key this one symbol in place of those it had. The server then tells its clients,
  // which is what sets off the framework's keymap handling.
  auto remap = [&](KeyCode code, KeySym sym) {
    XChangeKeyboardMapping(other, code, 1, &sym, 1);
    XSync(other, False);
  };
  auto done = run_with_pages(
      std::move(builder), gtk_test_config(unique_id("keymap")),
      [&](const std::shared_ptr<shell::gtk::App>&) {
        ASSERT_TRUE(registered) << registered.error();
        // Created after the shortcut was registered, so the first grab is not among the records
        // and what it sees is due to the keymap changes and key presses below.
        KeyGrabRecorder recorder;

        // A key nobody uses gets a symbol: nothing the shortcut stands on moves.
        remap(spare, XK_F20);
        EXPECT_TRUE(eventually([&] { return keymap_changes >= 1; }))
            << "no keymap change reached the program";
        press(other, {ctrl, shift, f7});
        EXPECT_TRUE(eventually([&] { return presses == 1; })) << "presses: " << presses;
        auto asked = recorder.others_than(other);
        EXPECT_TRUE(asked.empty()) << "the program asked:" << describe(asked);

        // F7 moves to that key: the new key is grabbed before the old one is let go.
        auto asked_until = [&](auto&& seen) {
          // others_than forgets what it returned, so the pieces are joined here. The full list is
          // needed because the checks below look at the order of grabs and releases over the whole
          // change.
          std::vector<KeyGrabRecorder::Request> all;
          bool held = eventually([&] {
            auto more = recorder.others_than(other);
            all.insert(all.end(), more.begin(), more.end());
            return std::any_of(all.begin(), all.end(), seen);
          });
          EXPECT_TRUE(held) << "the program asked:" << describe(all);
          return all;
        };
        // In this order F7 is on at least one key at any moment. The other way round there would
        // be a time with no F7 at all, and the shortcut would have no key to move to.
        remap(spare, XK_F7);
        remap(f7, NoSymbol);
        asked = asked_until([&](const auto& r) { return !r.grab && r.keycode == f7; });
        // Splits the list at the first release. The grab of the new key must come before that
        // point, and from there on nothing but releases of the old key may follow. A key may have
        // several requests, as for different modifiers, so no number is checked.
        auto first_release =
            std::find_if(asked.begin(), asked.end(), [](const auto& r) { return !r.grab; });
        EXPECT_TRUE(std::any_of(asked.begin(), first_release,
                                [&](const auto& r) { return r.keycode == spare; }))
            << "the program asked:" << describe(asked);
        EXPECT_TRUE(std::all_of(first_release, asked.end(),
                                [&](const auto& r) { return !r.grab && r.keycode == f7; }))
            << "the program asked:" << describe(asked);
        press(other, {ctrl, shift, spare});
        EXPECT_TRUE(eventually([&] { return presses == 2; })) << "presses: " << presses;
        // Nothing is waited for here, as nothing should come. If this press did count, the total
        // would end at 4 and not at the 3 checked after the run.
        press(other, {ctrl, shift, f7});  // the old key gives nothing now

        // And back.
        remap(f7, XK_F7);
        remap(spare, NoSymbol);
        // Waits until the framework has let go of the spare key, so the last press meets a
        // finished change. The list it returns is not needed this time.
        asked_until([&](const auto& r) { return !r.grab && r.keycode == spare; });
        press(other, {ctrl, shift, f7});
        EXPECT_TRUE(eventually([&] { return presses == 3; })) << "presses: " << presses;
      });
  XCloseDisplay(other);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(presses, 3);
}

TEST_F(GtkShell, ClipboardTextFromAnyThread) {
  auto done = run_with_pages(
      {}, gtk_test_config(unique_id("clip")), [&](const std::shared_ptr<shell::gtk::App>& app) {
        ASSERT_TRUE(app->write_clipboard_text("Pixel 9 — 128 GB"));
        EXPECT_EQ(app->read_clipboard_text(), "Pixel 9 — 128 GB");
        // The same read on the main thread itself. An implementation that queued the work there
        // and then waited for it would hang here, while the calls above, made from the test body,
        // would still work.
        auto on_loop = on_main(*app, [&] { return app->read_clipboard_text(); });
        EXPECT_EQ(on_loop, "Pixel 9 — 128 GB");
      });
  ASSERT_TRUE(done.has_value()) << done.error();
}

// ---- links, the URL opener and deep-link registration
// ----------------------------------------------

using Navigations = std::pair<std::mutex*, std::vector<std::string>*>;

// Records, and stops, every attempt to lead a page away from the program's own pages.
gboolean record_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer data) {
  // Other decisions, such as those about a response, are of another class, so the cast below would
  // not hold for them.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri.starts_with("zelmor://")) return FALSE;
  auto* state = static_cast<Navigations*>(data);
  std::lock_guard lock(*state->first);
  state->second->push_back(uri);
  webkit_policy_decision_ignore(decision);
  // TRUE ends the signal, so handlers connected after this one and WebKit's default do not see the
  // decision. As the navigation is also ignored, the page stays where it is and the test script
  // can run to its end.
  return TRUE;
}

TEST_F(GtkShell, LinksForANewWindowOpenWithTheSystem) {
  // The file is shared by the whole test process and only ever appended to, so lines from an
  // earlier repetition would spoil the exact comparison below.
  std::filesystem::remove(g_opened);
  std::mutex mutex;
  std::vector<std::string> navigations;
  shell::Builder builder;
  builder.opener = true;
  builder.setup = [&](const shell::AppHandle& app) -> shell::Result<> {
    auto* view = std::static_pointer_cast<shell::gtk::App>(app)->gtk_window("main")->web_view();
    g_signal_connect(view, "decide-policy", G_CALLBACK(&record_navigation),
                     new Navigations(&mutex, &navigations));
    return {};
  };
  auto done = run_with_pages(
      std::move(builder), gtk_test_config(unique_id("links")),
      [&](const std::shared_ptr<shell::gtk::App>& app) {
        // The clicks that are left to the page start navigations, which record_navigation stops.
        // Without that the page would be replaced and the open_url calls at the end of this script
        // might not run.
        auto r = script(*app, "main", R"js(
      const click = (id, init = {}) => document.getElementById(id).dispatchEvent(
          new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
      click('blank');                       // target _blank: the system opens it
      click('plain', { ctrlKey: true });    // Ctrl held: the system opens it
      click('mail');                        // mailto: the system opens it
      click('plain', { altKey: true });     // Alt: left to the page
      click('file');                        // file: never handed to the system
      click('plain');                       // plain click: the page follows it
      return [await testApi.call('shell|open_url', { url: 'https://example.com/direct' }),
              await testApi.call('shell|open_url', { url: 'file:///etc/passwd' })];
    )js");
        EXPECT_EQ(r[0], Json::parse(R"({"ok":true,"value":null})"));
        EXPECT_EQ(r[1]["error"], "Not allowed to open url file:///etc/passwd");
        auto opened = [&] {
          std::vector<std::string> lines;
          std::istringstream in(read_file(g_opened));
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          // Every link is written by a helper process of its own, and these finish in no fixed
          // order, so the lines are sorted and the expected list is written in sorted order too.
          std::sort(lines.begin(), lines.end());
          return lines;
        };
        // Four entries from seven attempts that involve blank, plain, mail or direct links.
        // "plain" stands here once, for the click with Ctrl; a further line from the Alt or the
        // ordinary click would break the comparison, as would any file: address.
        const std::vector<std::string> expected = {
            "https://example.com/blank", "https://example.com/direct", "https://example.com/plain",
            "mailto:help@example.com"};
        EXPECT_TRUE(eventually([&] { return opened() == expected; })) << read_file(g_opened);
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(navigations.begin(), navigations.end(), "https://example.com/plain"),
                  navigations.end());
      });
  ASSERT_TRUE(done.has_value()) << done.error();
}

TEST_F(GtkShell, DeepLinkSchemesAreRegisteredWithTheDesktop) {
  const auto id = unique_id("deeplink");
  auto config = gtk_test_config(id);
  config.deep_link_schemes = {"zelmor-test"};
  shell::Builder builder;
  builder.deep_link = true;
  // The body is empty because registration belongs to starting up. The files are looked at after
  // the run, so they must also outlast the program: the desktop needs them to start it for a link.
  auto done = run_with_pages(std::move(builder), config, [](const auto&) {});
  ASSERT_TRUE(done.has_value()) << done.error();
  auto entry = read_file(g_home / "applications" / (id + "-url-handler.desktop"));
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/zelmor-test;\n"), std::string::npos) << entry;
  // A plain path stays unquoted, so that every launcher runs it as written.
  EXPECT_NE(
      entry.find("Exec=" + std::filesystem::read_symlink("/proc/self/exe").string() + " %u\n"),
      std::string::npos)
      << entry;
  // The entry is the default handler of the scheme, where GIO (and so `gio open`) looks.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("zelmor-test");
  // GIO gives null when no handler is known, and the name is read from it next, so the test has to
  // stop here. The reference it gives belongs to the caller and is dropped below.
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(std::string(g_app_info_get_id(handler)), id + "-url-handler.desktop");
  g_object_unref(handler);
  // The icon is in the user's icon theme, where the entry and notification servers find it.
  EXPECT_TRUE(
      std::filesystem::exists(g_home / "icons" / "hicolor" / "2x2" / "apps" / (id + ".png")))
      << "no icon file";
}

// ---- starting and failing to start --------------------------------------------------------------

TEST_F(GtkShell, AFailedSetupEndsTheRunWithTheMessage) {
  shell::Builder builder;
  builder.setup = [](const shell::AppHandle&) -> shell::Result<> {
    return std::unexpected(std::string("the database cannot be opened"));
  };
  testing::internal::CaptureStderr();
  // Run directly and not through run_with_pages, as a failed setup never gets to showing pages.
  // The outcome is a value, exit code 1, whereas an error in `done` is kept for an app that could
  // not be built at all.
  auto done = shell::gtk::Platform().run(std::move(builder), gtk_test_config(unique_id("setup")),
                                         {"shell-test"});
  auto err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, 1);
  EXPECT_NE(err.find("error while running the setup step: the database cannot be opened"),
            std::string::npos)
      << err;

  // An owner that reports the error itself gets it instead of standard error.
  std::vector<std::string> taken;
  shell::Builder reporting;
  reporting.setup = [](const shell::AppHandle&) -> shell::Result<> {
    return std::unexpected(std::string("the database cannot be opened"));
  };
  reporting.on_setup_failed = [&](const std::string& error) { taken.push_back(error); };
  testing::internal::CaptureStderr();
  done = shell::gtk::Platform().run(std::move(reporting), gtk_test_config(unique_id("setup")),
                                    {"shell-test"});
  err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, 1);
  // The bare message, handed over exactly once and without the words that standard error puts
  // before it.
  EXPECT_EQ(taken, std::vector<std::string>{"the database cannot be opened"});
  EXPECT_EQ(err.find("error while running the setup step"), std::string::npos) << err;
}

TEST_F(GtkShell, NoDisplayOrABadIdentifierIsABuildError) {
  zelmor_core::testing::TempDir dir;
  // Done in a child because DISPLAY must be removed before GTK starts, and this process needs it
  // for the other tests. Status 3 is the helper's answer for a run refused with an error; had the
  // app come up, it would be 4.
  EXPECT_EQ(run_self({"--without-display", unique_id("nodisplay")}, dir.path(), dir / "err"), 3);
  EXPECT_NE(read_file(dir / "err").find("no display could be opened"), std::string::npos)
      << read_file(dir / "err");
  auto bad = shell::gtk::Platform().run({}, gtk_test_config("not an id"), {"shell-test"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "\"not an id\" is not a valid application identifier");
}

// A desktop entry that makes this binary the handler of https: and mailto: links.
void install_url_recorder() {
  auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::filesystem::create_directories(g_home / "applications");
  // The launcher puts the URL in place of %u, so the helper starts with --record-open, the file
  // and the URL, which is what the first branch of main expects. The entry lies under the data
  // home, where GIO looks for applications.
  std::ofstream(g_home / "applications" / "zelmor-test-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"" << exe << "\" --record-open \""
      << g_opened.string() << "\" %u\n"
      << "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
  // Having the entry is not enough: this list makes it the default for the two schemes. GIO reads
  // it from the configuration home, which is the same folder as the data home here.
  std::ofstream(g_home / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=zelmor-test-recorder.desktop\n"
      << "x-scheme-handler/mailto=zelmor-test-recorder.desktop\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The helper modes come before the setup of g_home and before GoogleTest. A helper that went on
  // would create and delete a home of its own and run the whole suite again.
  if (args.size() >= 4 && args[1] == "--record-open") {
    // Opened for appending, because several helpers may write to the same file one after another
    // and must not wipe each other's lines.
    std::ofstream(args[2], std::ios::app) << args[3] << "\n";
    return 0;
  }
  if (args.size() >= 3 && args[1] == "--second-launch") {
    std::vector<std::string> forwarded = {args[0]};
    forwarded.insert(forwarded.end(), args.begin() + 3, args.end());
    auto done = shell::gtk::Platform().run({}, gtk_test_config(args[2]), forwarded);
    if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
    // Status 2 marks a launch that failed with an error; otherwise the framework's own exit code
    // is passed on, which is 0 after a hand-over.
    return done ? *done : 2;
  }
  if (args.size() >= 3 && args[1] == "--without-display") {
    unsetenv("DISPLAY");
    auto done = shell::gtk::Platform().run({}, gtk_test_config(args[2]), {args[0]});
    if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
    return done ? 4 : 3;
  }

  // A private home for the desktop's data and settings, set before GIO reads any of it.
  g_home = std::filesystem::temp_directory_path() / fmt::format("zelmor-gtk-test-{}", getpid());
  std::filesystem::create_directories(g_home);
  g_opened = g_home / "opened.txt";
  // The last argument replaces a value that is already set, so the user's own desktop settings are
  // neither read nor changed. Programs started from here, the second instance and the URL handler
  // among them, inherit both variables.
  setenv("XDG_DATA_HOME", g_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", g_home.c_str(), 1);
  install_url_recorder();

  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::error_code ec;
  // With an error code given, a failed removal does not throw, so leftovers on disk cannot change
  // the result of the tests.
  std::filesystem::remove_all(g_home, ec);
  return status;
}
