/*
 * Implements the state and rules shared by the framework implementations: the window list, native
 * listeners, page calls and window geometry. A page call is checked against the capability when it
 * carries the framework prefix, and otherwise goes to the builder's command handler; its responder
 * carries the answer back. Events go to the pages through the derived class, then to native
 * listeners on the main thread. Geometry read from the file is validated entry by entry, and
 * place_window fits it to the monitors. The window list and the listener map each have their own
 * mutex, and no listener runs while one is held here.
 */
#include "shell/basic_app.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "shell/deep_link.hpp"
#include "shell/diagnostics.hpp"

namespace shell {

// ---- BasicApp -----------------------------------------------------------------------------

BasicApp::BasicApp(Config config, Builder builder, std::vector<std::string> args)
    : config_(std::move(config)), builder_(std::move(builder)), args_(std::move(args)) {}

Result<std::filesystem::path> user_data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value does not start with a slash, so it counts as unset and HOME is
  // tried.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    return std::unexpected(std::string("no home folder: neither XDG_DATA_HOME nor HOME is set"));
  return std::filesystem::path(home) / ".local" / "share";
}

std::shared_ptr<Window> BasicApp::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

// Answers a copy, so the caller can walk the windows without the lock while others add or remove
// some; the shared pointers keep them alive meanwhile.
std::vector<std::shared_ptr<Window>> BasicApp::windows() {
  std::lock_guard lock(windows_mutex_);
  return windows_;
}

void BasicApp::add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(windows_mutex_);
  windows_.push_back(std::move(window));
}

std::shared_ptr<Window> BasicApp::remove_window(const Window& window) {
  std::lock_guard lock(windows_mutex_);
  // Matched by identity, not by label, so another window with the same label is never taken out by
  // mistake.
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.get() == &window; });
  if (it == windows_.end()) return nullptr;
  // Moved out before the erase, so that dropping the list's slot cannot release the window while
  // the mutex is held.
  auto gone = std::move(*it);
  windows_.erase(it);
  return gone;
}

std::vector<std::shared_ptr<Window>> BasicApp::take_windows() {
  std::lock_guard lock(windows_mutex_);
  return std::exchange(windows_, {});
}

Result<std::filesystem::path> BasicApp::data_dir() const {
  auto home = user_data_home();
  if (!home) return home;
  return *home / config_.identifier;
}

Result<> BasicApp::emit(std::string_view event, const Json& payload) {
  // Native listeners hear the event even when delivery to the pages fails; the caller gets the
  // delivery's result.
  auto delivered = deliver_to_pages("", event, payload);
  notify_listeners(event, payload);
  return delivered;
}

Result<> BasicApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  // To deliver_to_pages an empty label means every window, so it is refused here instead of
  // becoming a broadcast.
  if (label.empty()) return std::unexpected(std::string("no window label"));
  auto delivered = deliver_to_pages(label, event, payload);
  notify_listeners(event, payload);
  return delivered;
}

std::uint64_t BasicApp::listen(std::string_view event, Listener listener) {
  // Ids rise from 1 and the map is ordered by id, which is what lets notify_listeners keep the
  // order of adding.
  std::uint64_t id = next_listener_++;
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace(id, std::pair{std::string(event), std::move(listener)});
  return id;
}

void BasicApp::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void BasicApp::notify_listeners(std::string_view event, const Json& payload) {
  // The matching listeners are copied under the lock and called after it, because one that calls
  // listen or unlisten would otherwise block on the same mutex. A listener removed after the copy
  // may therefore still be called once.
  std::vector<Listener> matching;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_)
      if (entry.first == event) matching.push_back(entry.second);
  }
  if (matching.empty()) return;
  // Listeners run on the main thread, in the order they were added.
  auto self = shared_from_this();
  // The task may run after emit has returned, so it owns its listeners and payload, and self keeps
  // the app alive until then. This requires the app to be held by a shared_ptr.
  run_on_main([matching = std::move(matching), payload, self] {
    for (const auto& l : matching) l(payload);
  });
}

bool BasicApp::run_setup() {
  if (!builder_.setup) return true;
  auto done = builder_.setup(shared_from_this());
  if (done) return true;
  if (builder_.on_setup_failed) {
    builder_.on_setup_failed(done.error());
  } else {
    diagnose(Severity::kError, fmt::format("error while running the setup step: {}", done.error()));
  }
  return false;
}

void BasicApp::handle_deep_link_args(const std::vector<std::string>& args) {
  // Exactly the program path and one argument; a launch with more arguments announces nothing.
  if (!builder_.deep_link || args.size() != 2) return;
  for (const auto& scheme : config_.deep_link_schemes) {
    if (has_scheme(args[1], scheme)) {
      (void)emit(kDeepLinkEvent, Json::array({normalize_url(args[1])}));
      // Stops at the first matching scheme, so a link is announced once even if a scheme is listed
      // twice.
      return;
    }
  }
}

