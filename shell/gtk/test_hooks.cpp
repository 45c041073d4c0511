#include "shell/gtk/test_hooks.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>

#include <fmt/format.h>

#include "shell/diagnostics.hpp"
#include "shell/gtk/app.hpp"
#include "shell/gtk/pages.hpp"
#include "shell/gtk/tray.hpp"

// GtkStatusIcon is deprecated in GTK 3; the tray is built on it (see shell/gtk/tray.hpp).
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::gtk::test_hooks {

namespace {

constexpr const char* kScriptVariable = "QUORVANTIS_TEST_SCRIPT";
constexpr const char* kTrayAction = "test-tray";
constexpr const char* kWindowKey = "zelmor-test-hook";
// A page that has been open for a long time need not carry every event it ever had.
constexpr std::size_t kKeptEvents = 1000;

// The test script of this run, kept in the application's shared state.
struct Script {
  std::string path;
  std::string uri;  // names the script in the page's error messages
  std::string text;
};

// What one window's hook keeps; lives as long as the window's web view.
struct WindowHook {
  std::shared_ptr<const Script> script;
  const Config* config = nullptr;
  std::string label;
  std::deque<Json> events;      // {event, payload}, oldest first
  Json calls = Json::object();  // command name → how many times this window's pages called it
};

// Defines window.__zelmorTest before the test script runs; a function of the events so far,
// the window's label and how many events to keep. It talks to the native side only through
// the page's command channel, the way the page's bridge does.
constexpr std::string_view kHelper = R"js(((events, label, kept, calls) => {
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.zelmor;
  const waiters = [];
  async function invoke(cmd, args = {}) {
    if (!channel) throw 'the native command channel is not available';
    let reply = await channel.postMessage({ cmd, args: JSON.stringify(args ?? {}) });
    if (typeof reply === 'string') reply = JSON.parse(reply);
    if (reply === null || typeof reply !== 'object' || typeof reply.ok !== 'boolean')
      throw `the native side answered ${cmd} with no result`;
    if (!reply.ok) throw reply.error;
    return reply.value;
  }
  const log = (msg, level = 'info') => invoke('js_log', { level, msg: String(msg) });
  const test = Object.freeze({
    label,
    events,
    invoke,
    log,
    // How many times this window's pages (this script included) called a command.
    calls(cmd) {
      return calls[cmd] ?? 0;
    },
    _called(cmd) {
      calls[cmd] = (calls[cmd] ?? 0) + 1;
    },
    waitFor(event, ms = 10000) {
      const seen = events.find((e) => e.event === event);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const waiter = { event, resolve };
        waiters.push(waiter);
        setTimeout(() => {
          const i = waiters.indexOf(waiter);
          if (i < 0) return;
          waiters.splice(i, 1);
          reject(`no ${event} event within ${ms} ms`);
        }, ms);
      });
    },
    // Polls `ok` every 25 ms until it gives a true value, which it answers.
    async until(what, ok, ms = 10000) {
      const start = performance.now();
      for (;;) {
        const value = ok();
        if (value) return value;
        if (performance.now() - start > ms) throw `no ${what} within ${ms} ms`;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
    },
    run(body) {
      return Promise.resolve()
        .then(() => body(test))
        .catch((error) => log(`test script failed: ${error instanceof Error ? error.message : error}`,
                              'error').catch(() => {}));
    },
    _deliver(entry) {
      events.push(entry);
      if (events.length > kept) events.shift();
      for (const w of waiters.filter((w) => w.event === entry.event)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(entry);
      }
    },
  });
  Object.defineProperty(window, '__zelmorTest', { value: test, configurable: true });
}))js";

std::string helper_script(const WindowHook& hook) {
  Json events = Json::array();
  for (const auto& e : hook.events) events.push_back(e);
  return fmt::format("{}({}, {}, {}, {});\n", kHelper, dump(events), dump(Json(hook.label)),
                     kKeptEvents, dump(hook.calls));
}

