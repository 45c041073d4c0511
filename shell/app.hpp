// The application handle of our web-view framework, as the core sees it.
//
// An `App` owns the windows (by label), the event channel to the pages, native event
// listeners, a shared-state store keyed by type, the tray icon, global shortcuts, the
// clipboard, the URL opener and the per-application data folder. The GTK implementation
// drives real web views; the headless one records what it is asked to do, for tests.
//
// Threads: every method may be called from any thread; implementations marshal work onto the
// main (event-loop) thread. Callbacks the framework makes (window, tray, shortcut, command,
// setup, second launch, native listeners) run on the main thread.
#pragma once

#include <any>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/config.hpp"
#include "shell/types.hpp"

namespace shell {

// ---- windows ---------------------------------------------------------------------------

class WindowEvent {
 public:
  enum class Kind { kCloseRequested, kFocusChanged, kMoved, kResized, kDestroyed };
  WindowEvent(Kind kind, bool focused = false) : kind_(kind), focused_(focused) {}
  Kind kind() const { return kind_; }
  bool focused() const { return focused_; }  // for kFocusChanged: gained (true) or lost
  // For kCloseRequested: keep the window open.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  Kind kind_;
  bool focused_;
  bool prevented_ = false;
};

// A window of the application. Its operations are the same in every implementation: each
// goes through the implementation's one way in (`enter`: to where the window may be touched,
// after the check that it still exists, which fails with "the window LABEL is closed"), and
// there runs that operation's hook. Implementations supply `enter` and the hooks only.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  Result<> show() { return reached<void>("show", [this] { return do_show(); }); }
  Result<> hide() { return reached<void>("hide", [this] { return do_hide(); }); }
  Result<> unminimize() { return reached<void>("unminimize", [this] { return do_unminimize(); }); }
  Result<> set_focus() { return reached<void>("set_focus", [this] { return do_set_focus(); }); }
  Result<bool> is_visible() { return reached<bool>({}, [this] { return do_is_visible(); }); }
  Result<bool> is_focused() { return reached<bool>({}, [this] { return do_is_focused(); }); }
  Result<bool> is_minimized() { return reached<bool>({}, [this] { return do_is_minimized(); }); }
  // Called on the main thread for each event of this window, after the app-wide handler.
  virtual void on_event(std::function<void(WindowEvent&)> handler) = 0;

 protected:
  // What an operation on a window that is gone answers.
  std::string closed_error() const { return "the window " + label() + " is closed"; }
  // Runs `body` where and when the window may be touched, if the window still exists;
  // otherwise answers closed_error() (or why the window cannot be reached at all). `operation`
  // names an operation that changes the window ("show", …), empty for a question.
  virtual Result<> enter(std::string_view operation, const std::function<void()>& body) = 0;

 private:
  template <class T, class Hook>
  Result<T> reached(std::string_view operation, Hook hook) {
    std::optional<Result<T>> answer;
    if (auto in = enter(operation, [&] { answer = hook(); }); !in)
      return std::unexpected(std::move(in.error()));
    return std::move(*answer);
  }
  // The operations themselves, run inside `enter`.
  virtual Result<> do_show() = 0;
  virtual Result<> do_hide() = 0;
  virtual Result<> do_unminimize() = 0;
  virtual Result<> do_set_focus() = 0;
  virtual Result<bool> do_is_visible() = 0;
  virtual Result<bool> do_is_focused() = 0;
  virtual Result<bool> do_is_minimized() = 0;
};

// ---- commands from the pages -------------------------------------------------------------

// Answers one page call exactly once, from any thread; later answers are ignored.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  Responder() = default;
  explicit Responder(Sink sink);
  void resolve(Json value) const;
  void reject(Json error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  Json args;           // the page's argument object
  std::string window;  // label of the calling window
  Responder responder;
};

// ---- tray ---------------------------------------------------------------------------------

class MenuItem {
 public:
  enum class Kind { kNormal, kCheck, kSeparator };
  virtual ~MenuItem() = default;
  virtual Kind kind() const = 0;
  virtual const std::string& id() const = 0;
  virtual std::string text() const = 0;
  virtual Result<bool> is_checked() = 0;  // check items only
  virtual Result<> set_checked(bool checked) = 0;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kDown, kUp };

struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;  // kClick, kDoubleClick
  ButtonState state = ButtonState::kUp;     // kClick
  double x = 0, y = 0;                      // screen position
};

