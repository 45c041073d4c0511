// The Linux facilities that talk to the desktop, against real D-Bus services on a private
// session bus and a real GTK dialog on a private X display (see tests/shell/with_display.sh).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/awake.hpp"
#include "core/log.hpp"
#include "core/sys/fake/package.hpp"
#include "core/sys/linux/execution_state.hpp"
#include "core/sys/linux/message_box.hpp"
#include "core/sys/linux/notifier.hpp"
#include "core/sys/platform.hpp"
#include "core/toast.hpp"
#include "tests/core/bus_service.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/notifications_interface.hpp"

namespace zc = zelmor_core;
namespace sys = zelmor_core::sys;
using namespace std::chrono_literals;

namespace {

// Polls `pred` every 5 ms until it holds or `limit` runs out. The predicate is tested before the
// clock, so it runs at least once even with a zero limit, and a condition that already holds costs
// no sleep. It runs on the calling thread, so whatever it reads from other threads needs its own
// locking.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 60s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---- notifications ---------------------------------------------------------------------------

const std::string kNotificationsXml =
    std::string("<node>") + zelmor_core::testing::kNotificationsInterfaceXml + "</node>";

// Plays the desktop's notification service: each Notify call is recorded as a Shown and answered
// with a fresh id, and the test then sends signals for that id through click() and close().
// Recording and reading both take mutex_, so shown() can be polled while calls come in; it returns
// a copy.
class NotificationServer {
 public:
  // One recorded Notify call. answer() fills it with designated initializers, which must follow
  // the order of these members, so moving a member means changing that line too.
  struct Shown {
    std::uint32_t id;
    std::string app, summary, body;
    std::vector<std::string> actions;
    std::int32_t timeout;
    std::string icon, desktop_entry;
  };

  explicit NotificationServer(bool body_markup)
      : service_("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 kNotificationsXml.c_str(),
                 [this, body_markup](const std::string& method, GVariant* params) -> GVariant* {
                   return answer(method, params, body_markup);
                 }) {}

  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // Sends the signal for the action key "default", the first half of the pair "default", "Open"
  // that the notifier is expected to offer. The id is not checked against shown_. Nothing here
  // waits for a receiver, so a test has to wait for the callback itself.
  void click(std::uint32_t id) {
    service_.emit("org.freedesktop.Notifications", "ActionInvoked",
                  g_variant_new("(us)", id, "default"));
  }
  void close(std::uint32_t id) {
    service_.emit("org.freedesktop.Notifications", "NotificationClosed",
                  g_variant_new("(uu)", id, 2u));
  }

