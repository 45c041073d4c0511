/*
 * Shows desktop notifications, each on a detached thread, while one process-wide counter tracks
 * those still on their way. A toast starts in show, which takes the notifier and package from the
 * application's Core, raises the counter and starts toast_thread; that thread builds the content,
 * hands it to the notifier and lowers the counter again, and wait_idle sleeps until it is zero. A
 * click comes back later through the closure from route_click and ends in navigate or show_main.
 */
#include "core/toast.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/names.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/windows.hpp"
#include "shell/application.hpp"
#include "shell/config.hpp"

namespace zelmor_core::toast {

namespace {

constexpr std::string_view kTarget = "zelmor_core::toast";

// The toasts handed to their threads and not yet shown or failed.
struct InFlight {
  std::mutex mutex;
  std::condition_variable done;
  // Guarded by mutex. Raised by show before the thread exists and lowered through finished_one.
  std::size_t count = 0;
};
InFlight& in_flight() {
  static InFlight state;
  return state;
}

// Must run exactly once for each increment in show, on failure paths too: the count is unsigned,
// so one call too many would wrap it past zero and wait_idle would run into its limit.
void finished_one() {
  auto& state = in_flight();
  std::lock_guard lock(state.mutex);
  // Waiters care only about zero: with two toasts in flight, the first to finish takes the count
  // to 1 and wakes nobody, the second wakes them all.
  if (--state.count == 0) state.done.notify_all();
}

void toast_thread(ToastRequest request) {
  if (!request.notifier || !request.package) {
    ZLOG_WARN(kTarget, "toast failed: {}", "the application holds no core to show it with");
    finished_one();
    return;
  }
  auto icon = request.app ? request.app->icon_file() : std::nullopt;
  // Title and body travel twice, escaped inside the XML and as plain text. They are copied, not
  // moved, because the log line below still reads the title.
  sys::Toast toast{.app_id = app_user_model_id(*request.package),
                   .xml = toast_xml(request.title, request.body),
                   .title = request.title,
                   .body = request.body,
                   .desktop_entry = request.app ? request.app->config().identifier : std::string(),
                   .icon = icon ? icon->string() : std::string()};
  // Shared, so the system may keep and call the handler as often as the user clicks.
  auto click = std::make_shared<ClickAction>(std::move(request.click));
  auto shown = request.notifier->show(std::move(toast), [click](std::string_view) {
    // Calling an empty std::function throws, so a toast without an action has to be checked for
    // here.
    if (*click) (*click)();
  });
  if (!shown) {
    ZLOG_WARN(kTarget, "toast failed: {}", shown.error());
  } else {
    ZLOG_INFO(kTarget, "toast: {}", request.title);
  }
  finished_one();
}

}  // namespace

// The click holds the application weakly: the notifier that keeps the click belongs to the
// Core, which the application holds, and a strong hold would keep all three alive for good.
ClickAction route_click(shell::AppHandle app, std::optional<std::string> route) {
  // A click that arrives after the application is gone finds the weak pointer expired and does
  // nothing. The route is only read, so the same closure serves repeated clicks.
  return [weak = std::weak_ptr<shell::App>(app), route = std::move(route)] {
    if (auto app = weak.lock()) on_toast_activated(app, route);
  };
}

void show(shell::AppHandle app, std::string title, std::string body, ClickAction click) {
  ToastRequest request{.app = std::move(app),
                       .click = std::move(click),
                       .title = std::move(title),
                       .body = std::move(body)};
  if (auto core = request.app ? request.app->try_state<Core>() : nullptr) {
    request.notifier = core->facilities.notifier;
    request.package = core->facilities.package;
  }
  {
    auto& state = in_flight();
    std::lock_guard lock(state.mutex);
    // Counted before the thread starts. Otherwise a wait_idle right after show could see zero and
    // answer too early, or a quick thread could lower the count before it was raised.
    ++state.count;
  }
  try {
    std::thread(toast_thread, std::move(request)).detach();
  } catch (const std::system_error& e) {
    rt::fatal(std::string("cannot start a toast thread: ") + e.what());
  }
}

bool wait_idle(std::chrono::milliseconds limit) {
  auto& state = in_flight();
  std::unique_lock lock(state.mutex);
  // The condition is tested before sleeping, so an idle process answers true at once, and again
  // after each wake-up. A toast started during the wait raises the count too and prolongs it.
  return state.done.wait_for(lock, limit, [&] { return state.count == 0; });
}

bool notifications_on(const Db& db) {
  // A missing setting is an empty optional, which never equals one holding a string. Other texts,
  // such as "false" or "00", also leave notifications on.
  return db.get_setting(names::setting::kNotifications) != std::optional<std::string>("0");
}

bool notify(const shell::AppHandle& app, const Core& core, std::string title, std::string body,
            std::optional<std::string> route) {
  if (!notifications_on(core.db)) return false;
  show(app, std::move(title), std::move(body), route_click(app, std::move(route)));
  return true;
}

// Asks twice: first without a buffer to learn the length, then with a buffer of that size to get
// the text.
std::optional<std::string> package_aumid(sys::PackageIdentity& package) {
  std::uint32_t length = 0;
  if (package.current_application_user_model_id(&length, nullptr) !=
          sys::kErrorInsufficientBuffer ||
      length == 0)
    return std::nullopt;
  std::vector<char16_t> buffer(length);
  if (package.current_application_user_model_id(&length, buffer.data()) != sys::kErrorSuccess)
    return std::nullopt;
  // The reported length may include the closing null, so the text is cut at the first one: "App"
  // reported as 4 units ends up as 3. Without a null, find answers npos and everything is kept.
  // The min keeps the view inside the buffer if the second call reports a larger length.
  std::u16string_view units(buffer.data(), std::min<std::size_t>(length, buffer.size()));
  units = units.substr(0, units.find(u'\0'));
  if (units.empty()) return std::nullopt;
  return text::utf16_to_utf8(units);
}

std::string app_user_model_id(sys::PackageIdentity& package) {
  if (sys::is_packaged(package)) {
    if (auto id = package_aumid(package)) return *id;
  }
  return std::string(kPowerShellAumid);
}

void on_toast_activated(const shell::AppHandle& app, const std::optional<std::string>& route) {
  if (route) {
    navigate(app, *route);
  } else {
    show_main(app);
  }
}

// Works in one pass over the input, so the ampersands of entities already written are not escaped
// again: "R&D" grows from 3 to 7 characters. Bytes of multi-byte UTF-8 characters match no case
// and pass unchanged.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Title and body must go through xml_escape, or a "<" in either would be read as the start of an
// element.
std::string toast_xml(std::string_view title, std::string_view body) {
  return "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text>" +
         xml_escape(title) + "</text><text>" + xml_escape(body) +
         "</text></binding></visual><audio src=\"ms-winsoundevent:Notification.Default\"/>"
         "</toast>";
}

}  // namespace zelmor_core::toast

namespace zelmor_core::commands {

Json test_toast(const shell::AppHandle& app, const Core& core) {
  toast::show(app, std::string(core.info.brand),
              "Notifications are working. Alerts will look like this.",
              toast::route_click(app, std::string(names::route::kHome)));
  return nullptr;
}

}  // namespace zelmor_core::commands
