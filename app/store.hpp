// The watch list in the core's database: `tracked` (one row per watched query) and
// `price_history` (the prices recorded for each). Every function holds the database lock for
// its whole statement sequence. A failed read gives an empty list or no value; a failed
// write changes nothing and answers the database's message, which the commands pass on to
// the page and the jobs log.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/rules.hpp"
#include "core/db.hpp"
#include "core/json.hpp"

namespace quorvantis_lib {

using zelmor_core::Json;

struct PricePoint {
  std::int64_t ts = 0;
  double price = 0;
  std::optional<std::string> store, link, source;

  Json serialize() const;
};

struct TrackedItem {
  std::int64_t id = 0;
  std::string query;
  std::optional<std::string> title, thumbnail;
  std::optional<double> target_price;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_checked;
  std::optional<double> last_price;
  std::optional<std::string> last_store, last_link;
  std::optional<double> prev_price, min_price;
  std::vector<double> history;

  Json serialize() const;
};

namespace store {

// The product's schema, run by the database after the core's tables. The fourth statement
// lets the watch list read a thousand items' sixty prices from the index alone.
extern const std::array<std::string_view, 4> kSchema;

inline constexpr int kListHistory = 60;
// A point of the same price is recorded again only after this long.
inline constexpr std::int64_t kSamePriceMs = 72'000'000;

using Written = std::expected<void, std::string>;

// The page's watch list: every row, newest created first, each with its 60 newest prices.
std::vector<TrackedItem> list_tracked(const zelmor_core::Db& db);
// What the jobs read: every row (newest created first) or one, with its two newest prices
// only, taken the same way as the page's list takes them.
std::vector<rules::WatchRow> watch_rows(const zelmor_core::Db& db);
std::optional<rules::WatchRow> watch_row(const zelmor_core::Db& db, std::int64_t id);
// Needs the lock held: the newest `limit` points of an item, oldest first.
std::vector<PricePoint> history(zelmor_core::db::Connection& conn, std::int64_t id,
                                std::int64_t limit);
// Inserts the row unless its query is watched already; a title given replaces the stored one,
// a thumbnail given with it too. The row's id.
std::expected<std::int64_t, std::string> upsert_tracked(
    const zelmor_core::Db& db, std::string_view query, const std::optional<std::string>& title,
    const std::optional<std::string>& thumbnail);
std::optional<std::int64_t> find_id(const zelmor_core::Db& db, std::string_view query);
Written set_target(const zelmor_core::Db& db, std::int64_t id, std::optional<double> target);
Written touch_checked(const zelmor_core::Db& db, std::int64_t id);
Written remove_tracked(const zelmor_core::Db& db, std::int64_t id);
Written clear_history(const zelmor_core::Db& db, std::int64_t id);
// true when a point was inserted, false when the duplicate rule skipped it.
std::expected<bool, std::string> record_price(const zelmor_core::Db& db, std::int64_t id,
                                              double price, const std::optional<std::string>& store,
                                              const std::optional<std::string>& link,
                                              std::string_view source, bool force);
Written insert_point(const zelmor_core::Db& db, std::int64_t id, std::int64_t ts, double price,
                     const std::optional<std::string>& store,
                     const std::optional<std::string>& link, std::string_view source);

// What a price check writes for one row, under one holding of the lock, by the row's id: the
// row is marked checked, its title (and thumbnail) filled in when it still has none, and the
// price recorded by the duplicate rule. A row removed meanwhile is left alone, so it stays
// removed: `checked` is false.
struct CheckWrite {
  bool checked = false;
  bool recorded = false;
};
std::expected<CheckWrite, std::string> write_check(const zelmor_core::Db& db, std::int64_t id,
                                                   const std::optional<std::string>& fill_title,
                                                   const std::optional<std::string>& fill_thumbnail,
                                                   const std::optional<rules::Point>& point);

// What a staged demonstration drop writes, under one holding of the lock (so a price check
// cannot put its point among the staged ones), by the row's id: the row marked checked, its
// history replaced by the daily points and the newest one. Each write commits on its own, and
// one that fails leaves the others (it is a demonstration): their messages are kept. A row
// removed meanwhile is not written at all.
struct StagedWrite {
  bool removed = false;
  std::vector<std::string> failures;
};
StagedWrite write_staged(const zelmor_core::Db& db, std::int64_t id,
                         std::span<const rules::Point> daily,
                         std::span<const std::int64_t> daily_ts, const rules::Point& now);

// Row readers over a stepped statement of the list and history queries.
std::optional<TrackedItem> row_to_tracked(const zelmor_core::db::Statement& row);
std::optional<PricePoint> row_to_point(const zelmor_core::db::Statement& row);
// Fills the derived prices (last, previous, lowest) from the item's history.
void to_tracked_item(TrackedItem& item);

}  // namespace store
}  // namespace quorvantis_lib
