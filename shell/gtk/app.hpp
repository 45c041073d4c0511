// The Linux implementation of our web-view framework: GTK 3 windows holding WebKitGTK web
// views, pages from the embedded asset table, the command channel (a script message handler
// with reply) and events into the page's bridge, a StatusNotifierItem tray with the XEmbed
// icon as its fallback (shell/gtk/tray.hpp), global shortcuts as X key grabs, GApplication for
// single instance and command-line forwarding, the deep-link handler entry with the desktop's
// defaults (shell/gtk/desktop_entry.hpp), the program's icon as a file in the user's icon
// theme, GtkClipboard and the desktop's URL handler. SIGTERM, SIGINT and SIGHUP end the
// program as exit(0) does: the window geometry is saved.
//
// Every method of `App` and `Window` may be called from any thread: GTK work is marshalled
// to the main thread (the one that called `Platform::run`), waiting for an answer where there
// is one. Once the event loop has ended, operations answer "the application has ended".
//
// Test hooks, in development builds only (CMake option ZELMOR_DEV_BUILD; shell/gtk/test_hooks):
//
// - QUORVANTIS_TEST_SCRIPT=<path>: after each load of one of the program's own pages in any
//   window, the file's text is run in that page's script world (it sees the page's bridge).
//   Before it, the hook defines `window.__zelmorTest`, which reaches the native side only
//   through the page's command channel:
//     label                  the window's label ("main", "quick")
//     events                 every event handed to this window since it was made, as
//                            {event, payload}, oldest first (the last 1000)
//     invoke(cmd, args)      → Promise of a command's answer; rejects with its error
//     log(msg, level='info') → the command js_log: the line "[js] msg" on stderr
//     calls(cmd)             how many times this window's pages (the script included)
//                            called the command cmd
//     waitFor(event, ms=10000) → Promise of the first such entry, recorded or still to come
//     until(what, ok, ms=10000) → Promise of the first true value of ok(), polled every
//                            25 ms; rejects with "no {what} within {ms} ms"
//     run(async (t) => …)    runs the body; a failure is logged at level "error" as
//                            "[js] test script failed: …"
//   A file that cannot be read, or a script that throws at once, is reported as one of the
//   framework's messages (shell/diagnostics.hpp: stderr, or the program's log).
// - The application action "test-tray" (string parameter) clicks the tray as a user would,
//   with no tray host needed: a menu item's id ("open", "quit", …) activates that item (a
//   check item flips its mark first, as the menu does), "icon:BUTTON-STATE" (BUTTON: left,
//   right, middle; STATE: down, up, double) raises that button event on the icon (as a
//   StatusNotifier host's call does when the XEmbed icon is not shown), "menu" tells the tray
//   that its menu is about to be shown. Problems are framework messages
//   "test-tray WHAT: …". From a test, on the program's session bus, one command:
//     gdbus call --session --dest com.zelmor.quorvantis --object-path /com/zelmor/quorvantis
//       --method org.gtk.Actions.Activate test-tray "[<'quit'>]" "{}"
//   (the object path is the identifier with its dots as slashes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/basic_app.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/tray.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GApplication GApplication;

namespace shell::gtk {

class App;
class Tray;
class Shortcuts;

class Window final : public shell::Window, public std::enable_shared_from_this<Window> {
 public:
  // Main thread: builds the hidden window and starts loading its page.
  Window(App& app, WindowConfig config, std::optional<WindowGeometry> saved);
  ~Window() override;

  const std::string& label() const override { return config_.label; }
  void on_event(std::function<void(WindowEvent&)> handler) override;

  const WindowConfig& config() const { return config_; }
  // Main thread; null once the window is destroyed.
  GtkWidget* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // The size and position to save: the current ones while shown, otherwise the last known.
  std::optional<WindowGeometry> geometry() const;
  void destroy();
  // Main thread: one of the window's raw X focus events (FocusIn or not, mode and detail).
  void x_focus_event(bool in, int mode, int detail);

 private:
  friend class App;
  struct Press {
    unsigned button = 0;
    double x_root = 0, y_root = 0;
    std::uint32_t time = 0;
  };
  Result<> enter(std::string_view operation, const std::function<void()>& body) override;
  // Main thread, the GTK window there.
  Result<> do_show() override;
  Result<> do_hide() override;
  Result<> do_unminimize() override;
  Result<> do_set_focus() override;
  Result<bool> do_is_visible() override;
  Result<bool> do_is_focused() override;
  Result<bool> do_is_minimized() override;
  void dispatch(WindowEvent& event);
  Result<> start_dragging();
  static int on_delete(GtkWidget*, void*, void* self);
  static int on_focus_in(GtkWidget*, void*, void* self);
  static int on_focus_out(GtkWidget*, void*, void* self);
  static int on_configure(GtkWidget*, void* event, void* self);
  static int on_state(GtkWidget*, void* event, void* self);
  static void on_destroy(GtkWidget*, void* self);
  static int on_button_press(GtkWidget*, void* event, void* self);
  static int on_button_release(GtkWidget*, void* event, void* self);
  static int on_message(void* manager, void* value, void* reply, void* self);
  // Main thread: loads the window's page (or the page it showed, once it has one).
  void load(bool reload);
  static void on_load_changed(WebKitWebView*, int event, void* self);
  static void on_web_process_gone(WebKitWebView*, int reason, void* self);

