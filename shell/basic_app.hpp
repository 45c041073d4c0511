// What every framework implementation shares: identity and arguments, the data folder, the
// page-call channel (the framework's own commands with their permission check, the
// product's commands through the command handler, the not-found answer), events to pages
// and native listeners, deep-link announcement, the window-geometry file and the rule that
// puts a window's saved geometry back on the screen.
// Implementations derive from `BasicApp` and supply the windows (kept here, by label, in the
// order they were added), the tray, shortcuts, clipboard, the URL opener and the main thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "shell/application.hpp"
#include "shell/command.hpp"
#include "shell/config.hpp"
#include "shell/platform.hpp"
#include "shell/window.hpp"

namespace shell {

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
Result<std::filesystem::path> user_data_home();

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};
using GeometryMap = std::map<std::string, WindowGeometry>;

// The largest position or size the geometry file may hold: what an X window can have. Larger
// values, or a size below 1, make the file's entry unusable.
inline constexpr int kMaxWindowCoordinate = 32767;

// A monitor's work area (the screen less its panels), in the coordinates of window positions.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// The geometry a window is given: always a size, a position only when it lands on a monitor
// (otherwise the window manager, or the configuration's centring, places the window).
struct Placement {
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> position;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Where a window goes, from what was saved of it (if anything), the monitors' work areas (the
// primary first) and its configuration. A window the user cannot resize keeps its configured
// size; any other gets the saved size, or else the configured one, held within the configured
// minimum and maximum and the work area of its monitor: the one the saved position falls on,
// else the one the saved rectangle overlaps most, else the primary. A saved position off every
// monitor is dropped; one partly off is moved so that the whole window is on its monitor. With
// no work area known, only the configured limits apply.
Placement place_window(const WindowConfig& config, const std::optional<WindowGeometry>& saved,
                       std::span<const ScreenArea> work_areas);

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

class BasicApp : public App {
 public:
  BasicApp(Config config, Builder builder, std::vector<std::string> args);

  const Config& config() const override { return config_; }
  const std::vector<std::string>& args() const override { return args_; }
  Result<std::filesystem::path> data_dir() const override;
  const Builder& builder() const { return builder_; }

  // The windows the implementation has added and not yet removed (any thread).
  std::shared_ptr<Window> window(std::string_view label) final;
  std::vector<std::shared_ptr<Window>> windows() final;

  Result<> emit(std::string_view event, const Json& payload) override;
  Result<> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  std::uint64_t listen(std::string_view event, Listener listener) override;
  void unlisten(std::uint64_t id) override;
  void handle_deep_link_args(const std::vector<std::string>& args) override;

  // Runs the builder's setup step, if it has one (main thread). Its error goes to
  // `on_setup_failed`, or else is one of the framework's messages. Answers whether the run
  // goes on.
  bool run_setup();

  // A call from the page of window `window`: a framework command ("shell|name") checked
  // against the capability, or a product command for the command handler. Main thread.
  void handle_page_call(const std::string& window, const std::string& command, Json args,
                        Responder responder);

  // Runs the app-wide window-event handler, then the window's own handlers. Main thread.
  void dispatch_window_event(Window& window, WindowEvent& event,
                             const std::vector<std::function<void(WindowEvent&)>>& own);

  // The geometry file in the data folder. A missing or unreadable file, or one that is not a
  // JSON object, reads as empty; an entry that is not an object of four integers within
  // ±kMaxWindowCoordinate, with sizes of at least 1, is left out (and so gone at the next save).
  GeometryMap load_geometry() const;
  Result<> save_geometry(const GeometryMap& geometry) const;

 protected:
  // The window list (any thread). `remove_window` answers the window it took out (null when it
  // was not there), for the caller to release after the list's lock: a window's release may
  // run code that reaches the list again.
  void add_window(std::shared_ptr<Window> window);
  std::shared_ptr<Window> remove_window(const Window& window);
  std::vector<std::shared_ptr<Window>> take_windows();  // all of them, leaving none

  // Delivers an event to the page of one window, or of every window when `label` is empty.
  virtual Result<> deliver_to_pages(std::string_view label, std::string_view event,
                                    const Json& payload) = 0;
  // The framework's drag of a window by the mouse (the quick window's drag strip).
  virtual Result<> start_dragging(const std::string& window) = 0;

 private:
  void notify_listeners(std::string_view event, const Json& payload);

  Config config_;
  Builder builder_;
  std::vector<std::string> args_;
  mutable std::mutex windows_mutex_;  // guards windows_
  std::vector<std::shared_ptr<Window>> windows_;
  std::mutex listeners_mutex_;
  std::map<std::uint64_t, std::pair<std::string, Listener>> listeners_;
  std::atomic<std::uint64_t> next_listener_{1};
};

// The page's call of a framework command must come from a granted window and name a
// granted command; `open_url` must match the opener's scope. Answers the refusal text.
Result<> check_permission(const Capability& capability, const std::string& window,
                          const std::string& command, const Json& args);

}  // namespace shell
