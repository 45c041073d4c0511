// The watch list's rules as pure functions over plain values: what a price check does with
// one watched row and the service's item for it (which point to record, which toast to raise,
// with which texts), what the daily digest says, what a staged demonstration drop writes, and
// which price a comparison records. No database, network or notifier here: the jobs and
// commands read the rows, call these and carry out what they answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/service.hpp"

namespace quorvantis_lib::rules {

inline constexpr double kDropFactor = 0.97;  // a fall of more than 3 % is a drop
inline constexpr std::int64_t kDayMs = 86'400'000;

// What the jobs read of a watched row: the row's own columns they use and the prices of its
// two newest points.
struct WatchRow {
  std::int64_t id = 0;
  std::string query;
  std::optional<std::string> title;
  std::optional<double> target_price;
  std::optional<double> last_price, prev_price;
};

struct Point {
  double price = 0;
  std::optional<std::string> store, link;
  std::string source;
};

struct Alert {
  std::string title, body;
};

// Two prices within half a cent of each other are the same price.
bool same_price(double a, double b);

// At most 48 characters: longer texts keep 47 and end in "…".
std::string truncate_title(std::string_view text);
// "{:.2}": two digits after the point, exact ties to even.
std::string money(double value);

// One answer item for one watched row, in a price check.
struct RefreshStep {
  bool touch = false;          // the service answered for the row: it was checked now
  bool fill_title = false;     // the row has no title and the item names the product
  std::optional<Point> point;  // the price to record (the store's duplicate rule applies)
  std::optional<Alert> alert;  // the toast, when a rule holds
};
// The rules, on the row as it was read before the request: under target (target ≥ price), or
// dropped (last price × 0.97 > price). A price at or under the target is announced again on
// every check while it holds, but not when it rose since the last check: that is no drop.
RefreshStep refresh_step(const WatchRow& row, const service::RefreshItem& item);

// The daily digest of the rows in list order (newest watched first); none for no rows.
std::optional<Alert> digest(std::span<const WatchRow> rows);

// What a staged demonstration drop writes and says.
struct StagedDrop {
  std::vector<Point> daily;            // seven points, oldest first
  std::vector<std::int64_t> daily_ts;  // their times, a day apart, the last a day ago
  Point now;                           // the newest point, recorded now
  Alert alert;
  std::string answer;
};
// Fails when the prices to stage would be no prices.
std::expected<StagedDrop, std::string> stage_drop(const WatchRow& row,
                                                  const service::DemoItem& item, std::int64_t now);

// The point a comparison records for a watched product: its cheapest product offer, never an
// accessory, and only from the service's answer of now (a stored copy records nothing).
std::optional<Point> compare_point(const service::Comparison& comparison);

}  // namespace quorvantis_lib::rules
