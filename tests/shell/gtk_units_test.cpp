// The parts of the GTK framework that need no display: accelerator syntax and key grabs, the
// deep-link desktop entry, page addresses, the event call and the main-thread queue, and
// JavaScriptCore living in the same process as our code.
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "shell/config.hpp"
#include "shell/gtk/desktop_entry.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/pages.hpp"
#include "shell/gtk/shortcuts.hpp"
#include "tests/support/child_processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using shell::Json;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GtkAccelerator, TranslatesTheFrameworkSyntax) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CmdOrCtrl+Shift+P", "<Control><Shift>p"},  // lower case: "P" alone would mean Shift+p
      {"commandorcontrol+alt+1", "<Control><Alt>1"},
      {"Super+Space", "<Super>space"},
      {"Ctrl+F12", "<Control>F12"},
      {"Shift+PageDown", "<Shift>Page_Down"},
      {"Ctrl++", "<Control>plus"},
      {"Ctrl+Ctrl+K", "<Control>k"},
      {"Escape", "Escape"},
  };
  for (const auto& [in, out] : cases) {
    auto got = shell::gtk::gtk_accelerator(in);
    ASSERT_TRUE(got.has_value()) << in << ": " << got.error();
    EXPECT_EQ(*got, out) << in;
  }
}

TEST(GtkAccelerator, RefusesWhatNamesNoKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the shortcut \"\" is not valid: it is empty"},
      {"Ctrl+Shift",
       "the shortcut \"Ctrl+Shift\" is not valid: it names no key after its modifiers"},
      {"Ctrl+", "the shortcut \"Ctrl+\" is not valid: it names no key"},
      {"Hyper+P", "the shortcut \"Hyper+P\" is not valid: \"Hyper\" is not a modifier"},
      {"Ctrl+F25", "the shortcut \"Ctrl+F25\" is not valid: \"F25\" is not a key"},
      {"Ctrl+<Alt>x", "the shortcut \"Ctrl+<Alt>x\" is not valid: \"<Alt>x\" is not a key"},
  };
  for (const auto& [in, message] : cases) {
    auto got = shell::gtk::gtk_accelerator(in);
    ASSERT_FALSE(got.has_value()) << in << " gave " << *got;
    EXPECT_EQ(got.error(), message);
  }
}

// One grab for each combination of the lock modifiers that may be on, so that Caps Lock or
// Num Lock never stops the shortcut; a lock modifier the shortcut itself names is not doubled.
TEST(GtkAccelerator, AKeyIsGrabbedUnderEveryCombinationOfTheLockModifiers) {
  using shell::gtk::KeyGrab;
  constexpr unsigned kShift = 1, kLock = 2, kControl = 4, kMod2 = 16, kMod5 = 128;
  const std::vector<std::tuple<unsigned, unsigned, std::vector<KeyGrab>>> cases = {
      {kControl | kShift, 0, {{33, kControl | kShift}}},
      {kControl | kShift,
       kLock | kMod2,
       {{33, kShift | kControl},
        {33, kShift | kLock | kControl},
        {33, kShift | kControl | kMod2},
        {33, kShift | kLock | kControl | kMod2}}},
      {kControl | kMod2, kLock | kMod2, {{33, kControl | kMod2}, {33, kLock | kControl | kMod2}}},
  };
  for (const auto& [modifiers, ignored, grabs] : cases)
    EXPECT_EQ(shell::gtk::grabs_for(33, modifiers, ignored), grabs) << modifiers << " " << ignored;
  EXPECT_EQ(shell::gtk::grabs_for(33, kControl, kLock | kMod2 | kMod5).size(), 8u);
}