Result<> check_permission(const Capability& capability, const std::string& window,
                          const std::string& command, const Json& args) {
  if (!capability.windows.contains(window) || !capability.commands.contains(command))
    return std::unexpected(fmt::format("{} not allowed in window {}", command, window));
  if (command == "open_url") {
    // Reading a missing key of a const object is not allowed, so contains must be asked first.
    const Json* url = args.is_object() && args.contains("url") ? &args["url"] : nullptr;
    if (url == nullptr || !url->is_string())
      return std::unexpected(std::string("open_url needs a url"));
    const auto& text = url->get_ref<const std::string&>();
    // One matching pattern is enough; an empty scope refuses every URL.
    for (const auto& pattern : capability.opener_scope)
      if (glob_match(pattern, text)) return {};
    return std::unexpected(fmt::format("Not allowed to open url {}", text));
  }
  return {};
}

void BasicApp::handle_page_call(const std::string& window, const std::string& command, Json args,
                                Responder responder) {
  auto self = std::static_pointer_cast<App>(shared_from_this());
  if (command.starts_with(kShellCommandPrefix)) {
    std::string name = command.substr(kShellCommandPrefix.size());
    // The capability lists names without the prefix, so "shell|open_url" is checked as "open_url".
    // The check comes before any argument is used.
    if (auto allowed = check_permission(config_.capability, window, name, args); !allowed) {
      responder.reject(allowed.error());
      return;
    }
    // A missing argument and one that is not a string both read as empty, which the branches below
    // treat as not given.
    auto text = [&](const char* key) -> std::string {
      if (args.is_object() && args.contains(key) && args[key].is_string())
        return args[key].get<std::string>();
      return {};
    };
    auto payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
    Result<> done;
    if (name == "listen" || name == "unlisten") {
      done = {};  // the page keeps its own handlers; the grant is what is checked
    } else if (name == "emit") {
      if (text("event").empty()) {
        done = std::unexpected(std::string("emit needs an event name"));
      } else {
        done = emit(text("event"), payload);
      }
    } else if (name == "emit_to") {
      if (text("event").empty() || text("label").empty()) {
        done = std::unexpected(std::string("emit_to needs a label and an event name"));
      } else {
        done = emit_to(text("label"), text("event"), payload);
      }
    } else if (name == "open_url") {
      done = open_url(text("url"));
    } else if (name == "start_dragging") {
      done = start_dragging(window);
    } else {
      // Reached by a name the capability grants but no branch here handles.
      done = std::unexpected(fmt::format("Command {} not found", command));
    }
    if (done) {
      responder.resolve(nullptr);
    } else {
      responder.reject(done.error());
    }
    return;
  }
  // The invocation's responder shares its answer state with the one kept here, so the reject below
  // has no effect if the handler has already answered. A handler that returns true takes over the
  // answer and may give it later.
  Invocation inv{command, std::move(args), window, responder};
  if (!builder_.command_handler || !builder_.command_handler(self, inv))
    responder.reject(fmt::format("Command {} not found", command));
}

void BasicApp::dispatch_window_event(Window& window, WindowEvent& event,
                                     const std::vector<std::function<void(WindowEvent&)>>& own) {
  // Both kinds of handler get the same event object by reference, so a change made by the app-wide
  // handler is seen by the window's own.
  if (builder_.on_window_event) builder_.on_window_event(shared_from_this(), window, event);
  for (const auto& handler : own) handler(event);
}

namespace {

// An integer of the geometry file within [low, high]. Read at full width: a value past the
// range of int must not wrap into a plausible one.
std::optional<int> file_integer(const Json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // The comparison with high comes first, so the value is known to fit when it is cast for the
    // test against low. 4294967297 would narrow to 1 as an int, but is refused here because it
    // exceeds 32767.
    if (n > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(n) < low)
      return std::nullopt;
    return static_cast<int>(n);
  }
  if (!value.is_number_integer()) return std::nullopt;
  auto n = value.get<std::int64_t>();
  if (n < low || n > high) return std::nullopt;
  return static_cast<int>(n);
}

// One missing or unusable field drops the whole entry, so a window never gets half of its saved
// geometry.
std::optional<WindowGeometry> file_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto read = [&](const char* key, std::int64_t low) -> std::optional<int> {
    auto it = entry.find(key);
    if (it == entry.end()) return std::nullopt;
    return file_integer(*it, low, kMaxWindowCoordinate);
  };
  auto x = read("x", -kMaxWindowCoordinate), y = read("y", -kMaxWindowCoordinate);
  auto w = read("width", 1), h = read("height", 1);
  if (!x || !y || !w || !h) return std::nullopt;
  return WindowGeometry{*x, *y, *w, *h};
}

// Computed in 64 bits: a saved position plus a saved size may pass the range of int.
std::int64_t overlap(const ScreenArea& a, std::int64_t x, std::int64_t y, std::int64_t w,
                     std::int64_t h) {
  // Touching edges do not count: an area from 0 to 1920 and a rectangle at x 1920, one wide, give
  // 1920 - 1920 = 0.
  std::int64_t across =
      std::min<std::int64_t>(a.x + std::int64_t{a.width}, x + w) - std::max<std::int64_t>(a.x, x);
  std::int64_t down =
      std::min<std::int64_t>(a.y + std::int64_t{a.height}, y + h) - std::max<std::int64_t>(a.y, y);
  // Both extents must be positive, since the product of two negative ones would look like an
  // overlap.
  return across > 0 && down > 0 ? across * down : 0;
}