 private:
  // Builds the reply for one method call. The returned tuple has to match the out arguments in the
  // interface XML, for example "(u)" for the id that Notify gives back.
  GVariant* answer(const std::string& method, GVariant* params, bool body_markup) {
    if (method == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "actions");
      g_variant_builder_add(&caps, "s", "body");
      // The only difference between the two kinds of server: with this capability listed, the
      // notifier has to escape the body; without it, the body must arrive untouched.
      if (body_markup) g_variant_builder_add(&caps, "s", "body-markup");
      return g_variant_new("(as)", &caps);
    }
    if (method == "GetServerInformation")
      return g_variant_new("(ssss)", "test", "zelmor", "1.0", "1.2");
    if (method == "Notify") {
      const char *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      // The strings read with "&s" point into `params` and are not freed here, while the iterator
      // and the hints are new references that this code must release. That is why everything kept
      // is copied into std::string members of Shown first.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      Shown s{.app = app, .summary = summary, .body = body, .timeout = timeout, .icon = icon};
      const char* entry = nullptr;
      // The lookup fails when the hint is missing or is not a string, and desktop_entry then stays
      // empty, which is what the test for a toast without an entry expects. `entry` points into
      // `hints`, so it is copied before the unref below.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) s.desktop_entry = entry;
      const char* action;
      while (g_variant_iter_next(actions, "&s", &action)) s.actions.push_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      // The id is derived and the record stored under one lock, so no two toasts can share an id.
      // Ids start at 1: the first toast sees size 0 and gets 1, the second gets 2, and the toast
      // at index i has the id i + 1.
      std::lock_guard lock(mutex_);
      s.id = static_cast<std::uint32_t>(shown_.size() + 1);
      shown_.push_back(s);
      return g_variant_new("(u)", s.id);
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<Shown> shown_;
  // Declared last on purpose: the handler uses mutex_ and shown_, so they must exist before the
  // service can call it, and the service must be gone before they are destroyed.
  zc::testing::BusService service_;
};

// Collects the arguments of activation callbacks, which may come on another thread, and lets the
// test block until enough have arrived.
class Clicks {
 public:
  sys::Activation activation() {
    // The callback holds a plain pointer to this object, so the object must be alive whenever the
    // callback runs. The arguments come as a view and are copied into a string, as the view need
    // not outlive the call.
    return [this](std::string_view args) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(args);
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Counts all clicks since construction, not since the last wait, so a second click is awaited
    // with 2. The condition is tested under the lock before sleeping, so a click that came before
    // this call is not missed. Gives false after 60 s.
    return cv_.wait_for(lock, 60s, [&] { return seen_.size() >= n; });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
  std::vector<std::thread::id> threads_;
};

// A toast with just the fields these tests vary. The app_id is a marker: the server must see the
// name given to the Notifier, "quorvantis", and not "ignored".
sys::Toast toast(std::string title, std::string body) {
  return {
      .app_id = "ignored", .xml = "<toast/>", .title = std::move(title), .body = std::move(body)};
}

// This server does not list "body-markup", so `&` and `<` must reach it as written. Actions travel
// as a flat list of key and label, hence two strings for one action.
TEST(LinuxNotifier, ShowsTitleAndBodyWithTheDefaultAction) {
  NotificationServer server(/*body_markup=*/false);
  sys::linux_impl::Notifier notifier("quorvantis");
  ASSERT_TRUE(notifier.show(toast("Price drop: Pixel 9", "now $499 & <cheaper>"), {}));
  auto shown = server.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app, "quorvantis");
  EXPECT_EQ(shown[0].summary, "Price drop: Pixel 9");
  EXPECT_EQ(shown[0].body, "now $499 & <cheaper>");
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(shown[0].timeout, -1);
}

TEST(LinuxNotifier, CarriesTheProgramsIconAndDesktopEntry) {
  NotificationServer server(/*body_markup=*/false);
  sys::linux_impl::Notifier notifier("quorvantis");
  auto with = toast("t", "b");
  with.desktop_entry = "com.zelmor.quorvantis";
  with.icon = "/home/u/.local/share/icons/hicolor/32x32/apps/com.zelmor.quorvantis.png";
  ASSERT_TRUE(notifier.show(with, {}));
  ASSERT_TRUE(notifier.show(toast("no icon", "b"), {}));
  auto shown = server.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].icon,
            "file:///home/u/.local/share/icons/hicolor/32x32/apps/com.zelmor.quorvantis.png");
  EXPECT_EQ(shown[0].desktop_entry, "com.zelmor.quorvantis");
  EXPECT_EQ(shown[1].icon, "");
  EXPECT_EQ(shown[1].desktop_entry, "");
}

// The same notifier code against a server that does read markup: `a < b & "c"` must arrive with
// `<`, `&` and the quotes as entities, so that it is displayed as typed.
TEST(LinuxNotifier, BodyIsEscapedForServersThatReadMarkup) {
  NotificationServer server(/*body_markup=*/true);
  sys::linux_impl::Notifier notifier("quorvantis");
  ASSERT_TRUE(notifier.show(toast("<b>Tom & Jerry</b>", "a < b & \"c\""), {}));
  auto shown = server.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "<b>Tom & Jerry</b>");  // summaries are never markup
  EXPECT_EQ(shown[0].body, "a &lt; b &amp; &quot;c&quot;");
}

// The click must arrive whether or not something runs the default main context (the GTK
// main loop does in the program).
class LinuxNotifierClick : public testing::TestWithParam<bool> {};

