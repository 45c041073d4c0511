/*
 * Decides what a price check, the daily digest, a staged drop and a comparison should record and
 * announce, and returns that as plain values. The functions share no state, so their order does
 * not matter; each works from the row and the decoded service item it is given. Prices in service
 * items have already passed service::price_of, while those in a WatchRow come from the database
 * and may lie outside that range. The alert texts are built here with money and truncate_title.
 */
#include "app/rules.hpp"

#include <cmath>

#include <fmt/format.h>

#include "app/accessory.hpp"
#include "core/text.hpp"

namespace quorvantis_lib::rules {

namespace {

// Stands in when neither the service nor the row has a usable price. Without demo data the staged
// drop then runs from 114.84 (99 × 1.16) to 99.00.
constexpr double kDemoNoPrice = 99.0;

}  // namespace

bool same_price(double a, double b) {
  // Prices are cents: a difference that is 0.005 but for binary rounding (10.005 less 10.00)
  // counts as 0.005.
  return std::fabs(a - b) < 0.005 - 1e-9;
}

std::string truncate_title(std::string_view text) {
  // Counted by first bytes: a stray continuation byte in a stored title goes with the
  // character before it and adds nothing to the length.
  return zelmor_core::text::truncate(text, 48, "\u2026", zelmor_core::text::Counting::kLeadBytes);
}

std::string money(double value) {
  return fmt::format("{:.2f}", value);
}

RefreshStep refresh_step(const WatchRow& row, const service::RefreshItem& item) {
  RefreshStep step;
  // Set before the item is judged, so a product that was not found or has no price still counts as
  // checked.
  step.touch = true;
  if (!item.usable()) return step;
  const double price = *item.price;
  step.fill_title = !row.title && item.title.has_value();
  step.point = Point{price, item.store, item.link, item.source.value_or("refresh")};

  const bool under_target = row.target_price && *row.target_price >= price;
  const bool dropped = row.last_price && *row.last_price * kDropFactor > price;
  // same_price keeps a rise of less than half a cent from counting: 20.004 after 20.00 has not
  // risen.
  const bool rose =
      row.last_price && price > *row.last_price && !same_price(price, *row.last_price);
  // A drop alerts by itself; the target alerts only without a rise. With target 50 and last price
  // 45, a price of 48 is silent and 45 is announced again. A row with no last price can still
  // alert through its target.
  if (!dropped && !(under_target && !rose)) return step;

  const std::string shop = item.store.value_or("");
  // Reading last_price here is valid only because dropped is false when the row has none.
  std::string body =
      dropped ? fmt::format("${} \u2192 ${} at {}{}", money(*row.last_price), money(price), shop,
                            under_target ? " \u00b7 under your target" : "")
              : fmt::format("Now ${} at {} \u2014 under your target price", money(price), shop);
  step.alert =
      Alert{"Price drop: " + truncate_title(item.title.value_or(item.query)), std::move(body)};
  return step;
}

std::optional<Alert> digest(std::span<const WatchRow> rows) {
  if (rows.empty()) return std::nullopt;
  const WatchRow* best = nullptr;
  double best_drop = 0;
  for (const auto& row : rows) {
    // A row needs two prices to have a drop; it still counts in the number of watched products.
    if (!row.last_price || !row.prev_price) continue;
    const double drop = *row.prev_price - *row.last_price;
    // Among equal largest drops the row further down the list wins.
    if (best == nullptr || drop >= best_drop) {
      best = &row;
      best_drop = drop;
    }
  }
  // The first comparable row becomes best even when its price rose, so best_drop can be zero or
  // negative and is tested again here.
  std::string body =
      best != nullptr && best_drop > 0
          ? fmt::format("{} watched \u00b7 biggest drop: {} \u2212${}", rows.size(),
                        truncate_title(best->title.value_or(best->query)), money(best_drop))
          : fmt::format("{} watched \u2014 prices checked, nothing dropped yet.", rows.size());
  return Alert{"Your watched prices", std::move(body)};
}

std::expected<StagedDrop, std::string> stage_drop(const WatchRow& row,
                                                  const service::DemoItem& item, std::int64_t now) {
  double cur = kDemoNoPrice;
  // The item's price was checked while decoding; the row's was not, hence the is_price test on the
  // stored one.
  if (item.price) {
    cur = *item.price;
  } else if (row.last_price && service::is_price(*row.last_price)) {
    cur = *row.last_price;
  }
  double old_price, new_price;
  std::string shop, name;
  // Demo data may be partial, so each absent value gets its own default. Without it, the old price
  // is 16 % above the current one, rounded to cents: 50 gives 58.00.
  if (item.demo) {
    old_price = item.demo->old_price.value_or(cur * 1.15);
    new_price = item.demo->new_price.value_or(cur);
    shop = item.demo->store.value_or("Amazon");
    name = item.demo->title.value_or(row.query);
  } else {
    old_price = std::round(cur * 1.16 * 100) / 100;
    new_price = cur;
    shop = item.store.value_or("Amazon");
    name = item.title.value_or(row.query);
  }
  // The highest staged point is the old price plus 2.
  if (!service::is_price(old_price) || !service::is_price(old_price + 2.0) ||
      !service::is_price(new_price))
    return std::unexpected(std::string("the service gave no usable price for this product"));

  StagedDrop out;
  for (int k = 7; k >= 1; --k) {
    // Varies the days by a fixed pattern, with no random numbers. From k = 7 down to 1 the
    // additions are 2, 1, 0, 1.5, 0.5, 2 and 1, so a day is never below the old price.
    out.daily.push_back(Point{old_price + ((37 * k) % 5) * 0.5, shop, item.link, "demo"});
    out.daily_ts.push_back(now - k * kDayMs);
  }
  out.now = Point{new_price, shop, item.link, "demo"};
  out.alert = Alert{"Price drop: " + truncate_title(name),
                    fmt::format("${} \u2192 ${} at {}", money(old_price), money(new_price), shop)};
  out.answer = fmt::format("Staged drop ${} \u2192 ${}", money(old_price), money(new_price));
  return out;
}

std::optional<Point> compare_point(const service::Comparison& comparison) {
  if (!service::is_fresh(comparison.source)) return std::nullopt;
  auto best = accessory::best_product(comparison.offers, comparison.query);
  if (!best) return std::nullopt;
  const auto& offer = comparison.offers[*best];
  // The price is read without a test, so best_product must choose only offers that have one.
  return Point{*offer.price, offer.store, offer.link, "compare"};
}

}  // namespace quorvantis_lib::rules