// Without a configured minimum a window still gets one that can be seen and taken hold of.
constexpr int kSmallestUsable = 200;

// Holds one dimension between a lower and an upper limit. With size 1500, area 1366, no limits and
// 800 configured, high is 1366 and low 200, giving 1366; a minimum of 1400 would give 1400. An
// area without extent is ignored.
int fit(int size, std::optional<int> min, std::optional<int> max, std::optional<int> area,
        int configured) {
  std::int64_t high = kMaxWindowCoordinate;
  if (max) high = std::min<std::int64_t>(high, *max);
  if (area && *area > 0) high = std::min<std::int64_t>(high, *area);
  // A window configured smaller than 200 keeps that smaller size as its lower limit, so it is not
  // forced to grow.
  std::int64_t low = min ? *min : std::min(configured, kSmallestUsable);
  low = std::max<std::int64_t>(low, 1);
  // A minimum the window cannot go below wins over a smaller screen.
  return static_cast<int>(std::max(low, std::min<std::int64_t>(size, high)));
}

}  // namespace

Placement place_window(const WindowConfig& config, const std::optional<WindowGeometry>& saved,
                       std::span<const ScreenArea> work_areas) {
  Placement out{config.width, config.height, std::nullopt};
  if (config.resizable && saved) {
    out.width = saved->width;
    out.height = saved->height;
  }
  // The primary monitor stays the choice when nothing is saved or the saved rectangle touches no
  // monitor.
  const ScreenArea* area = work_areas.empty() ? nullptr : &work_areas.front();
  bool on_screen = false;
  if (saved && !work_areas.empty()) {
    for (const auto& a : work_areas) {
      // A rectangle of one pixel tests whether the saved top left corner lies on this monitor. The
      // first match wins where monitors overlap.
      if (overlap(a, saved->x, saved->y, 1, 1) > 0) {
        area = &a;
        on_screen = true;
        break;
      }
    }
    std::int64_t best = 0;
    for (const auto& a : work_areas) {
      if (on_screen) break;
      // The comparison is strict, so the earlier monitor wins a tie and one without overlap is
      // never chosen.
      if (auto shared = overlap(a, saved->x, saved->y, out.width, out.height); shared > best) {
        best = shared;
        area = &a;
      }
    }
    on_screen = on_screen || best > 0;
  }
  // Sizes are fitted after the monitor is chosen, because its work area is one of the limits, and
  // before the position, which depends on the final size.
  if (config.resizable) {
    out.width = fit(out.width, config.min_width, config.max_width,
                    area ? std::optional(area->width) : std::nullopt, config.width);
    out.height = fit(out.height, config.min_height, config.max_height,
                     area ? std::optional(area->height) : std::nullopt, config.height);
  }
  if (!saved) return out;
  // Without a known monitor there is nothing to test the position against, so it is kept as saved.
  if (area == nullptr) {
    out.position = std::pair{saved->x, saved->y};
  } else if (on_screen) {
    // The whole window on its monitor; one larger than the monitor starts at its corner.
    auto into = [](int at, int size, int start, int extent) {
      // The last start at which the window still fits. Saved at x 1900 with width 800 on an area
      // from 0 to 1920, last is 1120, so the window moves to 1120.
      std::int64_t last = std::int64_t{start} + extent - size;
      return static_cast<int>(std::max<std::int64_t>(start, std::min<std::int64_t>(at, last)));
    };
    out.position = std::pair{into(saved->x, out.width, area->x, area->width),
                             into(saved->y, out.height, area->y, area->height)};
  }
  return out;
}

GeometryMap BasicApp::load_geometry() const {
  GeometryMap out;
  auto dir = data_dir();
  if (!dir) return out;
  std::ifstream in(*dir / kWindowStateFile);
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  // The false turns parse exceptions off: malformed text gives a discarded value, which is not an
  // object and so reads as empty below.
  auto json = Json::parse(text.str(), nullptr, false);
  if (!json.is_object()) return out;
  for (const auto& [label, entry] : json.items())
    if (auto g = file_entry(entry)) out[label] = *g;
  return out;
}

Result<> BasicApp::save_geometry(const GeometryMap& geometry) const {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  Json json = Json::object();
  for (const auto& [label, g] : geometry)
    json[label] = {{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}};
  // Written beside the final name and renamed, so a crash never leaves half a file.
  auto final_path = *dir / kWindowStateFile;
  auto temp_path = final_path;
  temp_path += ".tmp";
  {
    // Nothing here creates the data folder; if it is missing, the open fails and the error is
    // returned.
    std::ofstream out(temp_path, std::ios::trunc);
    if (!out) return std::unexpected("cannot write " + temp_path.string());
    out << json.dump(2) << '\n';
    // A failed write, on a full disk for example, must return before the rename so that the
    // previous file survives. The block's end closes the stream before the rename.
    if (!out.flush()) return std::unexpected("cannot write " + temp_path.string());
  }
  std::error_code ec;
  std::filesystem::rename(temp_path, final_path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace shell