TEST_P(LinuxNotifierClick, DefaultActionReachesTheCallbackEachTime) {
  GMainLoop* default_loop = nullptr;
  std::thread default_thread;
  if (GetParam()) {
    default_loop = g_main_loop_new(nullptr, FALSE);
    default_thread = std::thread([default_loop] { g_main_loop_run(default_loop); });
    // Waits for the loop to be running, because g_main_loop_quit() on a loop that has not started
    // has no effect: the later run would then never end and the join below would hang.
    ASSERT_TRUE(eventually([&] { return g_main_loop_is_running(default_loop); }));
  }
  {
    // The inner scope destroys the callbacks' target, the notifier and the server while the
    // default loop is still running; the loop is stopped only afterwards.
    NotificationServer server(false);
    sys::linux_impl::Notifier notifier("quorvantis");
    Clicks clicks;
    ASSERT_TRUE(notifier.show(toast("t", "b"), clicks.activation()));
    // A second toast with an empty callback gets id 2. Clicking it later must neither fail nor
    // reach the first toast's callback.
    ASSERT_TRUE(notifier.show(toast("other", "b"), {}));
    auto id = server.shown().at(0).id;
    server.click(id);
    ASSERT_TRUE(clicks.wait_for(1));
    // The same id is clicked again without a new toast, so the notifier has to keep the callback
    // after its first use.
    server.click(id);
    ASSERT_TRUE(clicks.wait_for(2));
    EXPECT_EQ(clicks.seen(), (std::vector<std::string>{"default", "default"}));
    // A click on another notification is not this one's.
    server.click(server.shown().at(1).id);
    server.close(id);
    // That something does not happen cannot be polled for, so the test allows 100 ms for a stray
    // callback and then checks that the count is still 2.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(clicks.seen().size(), 2u);
  }
  if (default_loop) {
    g_main_loop_quit(default_loop);
    default_thread.join();
    g_main_loop_unref(default_loop);
  }
}

INSTANTIATE_TEST_SUITE_P(DefaultContext, LinuxNotifierClick, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Running" : "Idle"; });

// The whole path: the core sends the toast through the real notifier, the click comes back over
// the bus, and the core turns it into a "navigate" event carrying the route given to notify().
TEST(LinuxNotifier, ToastClickNavigatesThroughTheCore) {
  NotificationServer server(false);
  zc::log::configure(nullptr, "never");
  zc::testing::CoreFixture fx(
      sys::Platform{.package = std::make_shared<sys::fake::PackageIdentity>(),
                    .notifier = std::make_shared<sys::linux_impl::Notifier>("quorvantis")});
  ASSERT_TRUE(zc::toast::notify(fx.app, *fx.core, "Price drop: Pixel", "now $5.00", "/watchlist"));
  // The toast is polled for rather than read straight after notify(), so the test does not depend
  // on the server having recorded it by then.
  ASSERT_TRUE(eventually([&] { return server.shown().size() == 1; }));
  server.click(server.shown()[0].id);
  ASSERT_TRUE(eventually([&] { return !fx.app->events_named("navigate").empty(); }));
  EXPECT_EQ(fx.app->events_named("navigate")[0].payload, zc::Json("/watchlist"));
  // Read once, without polling, so the core must have stored the pending route by the time the
  // navigate event can be seen.
  EXPECT_EQ(fx.core->pending_route.copy(), "/watchlist");
}

// No NotificationServer is created here, so the name has no owner on the private bus. show() must
// report that in its result rather than claim success.
TEST(LinuxNotifier, NoServerIsAnError) {
  sys::linux_impl::Notifier notifier("quorvantis");
  auto shown = notifier.show(toast("t", "b"), {});
  ASSERT_FALSE(shown);
  // The bus's own text: nobody serves the notification service.
  EXPECT_NE(shown.error().find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos)
      << shown.error();
}

// ---- keep awake ------------------------------------------------------------------------------

constexpr const char* kScreenSaverXml = R"(
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// Plays the desktop's screen saver service and writes each call down as a line of text. Cookies
// count up from 4001, so a line such as "UnInhibit 4002" tells which request was released.
// service_ comes last for the same reason as in NotificationServer.
class ScreenSaver {
 public:
  explicit ScreenSaver(std::string path = "/org/freedesktop/ScreenSaver")
      : service_("org.freedesktop.ScreenSaver", path, kScreenSaverXml,
                 [this](const std::string& method, GVariant* params) -> GVariant* {
                   std::lock_guard lock(mutex_);
                   if (method == "Inhibit") {
                     const char *app, *reason;
                     g_variant_get(params, "(&s&s)", &app, &reason);
                     calls_.push_back("Inhibit " + std::string(app) + " / " + reason);
                     return g_variant_new("(u)", ++cookie_ + 4000);
                   }
                   // The XML declares two methods, so what is not Inhibit is UnInhibit. Its cookie
                   // is recorded as given, not checked, and the null reply stands for a method
                   // without a result.
                   guint32 cookie = 0;
                   g_variant_get(params, "(u)", &cookie);
                   calls_.push_back("UnInhibit " + std::to_string(cookie));
                   return nullptr;
                 }) {}
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::uint32_t cookie_ = 0;
  zc::testing::BusService service_;
};

// Switching on twice must make one request. A second Inhibit arriving late would take the place of
// "UnInhibit 4001" at index 1, so that check covers it too. Each change is awaited before the
// next, which keeps the order of calls fixed. The last cookie, 4002, proves that switching on
// again made a new request.
TEST(LinuxKeepAwake, HeldByTheAwakeThreadAndReleasedOnOff) {
  ScreenSaver saver;
  auto execution = std::make_shared<sys::linux_impl::ExecutionState>("quorvantis");
  zc::awake::set(execution, true);
  zc::awake::set(execution, true);
  ASSERT_TRUE(eventually([&] { return saver.calls().size() == 1; }));
  EXPECT_EQ(saver.calls()[0], "Inhibit quorvantis / keep-awake is on");
  zc::awake::set(execution, false);
  ASSERT_TRUE(eventually([&] { return saver.calls().size() == 2; }));
  EXPECT_EQ(saver.calls()[1], "UnInhibit 4001");
  zc::awake::set(execution, true);
  ASSERT_TRUE(eventually([&] { return saver.calls().size() == 3; }));
  zc::awake::set(execution, false);
  ASSERT_TRUE(eventually([&] { return saver.calls().size() == 4; }));
  EXPECT_EQ(saver.calls()[3], "UnInhibit 4002");
}

TEST(LinuxKeepAwake, RequestsBelongToTheirThread) {
  ScreenSaver saver("/ScreenSaver");  // where some desktops serve it
  sys::linux_impl::ExecutionState state("q");
  // A fresh thread starts with no request of its own, so the first call must return the default,
  // kEsContinuous. Each call returns the thread's previous state, which is why the second returns
  // kAwakeFlags.
  std::thread([&] {
    EXPECT_EQ(state.set_thread_execution_state(zc::awake::kAwakeFlags), sys::kEsContinuous);
    EXPECT_EQ(state.set_thread_execution_state(zc::awake::kAwakeFlags), zc::awake::kAwakeFlags);
    std::thread([&] { state.set_thread_execution_state(zc::awake::kReleaseFlags); }).join();
    EXPECT_EQ(saver.calls().size(), 1u);  // another thread cannot drop this one's request
    // Without the continuous flag the call must neither add a request nor replace the one held:
    // the list at the end still has one Inhibit and its one UnInhibit.
    state.set_thread_execution_state(sys::kEsSystemRequired);  // a one-off nudge holds nothing
    state.set_thread_execution_state(zc::awake::kReleaseFlags);
  }).join();
  EXPECT_EQ(saver.calls(),
            (std::vector<std::string>{"Inhibit q / keep-awake is on", "UnInhibit 4001"}));
}

// No ScreenSaver runs, so nobody can grant the request. Switching on and off must still work and
// be logged. The capture is read without waiting, so the log lines looked for must be written by
// the time the last set() returns.
TEST(LinuxKeepAwake, WithoutAnInhibitorTheLifeCycleStillHolds) {
  auto execution = std::make_shared<sys::linux_impl::ExecutionState>("q");
  zc::log::configure(nullptr, "never");
  testing::internal::CaptureStderr();
  zc::awake::set(execution, true);
  zc::awake::set(execution, false);
  zc::awake::set(execution, true);
  zc::awake::set(execution, false);
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("keep-awake ON\n"), std::string::npos);
  EXPECT_NE(log.rfind("keep-awake OFF\n"), std::string::npos);
}