TEST(UrlHandlerEntry, QuotesOnlyWhatNeedsItSoNothingCanChangeTheCommand) {
  struct Case {
    const char* exe;
    const char* exec;  // the Exec line as the file holds it
  };
  for (const auto& c : {
           // A plain path stays a plain word: xdg-open's own reading of the line runs it.
           Case{"/usr/local/bin/Quorvantis", "Exec=/usr/local/bin/Quorvantis %u"},
           Case{"/opt/q-1.0/bin/q_x+y.z", "Exec=/opt/q-1.0/bin/q_x+y.z %u"},
           Case{"/opt/My Apps/q", "Exec=\"/opt/My Apps/q\" %u"},
           Case{"/opt/q$HOME`id`", "Exec=\"/opt/q\\\\$HOME\\\\`id\\\\`\" %u"},
           Case{"/opt/q\\\"x", "Exec=\"/opt/q\\\\\\\\\\\\\"x\" %u"},
           Case{"/opt/100%u", "Exec=/opt/100%%u %u"},
           Case{"/opt/a;b", "Exec=\"/opt/a;b\" %u"},
       }) {
    auto entry = shell::gtk::url_handler_entry("Quorvantis", c.exe, {"zelmor-quorvantis", "zq"});
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_NE(entry->find(std::string("\n") + c.exec + "\n"), std::string::npos) << c.exe << "\n"
                                                                                 << *entry;
  }
  auto entry = shell::gtk::url_handler_entry("Quorvantis", "/usr/bin/q",
                                             {"zelmor-quorvantis", "zq"}, "/icons/q.png");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quorvantis\n"
            "Exec=/usr/bin/q %u\n"
            "Icon=/icons/q.png\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/zelmor-quorvantis;x-scheme-handler/zq;\n");
}