// Runs the test script's text in the page; an exception it throws at once goes to stderr.
void run_script(WebKitWebView* view, const Script& script) {
  // The script's completion value is not wanted, and WebKit cannot hand back a promise.
  const std::string text = script.text + "\n;undefined;\n";
  webkit_web_view_evaluate_javascript(
      view, text.c_str(), static_cast<gssize>(text.size()), nullptr, script.uri.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        auto* view = WEBKIT_WEB_VIEW(source);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
        if (value != nullptr) {
          g_object_unref(value);
          return;
        }
        auto* hook = static_cast<WindowHook*>(g_object_get_data(G_OBJECT(view), kWindowKey));
        diagnose(Severity::kError, fmt::format("the test script {} failed in window {}: {}",
                                               hook != nullptr ? hook->script->path : "",
                                               hook != nullptr ? hook->label : "", error->message));
        g_error_free(error);
      },
      nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
  if (load_event != WEBKIT_LOAD_FINISHED) return;
  auto* hook = static_cast<WindowHook*>(data);
  // Only the program's own pages: a page the view was led away to gets neither the events
  // nor the script.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_own_page(*hook->config, uri)) return;
  const std::string helper = helper_script(*hook);
  webkit_web_view_evaluate_javascript(view, helper.c_str(), static_cast<gssize>(helper.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  run_script(view, *hook->script);
}

std::optional<Script> read_script() {
  const char* path = std::getenv(kScriptVariable);
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::string text;
  int error = 0;
  if (std::FILE* file = std::fopen(path, "rb"); file == nullptr) {
    error = errno;
  } else {
    char buffer[16384];
    std::size_t n = 0;
    errno = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    if (std::ferror(file)) error = errno != 0 ? errno : EIO;  // a folder opens, then fails
    std::fclose(file);
  }
  if (error != 0) {
    diagnose(Severity::kError,
             fmt::format("{}: cannot read {}: {}", kScriptVariable, path, std::strerror(error)));
    return std::nullopt;
  }
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  char* uri = g_filename_to_uri(ec ? path : absolute.c_str(), nullptr, nullptr);
  Script script{path, uri != nullptr ? uri : "", std::move(text)};
  g_free(uri);
  return script;
}

void on_tray_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto app = static_cast<std::weak_ptr<App>*>(data)->lock();
  if (!app || parameter == nullptr) return;
  std::string what = g_variant_get_string(parameter, nullptr);
  if (auto done = tray_action(*app, what); !done) {
    diagnose(Severity::kError, fmt::format("{} {}: {}", kTrayAction, what, done.error()));
  }
}

Result<> icon_event(App& app, std::string_view spec) {
  auto dash = spec.find('-');
  std::string_view button = spec.substr(0, dash);
  std::string_view state = dash == std::string_view::npos ? "" : spec.substr(dash + 1);
  guint number = button == "left"     ? GDK_BUTTON_PRIMARY
                 : button == "right"  ? GDK_BUTTON_SECONDARY
                 : button == "middle" ? GDK_BUTTON_MIDDLE
                                      : 0;
  GdkEventType type = state == "down"     ? GDK_BUTTON_PRESS
                      : state == "up"     ? GDK_BUTTON_RELEASE
                      : state == "double" ? GDK_2BUTTON_PRESS
                                          : GDK_NOTHING;
  if (number == 0 || type == GDK_NOTHING)
    return std::unexpected(fmt::format(
        "\"{}\" is not an icon event: use icon:left-up, icon:right-down, icon:middle-double…",
        spec));
  Tray* tray = app.tray();
  if (tray == nullptr) return std::unexpected(std::string("there is no tray icon yet"));
  GtkStatusIcon* icon = app.status_icon();
  if (icon == nullptr || !gtk_status_icon_get_visible(icon)) {
    // No XEmbed icon: the event as a StatusNotifier host's call would bring it.
    TrayIconEvent out;
    out.button = number == GDK_BUTTON_PRIMARY     ? MouseButton::kLeft
                 : number == GDK_BUTTON_SECONDARY ? MouseButton::kRight
                                                  : MouseButton::kMiddle;
    out.kind =
        type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::kDoubleClick : TrayIconEvent::Kind::kClick;
    out.state = type == GDK_BUTTON_RELEASE ? ButtonState::kUp : ButtonState::kDown;
    tray->icon_event(out);
    return {};
  }

  GdkEvent* event = gdk_event_new(type);
  event->button.button = number;
  event->button.time = GDK_CURRENT_TIME;
  GdkRectangle area{};
  if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) {
    event->button.x_root = area.x + area.width / 2.0;
    event->button.y_root = area.y + area.height / 2.0;
  }
  // The icon's own signals, so the tray's handler sees what a real click would give it.
  gboolean handled = FALSE;
  g_signal_emit_by_name(icon,
                        type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event",
                        event, &handled);
  gdk_event_free(event);
  return {};
}

}  // namespace

