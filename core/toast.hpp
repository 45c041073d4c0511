// Desktop notifications (toasts) with a title, one line of text and a click action. Each toast
// is built and shown on a short-lived thread of its own, so no caller waits for the
// notification system; `notify` is the gate background jobs use, honouring the user's
// `notifications` switch. A click runs the toast's action, which may happen more than once
// or never, on a thread the notification system picks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/core.hpp"
#include "core/json.hpp"
#include "core/sys/platform.hpp"
#include "shell/types.hpp"

namespace zelmor_core::toast {

using ClickAction = std::function<void()>;

// The id toasts are shown under when the process has no package identity (Windows
// PowerShell's).
inline constexpr std::string_view kPowerShellAumid =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// What a toast thread receives: with the notifier and the package identity of the `Core`
// that the application holds when the toast is handed over.
struct ToastRequest {
  shell::AppHandle app;
  ClickAction click;
  std::string title;
  std::string body;
  std::shared_ptr<sys::Notifier> notifier;
  std::shared_ptr<sys::PackageIdentity> package;
};

// A click that runs `on_toast_activated` with the route; every click navigates again.
ClickAction route_click(shell::AppHandle app, std::optional<std::string> route);

// Starts the toast's thread and returns at once. The process ends if no thread can start. The
// toast is shown through the facilities of the `Core` that `app` holds; without one it fails
// (logged).
void show(shell::AppHandle app, std::string title, std::string body, ClickAction click);

// Waits until every toast handed to its thread so far has been shown or has failed: false when
// `limit` passed first. What follows a finished job or watcher uses it to know that no further
// toast of that work is still on its way.
bool wait_idle(std::chrono::milliseconds limit);

// The user's notifications switch, read here only: off when the setting holds exactly "0"
// (a missing or unreadable setting leaves notifications on).
bool notifications_on(const Db& db);

// false (nothing shown) when notifications are off (notifications_on); otherwise shows the
// toast with a route click and answers true, which means handed to its thread, not seen.
bool notify(const shell::AppHandle& app, const Core& core, std::string title, std::string body,
            std::optional<std::string> route);

// The package's application user model id when `package` says the process has a package
// identity and the id can be read, else `kPowerShellAumid`.
std::string app_user_model_id(sys::PackageIdentity& package);
// The running package's application user model id, or none.
std::optional<std::string> package_aumid(sys::PackageIdentity& package);

// With a route, `navigate` there; without one, `show_main`.
void on_toast_activated(const shell::AppHandle& app, const std::optional<std::string>& route);

// The five XML special characters as entities.
std::string xml_escape(std::string_view text);
// The toast's content for the Windows toast facility: the generic layout with the title and
// the body as its two text lines, the default sound, the short duration.
std::string toast_xml(std::string_view title, std::string_view body);

}  // namespace zelmor_core::toast

namespace zelmor_core::commands {
// A toast titled with the product's brand that opens "/" when clicked; not gated by
// `notifications`. Answers null.
Json test_toast(const shell::AppHandle& app, const Core& core);
}  // namespace zelmor_core::commands