// What GLib reads back from the line is what was written: the argument vector of the command.
TEST(UrlHandlerEntry, TheDesktopReadsBackTheSameCommand) {
  for (const char* exe : {"/usr/bin/q", "/opt/My Apps/q", "/opt/q$HOME`id`", "/opt/q\\\"x'y",
                          "/opt/100%/q", "/opt/a;b|c&d"}) {
    auto entry = shell::gtk::url_handler_entry("Q", exe, {"q"});
    ASSERT_TRUE(entry.has_value()) << exe;
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(
        g_key_file_load_from_data(file, entry->c_str(), entry->size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    // The field code aside and "%%" read as "%", as a launcher does before it splits the line.
    std::string line = exec;
    line = line.substr(0, line.rfind(" %u"));
    std::string unescaped;
    for (std::size_t i = 0; i < line.size(); ++i) {
      unescaped += line[i];
      if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr)) << exec;
    EXPECT_EQ(argc, 1) << exec;
    EXPECT_STREQ(argv[0], exe) << exec;
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(file);
  }
}

TEST(UrlHandlerEntry, RefusesWhatWouldBreakTheEntry) {
  EXPECT_FALSE(shell::gtk::url_handler_entry("Q", "/bin/q", {}).has_value());
  EXPECT_FALSE(shell::gtk::url_handler_entry("Q", "/bin/q", {"bad scheme"}).has_value());
  EXPECT_FALSE(shell::gtk::url_handler_entry("Q", "/bin/q", {"x;MimeType=text/html"}).has_value());
  EXPECT_FALSE(shell::gtk::url_handler_entry("Q", "relative/q", {"q"}).has_value());
  EXPECT_FALSE(shell::gtk::url_handler_entry("Q", "/bin/q\nExec=rm", {"q"}).has_value());
  EXPECT_FALSE(shell::gtk::url_handler_entry("Q\nExec=rm", "/bin/q", {"q"}).has_value());
  EXPECT_FALSE(shell::gtk::url_handler_entry("Q", "/bin/q", {"q"}, "icon\nExec=rm").has_value());
}

// The installed menu entry is a template filled at install time: its Exec line must be the
// one the program writes for its own entries, and nothing else of the template may change.
TEST(MenuEntryTemplate, ExecIsWrittenAsTheProgramsOwnEntriesAndTheRestStays) {
  const std::string head = "[Desktop Entry]\nType=Application\nName=Q\nKeywords=a;b;\n";
  const std::string tail = "\nIcon=q\nMimeType=x-scheme-handler/q;\n";
  for (const char* exe : {"/usr/bin/q", "/opt/My Apps/q", "/opt/q$HOME`id`", "/opt/q\\\"x'y",
                          "/opt/100%/q", "/opt/a;b|c&d", "/opt/\u00e9t\u00e9/q"}) {
    auto filled = shell::gtk::fill_exec(head + "Exec=@EXEC@" + tail, "@EXEC@", exe, "%u");
    ASSERT_TRUE(filled.has_value()) << exe << ": " << filled.error();
    auto own = shell::gtk::url_handler_entry("Q", exe, {"q"});
    ASSERT_TRUE(own.has_value()) << exe;
    const auto at = own->find("\nExec=") + 1;
    const std::string exec_line = own->substr(at, own->find('\n', at) - at);
    EXPECT_EQ(*filled, head + exec_line + tail) << exe;
  }
  auto twice = shell::gtk::fill_exec("A=@E@\nB=@E@\n", "@E@", "/bin/q", "");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(*twice, "A=/bin/q\nB=/bin/q\n");
}

TEST(MenuEntryTemplate, RefusesWhatItCannotWrite) {
  struct Case {
    const char* name;
    std::string text, placeholder, exe, field_code;
  };
  const Case cases[] = {
      {"no placeholder", "Exec=q\n", "@EXEC@", "/bin/q", "%u"},
      {"an empty placeholder", "Exec=q\n", "", "/bin/q", "%u"},
      {"a relative executable", "Exec=@EXEC@\n", "@EXEC@", "bin/q", "%u"},
      {"a line break in the path", "Exec=@EXEC@\n", "@EXEC@", "/bin/q\nExec=rm", "%u"},
      {"a control character in the path", "Exec=@EXEC@\n", "@EXEC@", "/bin/\x01q", "%u"},
      {"no field code", "Exec=@EXEC@\n", "@EXEC@", "/bin/q", "%z"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(shell::gtk::fill_exec(c.text, c.placeholder, c.exe, c.field_code).has_value())
        << c.name;
}

TEST(UrlHandlerEntry, WrittenOnlyWhenMissingOrDifferentAndTheCacheRefreshed) {
  zelmor_core::testing::TempDir dir;
  auto apps = dir / "applications";
  auto path = apps / "com.zelmor.quorvantis-url-handler.desktop";
  auto write = [&](const char* exe) {
    return shell::gtk::register_url_schemes(apps, "com.zelmor.quorvantis", "Quorvantis", exe,
                                            {"zelmor-quorvantis"});
  };
  gchar* tool = g_find_program_in_path("update-desktop-database");
  const bool have_tool = tool != nullptr;
  g_free(tool);
  auto first = write("/usr/bin/quorvantis");  // the folder is made too
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->written);
  EXPECT_EQ(first->cache_refreshed, have_tool);
  auto text = read_file(path);
  EXPECT_NE(text.find("MimeType=x-scheme-handler/zelmor-quorvantis;\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=/usr/bin/quorvantis %u\n"), std::string::npos);
  if (have_tool) {
    // The folder's MIME cache names the entry for the scheme.
    EXPECT_NE(
        read_file(apps / "mimeinfo.cache")
            .find("x-scheme-handler/zelmor-quorvantis=com.zelmor.quorvantis-url-handler.desktop"),
        std::string::npos);
  }
  auto again = write("/usr/bin/quorvantis");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->written);
  EXPECT_FALSE(again->cache_refreshed);
  auto moved = write("/opt/quorvantis/quorvantis");
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(moved->written);
  EXPECT_NE(read_file(path).find("/opt/quorvantis/quorvantis"), std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(apps))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "a temporary file was left";

  std::filesystem::remove_all(apps);
  std::ofstream(dir / "blocker") << "a file where the folder should be";
  auto blocked = shell::gtk::register_url_schemes(dir / "blocker", "com.zelmor.quorvantis",
                                                  "Quorvantis", "/usr/bin/q", {"q"});
  EXPECT_FALSE(blocked.has_value());
}

TEST(AutostartEntry, HiddenOrSwitchedOffIsOff) {
  zelmor_core::testing::TempDir dir;
  auto file = dir / "e.desktop";
  struct Case {
    const char* text;        // null: no file
    std::optional<bool> on;  // none: an error
  };
  for (const auto& c : {
           Case{nullptr, false},
           Case{"[Desktop Entry]\nType=Application\nExec=q\n", true},
           Case{"[Desktop Entry]\nExec=q\nHidden=true\n", false},
           Case{"[Desktop Entry]\nExec=q\nHidden=false\n", true},
           Case{"[Desktop Entry]\nExec=q\nX-GNOME-Autostart-enabled=false\n", false},
           Case{"[Desktop Entry]\nExec=q\nX-GNOME-Autostart-enabled=true\n", true},
           Case{"[Other]\nExec=q\n", std::nullopt},
           Case{"not a key file", std::nullopt},
       }) {
    std::filesystem::remove(file);
    if (c.text != nullptr) std::ofstream(file) << c.text;
    auto on = shell::gtk::autostart_entry_enabled(file);
    if (c.on) {
      ASSERT_TRUE(on.has_value()) << (c.text ? c.text : "none") << on.error();
      EXPECT_EQ(*on, *c.on) << (c.text ? c.text : "none");
    } else {
      EXPECT_FALSE(on.has_value()) << c.text;
    }
  }
}

TEST(Pages, AddressesAndWhoMayCall) {
  shell::Config config;
  EXPECT_EQ(shell::gtk::page_url(config, "index.html"), "zelmor://localhost/index.html");
  EXPECT_TRUE(shell::gtk::is_own_page(config, "zelmor://localhost/quick.html#/x"));
  for (const char* uri : {"zelmor://localhost.evil/x", "zelmor://localhostx/",
                          "https://example.com/", "zelmor://localhost", "about:blank"})
    EXPECT_FALSE(shell::gtk::is_own_page(config, uri)) << uri;

  config.dev_url = "http://localhost:5181/";
  EXPECT_EQ(shell::gtk::page_url(config, "quick.html"), "http://localhost:5181/quick.html");
  EXPECT_TRUE(shell::gtk::is_own_page(config, "http://localhost:5181/index.html"));
  EXPECT_FALSE(shell::gtk::is_own_page(config, "http://localhost:51810/index.html"));
  EXPECT_FALSE(shell::gtk::is_own_page(config, "zelmor://localhost/index.html"));
}

TEST(Pages, EventScriptCarriesAnyPayloadAsJson) {
  // Bad UTF-8 must not throw out of the event call; it arrives replaced.
  auto script = shell::gtk::event_script("a\"b</script>", Json{{"t", "x\xff\u2028y"}});
  EXPECT_EQ(script,
            "window.__ZELMOR_BRIDGE__&&window.__ZELMOR_BRIDGE__.dispatch(\"a\\\"b</script>\","
            "{\"t\":\"x\xEF\xBF\xBD\u2028y\"});");
}

// A GLib loop on a thread of its own, which owns the queue as its main thread.
class LoopThread {
 public:
  LoopThread() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<std::shared_ptr<shell::gtk::MainQueue>> made;
    auto future = made.get_future();
    thread_ = std::thread([&] {
      g_main_context_push_thread_default(context_);
      made.set_value(shell::gtk::MainQueue::make(context_));
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    queue_ = future.get();
  }
  ~LoopThread() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  void stop() {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);  // safe from any thread, and works once the queue is closed
    thread_.join();
  }
  shell::gtk::MainQueue& queue() { return *queue_; }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::shared_ptr<shell::gtk::MainQueue> queue_;
};

// What tells the first page load that it started WebKit's web process: the children listed
// for any of this process's threads, a child started from another thread among them, and a
// child that ended and was reaped gone from them.
TEST(Pages, ChildProcessesAreThoseOfEveryThreadAndOnlyTheLiving) {
  auto spawn_sleeper = [] {
    pid_t pid = 0;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    return pid;
  };
  auto before = zelmor_core::testing::child_processes();
  ASSERT_TRUE(before.has_value()) << "this kernel lists no children in /proc/self/task/*/children";
  const pid_t here = spawn_sleeper();
  const pid_t elsewhere = std::async(std::launch::async, spawn_sleeper).get();
  auto during = zelmor_core::testing::child_processes();
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->contains(here)) << "a child of the main thread";
  EXPECT_TRUE(during->contains(elsewhere)) << "a child of another thread";
  for (pid_t pid : {here, elsewhere}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  auto after = zelmor_core::testing::child_processes();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->contains(here));
  EXPECT_FALSE(after->contains(elsewhere));
  EXPECT_EQ(*after, *before);
}