void install(const std::shared_ptr<App>& app, GApplication* application) {
  ZELMOR_GTK_MAIN();
  if (auto script = read_script()) app->manage(std::make_shared<const Script>(std::move(*script)));

  GSimpleAction* action = g_simple_action_new(kTrayAction, G_VARIANT_TYPE_STRING);
  g_signal_connect_data(
      action, "activate", G_CALLBACK(&on_tray_action), new std::weak_ptr<App>(app),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<App>*>(data); },
      GConnectFlags{});
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  g_object_unref(action);
}

void watch(App& app, Window& window) {
  ZELMOR_GTK_MAIN();
  auto script = app.try_state<const Script>();
  if (!script || window.web_view() == nullptr) return;
  auto* hook = new WindowHook{script, &app.config(), window.label(), {}};
  g_object_set_data_full(G_OBJECT(window.web_view()), kWindowKey, hook,
                         [](gpointer p) { delete static_cast<WindowHook*>(p); });
  g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(&on_load_changed), hook);
}

void delivered(Window& window, std::string_view event, const Json& payload) {
  ZELMOR_GTK_MAIN();
  if (window.web_view() == nullptr) return;
  auto* hook = static_cast<WindowHook*>(g_object_get_data(G_OBJECT(window.web_view()), kWindowKey));
  if (hook == nullptr) return;
  Json entry = {{"event", std::string(event)}, {"payload", payload}};
  // A helper already in the page hears it now; one that comes with a later load gets it from
  // the list it is made with.
  const std::string script =
      fmt::format("window.__zelmorTest&&window.__zelmorTest._deliver({});", dump(entry));
  webkit_web_view_evaluate_javascript(window.web_view(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  hook->events.push_back(std::move(entry));
  if (hook->events.size() > kKeptEvents) hook->events.pop_front();
}

void called(Window& window, std::string_view command) {
  ZELMOR_GTK_MAIN();
  if (window.web_view() == nullptr) return;
  auto* hook = static_cast<WindowHook*>(g_object_get_data(G_OBJECT(window.web_view()), kWindowKey));
  if (hook == nullptr) return;
  const std::string name(command);
  hook->calls[name] = hook->calls.value(name, 0) + 1;
  const std::string script =
      fmt::format("window.__zelmorTest&&window.__zelmorTest._called({});", dump(Json(name)));
  webkit_web_view_evaluate_javascript(window.web_view(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

Result<> tray_action(App& app, std::string_view what) {
  ZELMOR_GTK_MAIN();
  if (what.starts_with("icon:")) return icon_event(app, what.substr(5));
  if (what == "menu") {
    // The menu is about to be shown, as when the user opens it.
    if (app.tray() == nullptr) return std::unexpected(std::string("there is no tray icon yet"));
    app.tray()->menu_shown();
    return {};
  }
  for (const auto& item : app.tray_items()) {
    if (item->kind() == MenuItem::Kind::kSeparator || item->id() != what) continue;
    GtkWidget* widget = static_cast<TrayMenuItem*>(item.get())->widget();
    if (!gtk_widget_is_sensitive(widget))
      return std::unexpected(fmt::format("the tray menu item {} is disabled", what));
    // As the menu does on a click: a check item flips its mark, then "activate" reaches the
    // tray's handler.
    gtk_menu_item_activate(GTK_MENU_ITEM(widget));
    return {};
  }
  return std::unexpected(fmt::format("the tray menu has no item \"{}\"", what));
}

}  // namespace shell::gtk::test_hooks

G_GNUC_END_IGNORE_DEPRECATIONS
