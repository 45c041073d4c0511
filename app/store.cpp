#include "app/store.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/core.hpp"

namespace quorvantis_lib {

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// A number column the page receives: a value that is no finite number reads as null.
Json number_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

constexpr const char* kListSql =
    "SELECT id, query, title, thumbnail, target_price, created_at, last_checked FROM tracked "
    "ORDER BY created_at DESC";
constexpr const char* kHistorySql =
    "SELECT ts, min_price, store, link, source FROM (SELECT * FROM price_history WHERE "
    "tracked_id=?1 ORDER BY ts DESC LIMIT ?2) ORDER BY ts ASC";
constexpr const char* kInsertPointSql =
    "INSERT INTO price_history(tracked_id, ts, min_price, store, link, source) "
    "VALUES(?1,?2,?3,?4,?5,?6)";
constexpr const char* kFindIdSql = "SELECT id FROM tracked WHERE query=?1";

// Text or NULL; a value of another kind makes the row unreadable.
bool read_optional_text(const zelmor_core::db::Statement& row, int col,
                        std::optional<std::string>& out) {
  if (row.is_null(col)) {
    out.reset();
    return true;
  }
  out = row.text(col);
  return out.has_value() && row.is_text(col);
}

bool insert(zelmor_core::db::Connection& conn, std::int64_t id, std::int64_t ts, double price,
            const std::optional<std::string>& store, const std::optional<std::string>& link,
            std::string_view source) {
  auto stmt = conn.prepare(kInsertPointSql);
  if (!stmt) return false;
  stmt->bind(1, id).bind(2, ts).bind(3, price).bind(4, store).bind(5, link).bind(6, source);
  return stmt->run().has_value();
}

std::optional<std::int64_t> read_id(zelmor_core::db::Connection& conn, std::string_view query) {
  auto stmt = conn.prepare(kFindIdSql);
  if (!stmt) return std::nullopt;
  stmt->bind(1, query);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->int64(0);
}

void run_update(const zelmor_core::Db& db, const char* sql, std::int64_t id,
                const std::optional<double>* real, const std::optional<std::int64_t>& integer) {
  auto conn = db.lock();
  auto stmt = conn->prepare(sql);
  if (!stmt) return;
  stmt->bind(1, id);
  if (real != nullptr) stmt->bind(2, *real);
  if (integer) stmt->bind(2, *integer);
  (void)stmt->run();
}

}  // namespace

Json PricePoint::serialize() const {
  Json out = Json::object();
  out["ts"] = ts;
  out["price"] = number_or_null(price);
  out["store"] = or_null(store);
  out["link"] = or_null(link);
  out["source"] = or_null(source);
  return out;
}

Json TrackedItem::serialize() const {
  // A watch list of a thousand items is serialized on every change: the object and the
  // history array are sized once, and the keys, all different, are appended in order.
  Json out = Json::object();
  auto& fields = out.get_ref<Json::object_t&>();
  fields.reserve(13);
  auto add = [&](const char* key, Json value) { fields.emplace_back(key, std::move(value)); };
  add("id", id);
  add("query", query);
  add("title", or_null(title));
  add("thumbnail", or_null(thumbnail));
  add("targetPrice", number_or_null(target_price));
  add("createdAt", created_at);
  add("lastChecked", or_null(last_checked));
  add("lastPrice", number_or_null(last_price));
  add("lastStore", or_null(last_store));
  add("lastLink", or_null(last_link));
  add("prevPrice", number_or_null(prev_price));
  add("minPrice", number_or_null(min_price));
  Json prices = Json::array();
  auto& points = prices.get_ref<Json::array_t&>();
  points.reserve(history.size());
  for (double p : history) points.push_back(number_or_null(p));
  add("history", std::move(prices));
  return out;
}