TEST(MainQueue, RunsTasksInOrderOnTheMainThread) {
  LoopThread loop;
  std::vector<int> seen;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i)
        loop.queue().run([&, t, i] {
          EXPECT_TRUE(loop.queue().on_main_thread());
          seen.push_back(t * 1000 + i);
        });
    });
  for (auto& s : senders) s.join();
  auto count = loop.queue().call([&]() -> shell::Result<std::size_t> { return seen.size(); });
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 400u);
  // Each sender's tasks ran in the order it sent them.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (int v : seen)
      if (v / 1000 == t) {
        EXPECT_GT(v % 1000, last);
        last = v % 1000;
      }
  }
}

TEST(MainQueue, ABlockingCallFromTheMainThreadDoesNotWaitForItself) {
  LoopThread loop;
  auto nested = loop.queue().call([&]() -> shell::Result<int> {
    auto inner = loop.queue().call([]() -> shell::Result<int> { return 41; });
    return inner.value_or(0) + 1;
  });
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(*nested, 42);
}

TEST(MainQueue, AfterCloseCallsAnswerAnErrorInsteadOfHanging) {
  LoopThread loop;
  std::promise<void> release;
  // Hold the main thread, queue a blocking call behind it, then close the queue.
  loop.queue().run([&] { release.get_future().wait(); });
  auto waiting = std::async(std::launch::async, [&] {
    return loop.queue().call([]() -> shell::Result<int> { return 1; });
  });
  std::this_thread::sleep_for(50ms);
  loop.queue().close();
  release.set_value();
  ASSERT_EQ(waiting.wait_for(120s), std::future_status::ready)
      << "waited 120 s for the queued call to be answered after the close";
  auto answer = waiting.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "the application has ended");
  auto later = loop.queue().call([]() -> shell::Result<int> { return 2; });
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), "the application has ended");
  bool ran = false;
  loop.queue().run([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(MainThreadCheck, ADebugBuildStopsGtkWorkOffTheMainThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        shell::gtk::note_main_thread();
        std::thread([] { ZELMOR_GTK_MAIN(); }).join();
      },
      "touched GTK or WebKit outside the main thread");
  shell::gtk::note_main_thread();
  ZELMOR_GTK_MAIN();  // the main thread itself passes
}

// The script-message replies bring JavaScriptCore values into our process; when the last of its
// contexts goes away its machine is torn down, calling std::shared_ptr code that our executable
// provides for the whole process. That must hold under the sanitizer build too, where a check
// that needs type information JavaScriptCore is built without used to stop the program at random.
TEST(JavaScriptCore, ItsContextsComeAndGoInOurProcess) {
  for (int round = 0; round < 3; ++round) {
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_context_evaluate(context, "({ price: 19.99, stores: ['a', 'b'] })", -1);
    ASSERT_TRUE(jsc_value_is_object(value));
    JSCValue* price = jsc_value_object_get_property(value, "price");
    EXPECT_DOUBLE_EQ(jsc_value_to_double(price), 19.99);
    g_object_unref(price);
    g_object_unref(value);
    g_object_unref(context);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

}  // namespace