// ---- message box -------------------------------------------------------------------------------

struct Seen {
  // The defaults for markup and type are the opposite of what expect_box() demands, so a dialog
  // that was never seen cannot pass as a correct one.
  std::string title, text;
  bool markup = true;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  std::vector<GtkResponseType> buttons;  // of those a message dialog can have, in this order
};

// Answers the first message dialog that appears, as a user would, and notes what it showed.
void answer_dialog(Seen& seen, GtkResponseType response) {
  // Lives on the heap because the timer fires after answer_dialog() has returned. GLib deletes it
  // through the destroy function when the timer is removed. `seen` belongs to the caller and must
  // outlive the timer.
  struct Job {
    Seen* seen;
    GtkResponseType response;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer p) -> gboolean {
        auto* job = static_cast<Job*>(p);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* dialog = nullptr;
        for (GList* w = windows; w; w = w->next)
          if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            dialog = GTK_WIDGET(w->data);
        // Frees the list alone; the windows in it are not owned here.
        g_list_free(windows);
        // No dialog yet: the timer stays and looks again 20 ms later. Once a dialog is answered
        // the timer removes itself, so each expected dialog needs its own answer_dialog() call.
        if (dialog == nullptr) return G_SOURCE_CONTINUE;
        gchar* text = nullptr;
        gboolean markup = TRUE;
        GtkMessageType type;
        // `text` is a newly allocated copy, freed below after Seen has taken its own. The
        // assignment replaces the whole Seen, so buttons from an earlier dialog do not remain.
        g_object_get(dialog, "text", &text, "use-markup", &markup, "message-type", &type, nullptr);
        *job->seen = {.title = gtk_window_get_title(GTK_WINDOW(dialog)),
                      .text = text,
                      .markup = markup != FALSE,
                      .type = type};
        // Asks for each known response in turn, so the order of `buttons` is the order of this
        // list and not of the dialog's layout: a yes/no box gives YES, NO.
        for (GtkResponseType r : {GTK_RESPONSE_OK, GTK_RESPONSE_YES, GTK_RESPONSE_NO,
                                  GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE})
          if (gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), r) != nullptr)
            job->seen->buttons.push_back(r);
        g_free(text);
        // Must come after everything has been read, since answering ends the dialog and its owner
        // may then destroy it.
        gtk_dialog_response(GTK_DIALOG(dialog), job->response);
        return G_SOURCE_REMOVE;
      },
      new Job{&seen, response}, [](gpointer p) { delete static_cast<Job*>(p); });
}