namespace store {

const std::array<std::string_view, 4> kSchema = {
    "CREATE TABLE IF NOT EXISTS tracked (\n"
    "        id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "        query TEXT NOT NULL UNIQUE,\n"
    "        title TEXT,\n"
    "        thumbnail TEXT,\n"
    "        target_price REAL,\n"
    "        created_at INTEGER NOT NULL,\n"
    "        last_checked INTEGER\n"
    "    )",
    "CREATE TABLE IF NOT EXISTS price_history (\n"
    "        id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "        tracked_id INTEGER NOT NULL REFERENCES tracked(id) ON DELETE CASCADE,\n"
    "        ts INTEGER NOT NULL,\n"
    "        min_price REAL NOT NULL,\n"
    "        store TEXT,\n"
    "        link TEXT,\n"
    "        source TEXT\n"
    "    )",
    "CREATE INDEX IF NOT EXISTS ix_hist ON price_history(tracked_id, ts)",
    "CREATE INDEX IF NOT EXISTS ix_hist_price ON price_history(tracked_id, ts, min_price)",
};

std::optional<TrackedItem> row_to_tracked(const zelmor_core::db::Statement& row) {
  TrackedItem item;
  auto id = row.int64(0);
  auto created = row.int64(5);
  auto query = row.text(1);
  if (!id || !created || !query || !row.is_text(1)) return std::nullopt;
  item.id = *id;
  item.query = std::move(*query);
  item.created_at = *created;
  if (!read_optional_text(row, 2, item.title) || !read_optional_text(row, 3, item.thumbnail))
    return std::nullopt;
  if (!row.is_null(4)) {
    item.target_price = row.real(4);
    if (!item.target_price) return std::nullopt;
  }
  if (!row.is_null(6)) {
    item.last_checked = row.int64(6);
    if (!item.last_checked) return std::nullopt;
  }
  return item;
}

std::optional<PricePoint> row_to_point(const zelmor_core::db::Statement& row) {
  PricePoint p;
  auto ts = row.int64(0);
  auto price = row.real(1);
  if (!ts || !price) return std::nullopt;
  p.ts = *ts;
  p.price = *price;
  if (!read_optional_text(row, 2, p.store) || !read_optional_text(row, 3, p.link) ||
      !read_optional_text(row, 4, p.source))
    return std::nullopt;
  return p;
}

void to_tracked_item(TrackedItem& item) {
  const auto& prices = item.history;
  if (prices.empty()) return;
  item.last_price = prices.back();
  if (prices.size() >= 2) item.prev_price = prices[prices.size() - 2];
  std::optional<double> min;
  for (double p : prices) {
    if (std::isnan(p)) continue;  // never replaces the running minimum
    if (!min || std::isnan(*min) || p < *min) min = p;
  }
  item.min_price = min;
}

std::vector<PricePoint> history(zelmor_core::db::Connection& conn, std::int64_t id,
                                std::int64_t limit) {
  std::vector<PricePoint> out;
  auto stmt = conn.prepare(kHistorySql);
  if (!stmt) return out;
  stmt->bind(1, id).bind(2, limit);
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (auto p = row_to_point(*stmt)) out.push_back(std::move(*p));
  }
  return out;
}

namespace {

// The points the watch list shows, as `history` (id, 60) gives them, read the cheap way: each
// item's newest prices come from the covering index alone, and the newest point's store and
// link for every item in one statement, since a list of a thousand items must not read sixty
// thousand full rows.
constexpr const char* kListPricesSql =
    "SELECT min_price FROM price_history WHERE tracked_id=?1 "
    "ORDER BY ts DESC LIMIT ?2";
constexpr const char* kListNewestSql =
    "SELECT t.id, h.store, h.link FROM tracked t CROSS JOIN price_history h ON h.rowid = "
    "(SELECT p.rowid FROM price_history p WHERE p.tracked_id = t.id "
    "ORDER BY p.ts DESC LIMIT 1)";

void read_list_points(zelmor_core::db::Connection& conn, std::vector<TrackedItem>& items) {
  for (auto& item : items) {
    auto prices = conn.prepare(kListPricesSql);
    if (!prices) return;
    prices->bind(1, item.id).bind(2, std::int64_t{kListHistory});
    item.history.reserve(kListHistory);
    for (;;) {
      auto row = prices->step();
      if (!row || !*row) break;
      if (auto price = prices->real(0)) item.history.push_back(*price);
    }
    std::reverse(item.history.begin(), item.history.end());
  }
  std::unordered_map<std::int64_t, TrackedItem*> by_id;
  by_id.reserve(items.size());
  for (auto& item : items) by_id.emplace(item.id, &item);
  auto newest = conn.prepare(kListNewestSql);
  if (!newest) return;
  for (;;) {
    auto row = newest->step();
    if (!row || !*row) break;
    auto id = newest->int64(0);
    auto it = id ? by_id.find(*id) : by_id.end();
    if (it == by_id.end() || it->second->history.empty()) continue;
    TrackedItem& item = *it->second;
    if (!read_optional_text(*newest, 1, item.last_store) ||
        !read_optional_text(*newest, 2, item.last_link))
      item.last_store = item.last_link = std::nullopt;
  }
}

}  // namespace

