// The product's own names, shared with its page: the settings it reads, the events it emits,
// its quick window, the route its alerts open and its jobs. The core's names are in
// core/names.hpp; the page spells the same names in its own code.
#pragma once

#include <string_view>

namespace quorvantis_lib::names {

// Keys of the settings table.
namespace setting {
// The clipboard watcher runs while this holds "1".
inline constexpr std::string_view kClipboardWatch = "clipboard_watch";
// The daily digest's time of day, "HH:MM".
inline constexpr std::string_view kDigestTime = "notify.digest_time";
}  // namespace setting

namespace event {
// The watch list changed: the page reads it again.
inline constexpr std::string_view kTrackedChanged = "tracked-changed";
// To the quick window: focus the query field.
inline constexpr std::string_view kQuickFocus = "quick-focus";
// To the quick window: compare this query.
inline constexpr std::string_view kQuickQuery = "quick-query";
}  // namespace event

namespace window {
inline constexpr std::string_view kQuick = "quick";
}  // namespace window

// Routes of the main window's page.
namespace route {
inline constexpr std::string_view kWatchlist = "/watchlist";
}  // namespace route

// The background jobs' ids (also the keys of their daily claims).
namespace job {
inline constexpr std::string_view kPriceRefresh = "price-refresh";
inline constexpr std::string_view kWatchDigest = "watch-digest";
}  // namespace job

}  // namespace quorvantis_lib::names