struct TraySpec {
  std::string id;
  Icon icon;
  std::string tooltip;
  std::vector<MenuItemHandle> menu;
  bool menu_on_left_click = false;
  std::function<void(const AppHandle&, const std::string& item_id)> on_menu;
  std::function<void(const AppHandle&, const TrayIconEvent&)> on_icon;
  // Just before the menu is shown, so that its items can show the state of the moment.
  std::function<void(const AppHandle&)> on_menu_shown;
};

// ---- shortcuts ------------------------------------------------------------------------------

enum class ShortcutState { kPressed, kReleased };
using ShortcutHandler = std::function<void(const AppHandle&, ShortcutState)>;

// ---- the application --------------------------------------------------------------------------

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  // Identity and configuration.
  virtual const Config& config() const = 0;
  virtual const std::vector<std::string>& args() const = 0;  // this launch's, program path first
  // The per-application data folder (not created here): on Linux the user's data folder
  // ($XDG_DATA_HOME or ~/.local/share) joined with the identifier.
  virtual Result<std::filesystem::path> data_dir() const = 0;

  // Windows.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;

  // Events to the pages (and to native listeners of the same name).
  virtual Result<> emit(std::string_view event, const Json& payload) = 0;
  virtual Result<> emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  // Native listeners; the id unlistens.
  using Listener = std::function<void(const Json& payload)>;
  virtual std::uint64_t listen(std::string_view event, Listener listener) = 0;
  virtual void unlisten(std::uint64_t id) = 0;

  // Tray.
  virtual Result<MenuItemHandle> menu_item(std::string id, std::string text, bool enabled) = 0;
  virtual Result<MenuItemHandle> check_menu_item(std::string id, std::string text, bool enabled,
                                                 bool checked) = 0;
  virtual Result<MenuItemHandle> separator() = 0;
  virtual Result<> create_tray(TraySpec spec) = 0;
  // Whether a tray host shows the icon now, so that the user can reach the program through it
  // while no window is shown. False before create_tray.
  virtual bool tray_shown() = 0;

  // Global shortcuts, in the accelerator syntax "CmdOrCtrl+Shift+P".
  virtual Result<> register_shortcut(const std::string& accelerator, ShortcutHandler handler) = 0;

  // Deep links: hands a launch's arguments to the deep-link facility, which announces a
  // single argument that is a link of a configured scheme through "deep-link://new-url"
  // (payload: an array with the link in its normalised form).
  virtual void handle_deep_link_args(const std::vector<std::string>& args) = 0;

  // Clipboard text.
  virtual Result<std::string> read_clipboard_text() = 0;
  virtual Result<> write_clipboard_text(const std::string& text) = 0;

  // The program's icon as an image file the desktop can read (a notification server, say),
  // or none.
  virtual std::optional<std::filesystem::path> icon_file() const { return std::nullopt; }

  // Opens a URL with the system's handler (no scope check: that is for the pages' calls).
  virtual Result<> open_url(const std::string& url) = 0;

  // Runs `task` on the main thread (at once when called there).
  virtual void run_on_main(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Ends the event loop; the framework saves the window geometry, then the process exits.
  virtual void exit(int code) = 0;

  // Shared state: one value per type, kept until the process ends. A second `manage` of
  // the same type keeps the first value and answers false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::any> state_;
};

// ---- building ------------------------------------------------------------------------------

// The facilities an application is built with, in the order the framework sets them up.
struct Builder {
  // Single instance: runs in the first instance when the program is launched again, with
  // the new launch's arguments (program path first) and working folder.
  std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>
      on_second_instance;
  bool deep_link = false;
  bool opener = false;  // the URL opener; also injects the link-click script
  bool global_shortcuts = false;
  bool window_state = false;  // save sizes and positions at exit, restore at creation
  CommandHandler command_handler;
  bool clipboard = false;
  // Runs once on the main thread after the configured windows exist. An error ends the run
  // with code 1 and the message on standard error, or in `on_setup_failed` when it is set.
  std::function<Result<>(const AppHandle&)> setup;
  // Takes the setup step's error instead of standard error, on the main thread, for an owner
  // that reports it in its own way (its log, a message to the user once the run has ended).
  std::function<void(const std::string& error)> on_setup_failed;
  // Runs for every window's events, before the window's own handlers.
  std::function<void(const AppHandle&, Window&, WindowEvent&)> on_window_event;
};

// A framework implementation: builds the application and runs its event loop on the
// calling thread. An error means the application could not be built; otherwise the exit
// code given to `App::exit` is answered once the loop has ended.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual Result<int> run(Builder builder, Config config, std::vector<std::string> args) = 0;
};

// The name of the framework's page-callable commands in a page's call ("shell|open_url").
inline constexpr std::string_view kShellCommandPrefix = "shell|";
// The event the deep-link facility announces new links with.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

}  // namespace shell
