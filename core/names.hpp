// The names the core shares with the page and with the product: the settings it reads, the
// events it emits and listens to, its window and the routes and web paths it opens. The page
// spells the same names in its own code; a product's own names are in its own header.
#pragma once

#include <string_view>

namespace zelmor_core::names {

// Keys of the settings table.
namespace setting {
// Notifications are on unless this holds "0" (see toast::notifications_on).
inline constexpr std::string_view kNotifications = "notifications";
}  // namespace setting

namespace event {
// A route for the main window's page (from the core, or from the quick window's page).
inline constexpr std::string_view kNavigate = "navigate";
// Setup is done: the page may call the commands that need the core.
inline constexpr std::string_view kCoreReady = "core-ready";
// The web client went offline or came back.
inline constexpr std::string_view kNetState = "net-state";
}  // namespace event

namespace window {
inline constexpr std::string_view kMain = "main";
}  // namespace window

// Routes of the main window's page.
namespace route {
inline constexpr std::string_view kHome = "/";
}  // namespace route

// Paths under the product's web base.
namespace web {
inline constexpr std::string_view kExtension = "/extension";
}  // namespace web

}  // namespace zelmor_core::names
