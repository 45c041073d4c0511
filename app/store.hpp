// The watch list in the core's database: `tracked` (one row per watched query) and
// `price_history` (the prices recorded for each). Every function holds the database lock for
// its whole statement sequence and reports no database error: a failed read gives an empty
// list or no value, a failed write changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

std::vector<TrackedItem> list_tracked(const zelmor_core::Db& db);
// Needs the lock held: the newest `limit` points of an item, oldest first.
std::vector<PricePoint> history(zelmor_core::db::Connection& conn, std::int64_t id,
                                std::int64_t limit);
std::int64_t upsert_tracked(const zelmor_core::Db& db, std::string_view query,
                            const std::optional<std::string>& title,
                            const std::optional<std::string>& thumbnail);
std::optional<std::int64_t> find_id(const zelmor_core::Db& db, std::string_view query);
void set_target(const zelmor_core::Db& db, std::int64_t id, std::optional<double> target);
void touch_checked(const zelmor_core::Db& db, std::int64_t id);
void remove_tracked(const zelmor_core::Db& db, std::int64_t id);
void clear_history(const zelmor_core::Db& db, std::int64_t id);
bool record_price(const zelmor_core::Db& db, std::int64_t id, double price,
                  const std::optional<std::string>& store, const std::optional<std::string>& link,
                  std::string_view source, bool force);
void insert_point(const zelmor_core::Db& db, std::int64_t id, std::int64_t ts, double price,
                  const std::optional<std::string>& store, const std::optional<std::string>& link,
                  std::string_view source);

// Row readers over a stepped statement of the list and history queries.
std::optional<TrackedItem> row_to_tracked(const zelmor_core::db::Statement& row);
std::optional<PricePoint> row_to_point(const zelmor_core::db::Statement& row);
// Fills the derived prices (last, previous, lowest) from the item's history.
void to_tracked_item(TrackedItem& item);

}  // namespace store
}  // namespace quorvantis_lib