std::vector<TrackedItem> list_tracked(const zelmor_core::Db& db) {
  std::vector<TrackedItem> items;
  auto conn = db.lock();
  {
    auto stmt = conn->prepare(kListSql);
    if (!stmt) return items;
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;
      if (auto item = row_to_tracked(*stmt)) items.push_back(std::move(*item));
    }
  }
  read_list_points(*conn, items);
  for (auto& item : items) to_tracked_item(item);
  return items;
}

std::int64_t upsert_tracked(const zelmor_core::Db& db, std::string_view query,
                            const std::optional<std::string>& title,
                            const std::optional<std::string>& thumbnail) {
  auto conn = db.lock();
  std::int64_t now = zelmor_core::now_ms();
  if (auto stmt =
          conn->prepare("INSERT OR IGNORE INTO tracked(query, title, thumbnail, created_at) "
                        "VALUES(?1,?2,?3,?4)")) {
    stmt->bind(1, query).bind(2, title).bind(3, thumbnail).bind(4, now);
    (void)stmt->run();
  }
  if (title) {
    if (auto stmt = conn->prepare(
            "UPDATE tracked SET title=COALESCE(?2,title), thumbnail=COALESCE(?3,thumbnail) "
            "WHERE query=?1")) {
      stmt->bind(1, query).bind(2, title).bind(3, thumbnail);
      (void)stmt->run();
    }
  }
  return read_id(*conn, query).value_or(0);
}

std::optional<std::int64_t> find_id(const zelmor_core::Db& db, std::string_view query) {
  auto conn = db.lock();
  return read_id(*conn, query);
}

void set_target(const zelmor_core::Db& db, std::int64_t id, std::optional<double> target) {
  run_update(db, "UPDATE tracked SET target_price=?2 WHERE id=?1", id, &target, std::nullopt);
}

void touch_checked(const zelmor_core::Db& db, std::int64_t id) {
  run_update(db, "UPDATE tracked SET last_checked=?2 WHERE id=?1", id, nullptr,
             zelmor_core::now_ms());
}

void remove_tracked(const zelmor_core::Db& db, std::int64_t id) {
  run_update(db, "DELETE FROM tracked WHERE id=?1", id, nullptr, std::nullopt);
}

void clear_history(const zelmor_core::Db& db, std::int64_t id) {
  run_update(db, "DELETE FROM price_history WHERE tracked_id=?1", id, nullptr, std::nullopt);
}

bool record_price(const zelmor_core::Db& db, std::int64_t id, double price,
                  const std::optional<std::string>& store, const std::optional<std::string>& link,
                  std::string_view source, bool force) {
  auto conn = db.lock();
  std::int64_t ts = zelmor_core::now_ms();
  if (auto stmt = conn->prepare(
          "SELECT min_price, ts FROM price_history WHERE tracked_id=?1 ORDER BY ts DESC "
          "LIMIT 1")) {
    stmt->bind(1, id);
    auto row = stmt->step();
    if (row && *row) {
      auto last_price = stmt->real(0);
      auto last_ts = stmt->int64(1);
      // Prices are cents: a difference that is 0.005 but for binary rounding (10.005 less
      // 10.00) counts as 0.005.
      if (!force && last_price && last_ts && std::fabs(*last_price - price) < 0.005 - 1e-9 &&
          ts - *last_ts <= kSamePriceMs - 1)
        return false;
      // A new point is always the product's newest, even when it comes within the same
      // millisecond as the last one or the clock has gone back: two points of one time would
      // leave "the newest" to chance, and a change could be taken for the price it replaced.
      if (last_ts && *last_ts >= ts) ts = *last_ts + 1;
    }
  }
  return insert(*conn, id, ts, price, store, link, source);
}

void insert_point(const zelmor_core::Db& db, std::int64_t id, std::int64_t ts, double price,
                  const std::optional<std::string>& store, const std::optional<std::string>& link,
                  std::string_view source) {
  auto conn = db.lock();
  (void)insert(*conn, id, ts, price, store, link, source);
}

}  // namespace store
}  // namespace quorvantis_lib
