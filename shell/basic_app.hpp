// What every framework implementation shares: identity and arguments, the data folder, the
// page-call channel (the framework's own commands with their permission check, the
// product's commands through the command handler, the not-found answer), events to pages
// and native listeners, deep-link announcement, and the window-geometry file.
// Implementations derive from `BasicApp` and supply the windows, the tray, shortcuts,
// clipboard, the URL opener and the main thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "shell/app.hpp"

namespace shell {

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
Result<std::filesystem::path> user_data_home();

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};
using GeometryMap = std::map<std::string, WindowGeometry>;

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

class BasicApp : public App {
 public:
  BasicApp(Config config, Builder builder, std::vector<std::string> args);

  const Config& config() const override { return config_; }
  const std::vector<std::string>& args() const override { return args_; }
  Result<std::filesystem::path> data_dir() const override;
  const Builder& builder() const { return builder_; }

  Result<> emit(std::string_view event, const Json& payload) override;
  Result<> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  std::uint64_t listen(std::string_view event, Listener listener) override;
  void unlisten(std::uint64_t id) override;
  void handle_deep_link_args(const std::vector<std::string>& args) override;

  // A call from the page of window `window`: a framework command ("shell|name") checked
  // against the capability, or a product command for the command handler. Main thread.
  void handle_page_call(const std::string& window, const std::string& command, Json args,
                        Responder responder);

  // Runs the app-wide window-event handler, then the window's own handlers. Main thread.
  void dispatch_window_event(Window& window, WindowEvent& event,
                             const std::vector<std::function<void(WindowEvent&)>>& own);

  // The geometry file in the data folder; a missing or unreadable file reads as empty.
  GeometryMap load_geometry() const;
  Result<> save_geometry(const GeometryMap& geometry) const;

 protected:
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
  std::mutex listeners_mutex_;
  std::map<std::uint64_t, std::pair<std::string, Listener>> listeners_;
  std::atomic<std::uint64_t> next_listener_{1};
};

// The page's call of a framework command must come from a granted window and name a
// granted command; `open_url` must match the opener's scope. Answers the refusal text.
Result<> check_permission(const Capability& capability, const std::string& window,
                          const std::string& command, const Json& args);

// A deep link as the URL reader writes it back: scheme in lower case, spaces, quotes,
// angle brackets, controls and non-ASCII bytes percent-encoded.
std::string normalize_url(std::string_view url);

// "zelmor-quorvantis://x" and a configured scheme "zelmor-quorvantis" (letter case of the
// scheme ignored).
bool has_scheme(std::string_view url, std::string_view scheme);

}  // namespace shell