  App& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<WindowGeometry> last_geometry_;
  std::optional<Press> press_;
  bool iconified_ = false;
  bool grab_blurred_ = false;  // the focus is only away for a key grab
  std::int64_t last_crash_ = 0;
  mutable std::mutex handlers_mutex_;
  std::vector<std::function<void(WindowEvent&)>> handlers_;
};

class App final : public BasicApp {
 public:
  App(Config config, Builder builder, std::vector<std::string> args,
      std::shared_ptr<MainQueue> queue, GApplication* application);
  ~App() override;

  Result<MenuItemHandle> menu_item(std::string id, std::string text, bool enabled) override;
  Result<MenuItemHandle> check_menu_item(std::string id, std::string text, bool enabled,
                                         bool checked) override;
  Result<MenuItemHandle> separator() override;
  Result<> create_tray(TraySpec spec) override;
  bool tray_shown() override;
  std::optional<std::filesystem::path> icon_file() const override;
  Result<> register_shortcut(const std::string& accelerator, ShortcutHandler handler) override;
  Result<std::string> read_clipboard_text() override;
  Result<> write_clipboard_text(const std::string& text) override;
  Result<> open_url(const std::string& url) override;
  void run_on_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  void exit(int code) override;

  // Runs `body` as the body of an async function in the page of window `label` and answers
  // its (awaited) result as JSON. Not on the main thread: it waits for the page.
  Result<Json> run_script(std::string_view label, const std::string& body);
  std::shared_ptr<Window> gtk_window(std::string_view label);
  // Main thread; null before create_tray.
  GtkStatusIcon* status_icon() const;
  GtkWidget* tray_menu() const;
  Tray* tray() const;
  std::vector<MenuItemHandle> tray_items() const;
  std::optional<int> exit_code() const;

  // ---- the framework's own use (main thread) ----
  void activate();  // creates the windows and runs the setup step
  void second_launch(std::vector<std::string> args, std::string cwd);
  void shutdown();  // after the loop: releases the windows, tray and shortcuts
  bool setup_failed() const { return setup_failed_; }
  WebKitWebContext* web_context() const { return context_; }
  // The view of a live window, whose web process a new window's page shares; none for the first.
  WebKitWebView* process_peer();
  MainQueue& queue() { return *queue_; }
  void note_user_time(std::uint32_t time);
  // A key, a click or the focus in a window: text cursors blink again, and stop blinking once
  // the desktop's blink timeout (gtk-cursor-blink-timeout) passes without one, as GTK's own
  // text fields do; a blinking cursor left alone repaints the page twice a second.
  void caret_activity();
  std::uint32_t user_time() const;
  void forget_window(Window* window);
  bool shutting_down() const { return shutting_down_; }

 protected:
  Result<> deliver_to_pages(std::string_view label, std::string_view event,
                            const Json& payload) override;
  Result<> start_dragging(const std::string& window) override;

 private:
  friend class Window;
  void page_message(Window& window, void* value, void* reply);
  // The pages of the windows share one web process, and go into it one at a time until one
  // of them has started loading (the source says why): a load asked for meanwhile waits.
  void load_page(Window& window, bool reload);
  void page_load_started();
  void web_process_ended(Window& window);
  void register_with_desktop();
  Result<MenuItemHandle> make_item(MenuItem::Kind kind, std::string id, std::string text,
                                   bool enabled, bool checked);

  std::shared_ptr<MainQueue> queue_;
  GApplication* application_;
  WebKitWebContext* context_ = nullptr;
  mutable std::mutex mutex_;  // guards exit_code_
  std::optional<int> exit_code_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<Shortcuts> shortcuts_;
  enum class Loads { kNone, kFirstStarting, kOpen };
  Loads loads_ = Loads::kNone;
  std::weak_ptr<Window> first_load_;
  std::vector<std::pair<std::weak_ptr<Window>, bool>> waiting_loads_;  // and whether a reload
  bool activated_ = false;
  bool setup_failed_ = false;
  bool shutting_down_ = false;
  std::uint32_t user_time_ = 0;
  std::optional<std::filesystem::path> icon_file_;
  bool caret_checked_ = false, caret_managed_ = false, caret_still_ = false;
  int caret_timeout_s_ = 0;
  unsigned caret_timer_ = 0;
};

class Platform final : public shell::Platform {
 public:
  Result<int> run(Builder builder, Config config, std::vector<std::string> args) override;
};

}  // namespace shell::gtk