// The box showed `title` and `text` as plain text, with the error icon and `buttons`.
void expect_box(const Seen& seen, const std::string& title, const std::string& text,
                const std::vector<GtkResponseType>& buttons) {
  EXPECT_EQ(seen.title, title);
  EXPECT_EQ(seen.text, text);
  // With markup off, text such as `<b>` is shown literally instead of being parsed.
  EXPECT_FALSE(seen.markup);
  EXPECT_EQ(seen.type, GTK_MESSAGE_ERROR);
  EXPECT_EQ(seen.buttons, buttons);
}

TEST(LinuxMessageBox, AsksYesOrNoWithTheErrorIcon) {
  sys::linux_impl::MessageBox box;
  const std::string text =
      "Quorvantis couldn't start its window (<b>no display</b> & more).\n\nOpen the download "
      "page now?\nhttps://example.test/webview2";
  Seen seen;
  // The answer has to be arranged before the box opens, because ask_yes_no() does not return until
  // the dialog has been answered.
  answer_dialog(seen, GTK_RESPONSE_YES);
  EXPECT_EQ(box.ask_yes_no("Quorvantis", text), true);
  expect_box(seen, "Quorvantis", text, {GTK_RESPONSE_YES, GTK_RESPONSE_NO});

  answer_dialog(seen, GTK_RESPONSE_NO);
  EXPECT_EQ(box.ask_yes_no("Quorvantis", "again"), false);
  answer_dialog(seen, GTK_RESPONSE_DELETE_EVENT);  // the window closed without an answer
  EXPECT_EQ(box.ask_yes_no("Quorvantis", "again"), false);

  // Text that Windows could not take either is shown empty rather than cut short.
  answer_dialog(seen, GTK_RESPONSE_YES);
  // The length 8 is given explicitly (3 + 1 + 4 characters); without it the string would end at
  // the NUL and be just "cut". The box must still appear and take the answer.
  EXPECT_EQ(box.ask_yes_no("Quorvantis", std::string("cut\0here", 8)), true);
  EXPECT_EQ(seen.text, "");
}

TEST(LinuxMessageBox, ShowsAnErrorWithOnlyOK) {
  sys::linux_impl::MessageBox box;
  const std::string text =
      "Its database can't be read: /home/u/<data>/zelmor.sqlite is damaged & more.\n\nThe file "
      "has been left as it is.";
  Seen seen;
  answer_dialog(seen, GTK_RESPONSE_OK);
  // Compares with an empty std::expected, which means success, so a failure would print its error
  // text.
  EXPECT_EQ(box.show_error("Quorvantis can't start", text), (std::expected<void, std::string>{}));
  expect_box(seen, "Quorvantis can't start", text, {GTK_RESPONSE_OK});

  // Closed by the window's close button or Escape: the same as OK.
  seen = {};
  answer_dialog(seen, GTK_RESPONSE_DELETE_EVENT);
  EXPECT_TRUE(box.show_error("Quorvantis can't start", "again"));
  EXPECT_EQ(seen.text, "again");

  seen = {};
  answer_dialog(seen, GTK_RESPONSE_OK);
  EXPECT_TRUE(box.show_error("Quorvantis can't start", std::string("cut\0here", 8)));
  EXPECT_EQ(seen.text, "");
}

}  // namespace
