// The application handle of our web-view framework, as the core sees it.
//
// An `App` owns the windows (by label), the event channel to the pages, native event
// listeners, a shared-state store keyed by type, the tray icon, global shortcuts, the
// clipboard, the URL opener and the per-application data folder. The GTK implementation
// drives real web views; the headless one records what it is asked to do, for tests.
// A caller of the windows' operations includes shell/window.hpp, one that makes the tray
// shell/tray.hpp.
//
// Threads: every method may be called from any thread; implementations marshal work onto the
// main (event-loop) thread. Callbacks the framework makes (window, tray, shortcut, command,
// setup, second launch, native listeners) run on the main thread.
#pragma once

#include <any>
#include <cstdint>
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

#include "shell/types.hpp"

namespace shell {

struct Config;
struct TraySpec;

enum class ShortcutState { kPressed, kReleased };
using ShortcutHandler = std::function<void(const AppHandle&, ShortcutState)>;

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
  // single argument that is a link of a configured scheme through kDeepLinkEvent
  // (shell/deep_link.hpp; payload: an array with the link in its normalised form).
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

}  // namespace shell
