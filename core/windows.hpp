// Bringing windows forward and putting them away, and in-app navigation: a route given by
// native code (a deep link, a toast click) is kept as the pending route until the main page
// takes it, so it reaches a page that was not loaded yet. Safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "shell/types.hpp"

namespace zelmor_core {

// Shows, unminimizes and focuses a window, in that order.
void show_window(const shell::AppHandle& app, std::string_view label);
// Unminimizes, shows and focuses "main", in that order.
void show_main(const shell::AppHandle& app);
// Hides a window that is visible and focused; otherwise `show_window`.
void toggle_window(const shell::AppHandle& app, std::string_view label);

// Stores the route as the pending route, shows the main window and emits "navigate".
void navigate(const shell::AppHandle& app, std::string route);

// "scheme://a/b/?q=1" to "/a/b?q=1".
std::string route_from_url(std::string_view url);

namespace commands {
Json window_show(const shell::AppHandle& app, std::string_view label);
Json window_hide(const shell::AppHandle& app, std::string_view label);
// The pending route (then cleared), or null.
Json frontend_ready(const shell::AppHandle& app);
}  // namespace commands

}  // namespace zelmor_core
