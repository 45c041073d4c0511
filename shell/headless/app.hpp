// A display-less framework for tests. It keeps each window's state (visible, focused,
// minimized), records emitted events, opened URLs, registered shortcuts, the tray and the
// clipboard text, and lets a test fire window events, shortcut presses, menu clicks, icon
// events, page calls and second launches.
//
// `Platform::run` runs a real event loop on the calling thread (the "main thread"); a test
// runs it on a thread of its own and reaches the app with `Platform::wait_for_app`. An app
// made with `App::make` has no loop: its main-thread work runs inline on the caller.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/basic_app.hpp"
#include "shell/tray.hpp"

namespace shell::headless {

struct EmittedEvent {
  std::string target;  // a window label, or "*" for every window
  std::string event;
  Json payload;
};

class App;

class Window final : public shell::Window {
 public:
  Window(App& app, WindowConfig config);
  const std::string& label() const override { return config_.label; }
  void on_event(std::function<void(WindowEvent&)> handler) override;

  const WindowConfig& config() const { return config_; }
  // Test hooks.
  void minimize();
  // From now on every call fails as on a window that is gone ("the window LABEL is closed");
  // the calls are still recorded.
  void close();
  std::vector<std::string> operations() const;  // "show", "unminimize", "set_focus", "hide"
  void clear_operations();

 private:
  friend class App;
  Result<> enter(std::string_view operation, const std::function<void()>& body) override;
  Result<> do_show() override;
  Result<> do_hide() override;
  Result<> do_unminimize() override;
  Result<> do_set_focus() override;
  Result<bool> do_is_visible() override;
  Result<bool> do_is_focused() override;
  Result<bool> do_is_minimized() override;

  App& app_;
  WindowConfig config_;

  bool visible_ = false, focused_ = false, minimized_ = false, closed_ = false;
  std::optional<Window*> focus_change_;  // asked for by a hook: the window gaining it, or none
  std::vector<std::function<void(WindowEvent&)>> handlers_;
  std::vector<std::string> operations_;
};

struct Tray {
  TraySpec spec;
};

class App final : public BasicApp {
 public:
  // An app without an event loop, its windows created (hidden) from the configuration.
  static std::shared_ptr<App> make(Config config, Builder builder = {},
                                   std::vector<std::string> args = {"quorvantis"});

  App(Config config, Builder builder, std::vector<std::string> args);

  Result<MenuItemHandle> menu_item(std::string id, std::string text, bool enabled) override;
  Result<MenuItemHandle> check_menu_item(std::string id, std::string text, bool enabled,
                                         bool checked) override;
  Result<MenuItemHandle> separator() override;
  Result<> create_tray(TraySpec spec) override;
  bool tray_shown() override;
  Result<> register_shortcut(const std::string& accelerator, ShortcutHandler handler) override;
  Result<std::string> read_clipboard_text() override;
  Result<> write_clipboard_text(const std::string& text) override;
  Result<> open_url(const std::string& url) override;
  void run_on_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  void exit(int code) override;

  // ---- test hooks (any thread; they run their work on the main thread and wait) ----
  std::shared_ptr<Window> headless_window(std::string_view label);
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view event) const;
  void clear_events();
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> shortcuts() const;
  std::optional<Tray> tray() const;
  // Whether a tray host shows the icon (default: yes, once the tray exists).
  void set_tray_host(bool present);
  // Shortcuts that another program holds: registering them fails.
  void refuse_shortcut(std::string accelerator);
  void press_shortcut(const std::string& accelerator,
                      ShortcutState state = ShortcutState::kPressed);
  // A click on a menu item; a check item flips its mark first, as a real menu does.
  void click_menu(const std::string& id);
  void fire_icon_event(const TrayIconEvent& event);
  // Fires an event at a window; answers whether a close request was prevented. A close
  // request that nobody prevents destroys the window.
  bool fire_window_event(const std::string& label, WindowEvent event);
  // Another window or program takes the focus from the focused window.
  void blur_all();
  void second_launch(std::vector<std::string> args, std::string cwd = "/");
  void set_clipboard_text(std::optional<std::string> text);
  void fail_open_url(bool fail);
  // A call from a window's page; the future holds (ok, value or error).
  std::future<std::pair<bool, Json>> page_call(const std::string& window,
                                               const std::string& command, Json args);
  std::optional<int> exit_code() const;
  void call_on_main(std::function<void()> task);  // runs it on the main thread and waits

  // The loop (Platform::run).
  void run_loop();
  void start_loop_here();

 protected:
  Result<> deliver_to_pages(std::string_view label, std::string_view event,
                            const Json& payload) override;
  Result<> start_dragging(const std::string& window) override;

 private:
  friend class Window;
  void focus_changed(Window* gained);
  void destroy_window(const std::string& label);

  mutable std::mutex mutex_;  // guards the windows' state and everything below
  std::vector<EmittedEvent> events_;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, ShortcutHandler>> shortcuts_;
  std::set<std::string> refused_shortcuts_;
  std::optional<Tray> tray_;
  bool tray_host_ = true;
  std::optional<std::string> clipboard_;
  bool fail_open_url_ = false;
  std::optional<int> exit_code_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool loop_running_ = false;
  bool stop_ = false;
  std::thread::id loop_thread_;
};

class Platform final : public shell::Platform {
 public:
  Result<int> run(Builder builder, Config config, std::vector<std::string> args) override;

  // Makes the next build fail with this message, as a framework that cannot start would.
  void fail_build(std::string message);
  // Shortcuts another program holds, for the apps this platform builds.
  void refuse_shortcut(std::string accelerator);
  // The app of the running loop, once its setup step has run (or failed).
  std::shared_ptr<App> wait_for_app();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<App> app_;
  bool ready_ = false;
  std::optional<std::string> fail_build_;
  std::vector<std::string> refused_shortcuts_;
};

}  // namespace shell::headless
