/*
 * Keeps the watched products and their price points in SQLite and reads them back as records for
 * the page and the jobs. Functions given a Db hold its lock for their whole run, and helpers given
 * a Connection work under that lock. Reads pass from read_rows through read_newest to
 * to_tracked_item, which derives the last, previous and lowest price from a history ordered oldest
 * first. Recorded prices go through record_locked, which drops repeats and keeps times rising,
 * while insert_point and the staged days keep the times they are given. A check is written as one
 * transaction; a staged drop is not, and collects its errors instead.
 */
#include "app/store.hpp"

#include <algorithm>
#include <cmath>
#include <span>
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
  // JSON has no form for NaN or infinity, so null takes their place.
  return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

// row_to_tracked reads these columns by position, so their order must match it and kOneRowSql.
constexpr const char* kListSql =
    "SELECT id, query, title, thumbnail, target_price, created_at, last_checked FROM tracked "
    "ORDER BY created_at DESC";
// The inner query takes the newest ?2 points and the outer one turns them oldest first. With times
// 1 to 5 and a limit of 2, the result is 4, then 5.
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
  // The kind first: reading a number as text converts it, and its kind reads as text after.
  if (!row.is_text(col)) return false;
  out = row.text(col);
  return out.has_value();
}

// The bare insert: it applies no duplicate rule and does not adjust the time. record_locked adds
// both.
std::expected<void, std::string> insert(zelmor_core::db::Connection& conn, std::int64_t id,
                                        std::int64_t ts, double price,
                                        const std::optional<std::string>& store,
                                        const std::optional<std::string>& link,
                                        std::string_view source) {
  auto stmt = conn.prepare(kInsertPointSql);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id).bind(2, ts).bind(3, price).bind(4, store).bind(5, link).bind(6, source);
  auto done = stmt->run();
  if (!done) return std::unexpected(done.error());
  return {};
}

// None stands for a failed query as well as for a product that is not watched; callers cannot tell
// the two apart.
std::optional<std::int64_t> read_id(zelmor_core::db::Connection& conn, std::string_view query) {
  auto stmt = conn.prepare(kFindIdSql);
  if (!stmt) return std::nullopt;
  stmt->bind(1, query);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->int64(0);
}

// One statement's run: the number of rows it changed, or the database's message.
template <class... Binds>
std::expected<int, std::string> run(zelmor_core::db::Connection& conn, const char* sql,
                                    const Binds&... binds) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // SQLite numbers its parameters from 1, and the comma fold runs left to right, so the first
  // argument becomes ?1, the second ?2 and so on.
  int index = 0;
  (stmt->bind(++index, binds), ...);
  return stmt->run();
}

// Takes the lock itself; code that already holds it calls run. The count of changed rows is
// dropped, so an id without a row still succeeds, having changed nothing.
template <class... Binds>
std::expected<void, std::string> write(const zelmor_core::Db& db, const char* sql,
                                       const Binds&... binds) {
  auto conn = db.lock();
  auto done = run(*conn, sql, binds...);
  if (!done) return std::unexpected(done.error());
  return {};
}

// Runs `body` with the lock held as one transaction: all of its writes are kept or none, so a
// crash or a failed statement never leaves a row half written.
template <class Body>
auto in_transaction(zelmor_core::db::Connection& conn, Body&& body) -> decltype(body()) {
  // IMMEDIATE takes SQLite's write lock at the start, so no other connection can write between a
  // read in the body and the write that depends on it.
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto out = body();
  // Tests whether the body returned a value, not what the value says: a CheckWrite with checked
  // false is still committed. An error skips to the rollback, as does a failed commit, whose
  // message then replaces the result.
  if (out) {
    auto committed = conn.exec("COMMIT");
    if (committed) return out;
    out = std::unexpected(committed.error());
  }
  (void)conn.exec("ROLLBACK");
  return out;
}

// The number of rows this changes also tells write_check and write_staged whether the product
// still exists.
constexpr const char* kTouchSql = "UPDATE tracked SET last_checked=?2 WHERE id=?1";
constexpr const char* kNewestPointSql =
    "SELECT min_price, ts FROM price_history WHERE tracked_id=?1 ORDER BY ts DESC LIMIT 1";

// The duplicate rule and the insert, with the lock held.
std::expected<bool, std::string> record_locked(zelmor_core::db::Connection& conn, std::int64_t id,
                                               double price,
                                               const std::optional<std::string>& store,
                                               const std::optional<std::string>& link,
                                               std::string_view source, bool force) {
  std::int64_t ts = zelmor_core::now_ms();
  if (auto stmt = conn.prepare(kNewestPointSql)) {
    stmt->bind(1, id);
    auto row = stmt->step();
    if (row && *row) {
      auto last_price = stmt->real(0);
      auto last_ts = stmt->int64(1);
      // A repeat is the same price less than kSamePriceMs after the newest point; at exactly that
      // age it is recorded again. With 20.00 stored, 20.004 within that time is skipped and 20.01
      // is written. force skips this rule but not the time adjustment below.
      if (!force && last_price && last_ts && rules::same_price(*last_price, price) &&
          ts - *last_ts <= store::kSamePriceMs - 1)
        return false;
      // A new point is always the product's newest, even when it comes within the same
      // millisecond as the last one or the clock has gone back: two points of one time would
      // leave "the newest" to chance, and a change could be taken for the price it replaced.
      if (last_ts && *last_ts >= ts) ts = *last_ts + 1;
    }
  }
  auto done = insert(conn, id, ts, price, store, link, source);
  if (!done) return std::unexpected(done.error());
  return true;
}

}  // namespace

// The page's key is "price", while the column is min_price.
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
  // One place for each add below, the history included; a new key should raise the number.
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
  // A price that is not finite becomes null and keeps its place, so the list stays as long as the
  // history.
  for (double p : history) points.push_back(number_or_null(p));
  add("history", std::move(prices));
  return out;
}

namespace store {

// IF NOT EXISTS lets these run on a database that already has the tables, but leaves such tables
// as they are: a column added here would not reach them. UNIQUE on query is what upsert_tracked's
// INSERT OR IGNORE depends on. The second index also holds the price, so the newest prices can be
// read without touching the table's rows.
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

// Reads the seven columns of kListSql or kOneRowSql. The id, query and creation time must be
// present; one unreadable value rejects the whole row.
std::optional<TrackedItem> row_to_tracked(const zelmor_core::db::Statement& row) {
  TrackedItem item;
  auto id = row.int64(0);
  auto created = row.int64(5);
  if (!id || !created || !row.is_text(1)) return std::nullopt;
  auto query = row.text(1);
  if (!query) return std::nullopt;
  item.id = *id;
  item.query = std::move(*query);
  item.created_at = *created;
  if (!read_optional_text(row, 2, item.title) || !read_optional_text(row, 3, item.thumbnail))
    return std::nullopt;
  // NULL means no target and is kept as such, while a value that cannot be read as a number
  // rejects the row. The last check's time below follows the same rule.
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

namespace {

// The five columns of a point (ts, price, store, link, source) from column `first` on.
std::optional<PricePoint> read_point(const zelmor_core::db::Statement& row, int first) {
  PricePoint p;
  auto ts = row.int64(first);
  auto price = row.real(first + 1);
  if (!ts || !price) return std::nullopt;
  p.ts = *ts;
  p.price = *price;
  if (!read_optional_text(row, first + 2, p.store) || !read_optional_text(row, first + 3, p.link) ||
      !read_optional_text(row, first + 4, p.source))
    return std::nullopt;
  return p;
}

}  // namespace

std::optional<PricePoint> row_to_point(const zelmor_core::db::Statement& row) {
  return read_point(row, 0);
}

// The history must be set first, oldest first. Prices 30, 25, 28 give last 28, previous 25 and
// lowest 25. An empty history leaves the fields as they were. The lowest price covers only the
// points loaded, not all that are stored.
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

// Returns up to limit points, oldest first. Unreadable points are left out but still use up the
// limit, so the result can be shorter than the number stored. A failed query gives an empty list,
// and a failed step ends it with what was read so far.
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

// The newest points of a row as the watch list shows them: their prices (oldest first) and
// the newest one's store and link.
struct Newest {
  std::vector<double> prices;
  std::optional<std::string> store, link;
};

// The points the watch list shows, as `history` (id, limit) gives them, read the cheap way: each
// item's newest prices come from the covering index alone, and the newest point's whole row
// for every item in one statement, since a list of a thousand items must not read sixty
// thousand full rows. A row whose newest point cannot be read, or one of whose prices or times
// is not a number, is read through `history` instead, so that the list and the history agree on
// the last price and what comes before it.
constexpr const char* kListPricesSql =
    "SELECT min_price, ts FROM price_history WHERE tracked_id=?1 "
    "ORDER BY ts DESC LIMIT ?2";
// In SQLite, CROSS JOIN fixes the loop order: each product comes first, its newest point is looked
// up by rowid, and only that full row is read. A product without points gives no row.
constexpr const char* kListNewestSql =
    "SELECT t.id, h.ts, h.min_price, h.store, h.link, h.source FROM tracked t "
    "CROSS JOIN price_history h ON h.rowid = "
    "(SELECT p.rowid FROM price_history p WHERE p.tracked_id = t.id "
    "ORDER BY p.ts DESC LIMIT 1)";
// The same for one row, which must not walk the whole list.
constexpr const char* kOneNewestSql =
    "SELECT t.id, h.ts, h.min_price, h.store, h.link, h.source FROM tracked t "
    "CROSS JOIN price_history h ON h.rowid = "
    "(SELECT p.rowid FROM price_history p WHERE p.tracked_id = t.id "
    "ORDER BY p.ts DESC LIMIT 1) WHERE t.id = ?1";

// `ids` are the list's rows, or the one row `one` names.
std::vector<Newest> read_newest(zelmor_core::db::Connection& conn,
                                std::span<const std::int64_t> ids, std::int64_t limit,
                                std::optional<std::int64_t> one = std::nullopt) {
  // One entry for each id in the same order, also on an early return, because callers match the
  // entries to their items by index. exact marks the rows to be read again through history.
  std::vector<Newest> out(ids.size());
  std::vector<bool> exact(ids.size(), false);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto prices = conn.prepare(kListPricesSql);
    if (!prices) return out;
    prices->bind(1, ids[i]).bind(2, limit);
    auto& list = out[i].prices;
    // The limit must not be negative: the cast would turn it into a huge size.
    list.reserve(static_cast<std::size_t>(limit));
    for (;;) {
      auto row = prices->step();
      if (!row || !*row) break;
      auto price = prices->real(0);
      // The time is read only to test it; a point whose time is no number is one that history
      // would leave out.
      if (!price || !prices->int64(1)) exact[i] = true;
      if (price) list.push_back(*price);
    }
    // The query gives the newest first, while to_tracked_item expects the newest last.
    std::reverse(list.begin(), list.end());
  }
  std::unordered_map<std::int64_t, std::size_t> by_id;
  by_id.reserve(ids.size());
  // The newest-point query has no set order, so its rows are matched to the entries by id.
  for (std::size_t i = 0; i < ids.size(); ++i) by_id.emplace(ids[i], i);
  if (auto newest = conn.prepare(one ? kOneNewestSql : kListNewestSql)) {
    if (one) newest->bind(1, *one);
    for (;;) {
      auto row = newest->step();
      if (!row || !*row) break;
      auto id = newest->int64(0);
      auto it = id ? by_id.find(*id) : by_id.end();
      // The query also covers products that read_rows left out as unreadable; they have no entry
      // here.
      if (it == by_id.end()) continue;
      if (auto point = read_point(*newest, 1)) {
        out[it->second].store = std::move(point->store);
        out[it->second].link = std::move(point->link);
      } else {
        exact[it->second] = true;
      }
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!exact[i]) continue;
    // As the page's list has it: the newest of the 60 newest points that can be read.
    Newest n;
    // Reads kListHistory points even when the limit is 2, so that older readable points can take
    // the place of unreadable new ones.
    auto points = history(conn, ids[i], kListHistory);
    const std::size_t keep = std::min(points.size(), static_cast<std::size_t>(limit));
    // Keeps the last `keep` points: of five readable points with a limit of 2, those at positions
    // 3 and 4.
    for (std::size_t k = points.size() - keep; k < points.size(); ++k)
      n.prices.push_back(points[k].price);
    if (!points.empty()) {
      n.store = points.back().store;
      n.link = points.back().link;
    }
    // Replaces the whole entry, so that the store and link belong to the same point as the last
    // price.
    out[i] = std::move(n);
  }
  return out;
}

// The list query's rows, newest created first; unreadable rows are left out.
std::vector<TrackedItem> read_rows(zelmor_core::db::Connection& conn, const char* sql,
                                   std::optional<std::int64_t> id) {
  // The statement must select the columns row_to_tracked expects, and must have a ?1 exactly when
  // an id is passed. A failed query looks the same as an empty list.
  std::vector<TrackedItem> items;
  auto stmt = conn.prepare(sql);
  if (!stmt) return items;
  if (id) stmt->bind(1, *id);
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (auto item = row_to_tracked(*stmt)) items.push_back(std::move(*item));
  }
  return items;
}

constexpr const char* kOneRowSql =
    "SELECT id, query, title, thumbnail, target_price, created_at, last_checked FROM tracked "
    "WHERE id=?1";
// Two points are enough for the last and the previous price. The lowest price worked out from them
// covers only these two and is not passed on to the WatchRow.
constexpr std::int64_t kJobPoints = 2;

std::vector<std::int64_t> ids_of(const std::vector<TrackedItem>& items) {
  std::vector<std::int64_t> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

// Takes the items by value because their texts are moved into the result. For a single row, `one`
// must be that row's id, so that read_newest uses the query limited to it.
std::vector<rules::WatchRow> to_watch_rows(zelmor_core::db::Connection& conn,
                                           std::vector<TrackedItem> items,
                                           std::optional<std::int64_t> one = std::nullopt) {
  auto newest = read_newest(conn, ids_of(items), kJobPoints, one);
  std::vector<rules::WatchRow> rows;
  rows.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    TrackedItem& item = items[i];
    item.history = std::move(newest[i].prices);
    to_tracked_item(item);
    rows.push_back(rules::WatchRow{.id = item.id,
                                   .query = std::move(item.query),
                                   .title = std::move(item.title),
                                   .target_price = item.target_price,
                                   .last_price = item.last_price,
                                   .prev_price = item.prev_price});
  }
  return rows;
}

}  // namespace

std::vector<TrackedItem> list_tracked(const zelmor_core::Db& db) {
  // One lock spans both reads, so no other holder of it can change the points between reading the
  // products and reading their prices.
  auto conn = db.lock();
  auto items = read_rows(*conn, kListSql, std::nullopt);
  auto newest = read_newest(*conn, ids_of(items), kListHistory);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].history = std::move(newest[i].prices);
    // Without a price the store and link stay unset, so the page does not get a shop for a price
    // it does not have.
    if (!items[i].history.empty()) {
      items[i].last_store = std::move(newest[i].store);
      items[i].last_link = std::move(newest[i].link);
    }
    to_tracked_item(items[i]);
  }
  return items;
}

std::vector<rules::WatchRow> watch_rows(const zelmor_core::Db& db) {
  auto conn = db.lock();
  return to_watch_rows(*conn, read_rows(*conn, kListSql, std::nullopt));
}

// None covers a missing row, an unreadable one and a failed query alike.
std::optional<rules::WatchRow> watch_row(const zelmor_core::Db& db, std::int64_t id) {
  auto conn = db.lock();
  auto rows = to_watch_rows(*conn, read_rows(*conn, kOneRowSql, id), id);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// Adds the product or, if its query is already watched, keeps its row with the same id, creation
// time and target. The steps share the lock but not a transaction, so an error after the insert
// leaves the new row in place.
std::expected<std::int64_t, std::string> upsert_tracked(
    const zelmor_core::Db& db, std::string_view query, const std::optional<std::string>& title,
    const std::optional<std::string>& thumbnail) {
  auto conn = db.lock();
  const std::int64_t now = zelmor_core::now_ms();
  auto inserted = run(*conn,
                      "INSERT OR IGNORE INTO tracked(query, title, thumbnail, created_at) "
                      "VALUES(?1,?2,?3,?4)",
                      query, title, thumbnail, now);
  if (!inserted) return std::unexpected(inserted.error());
  // A new title replaces the old one, and COALESCE keeps the stored thumbnail when none is given.
  // Without a title nothing is updated, not even a thumbnail that was passed.
  if (title) {
    auto updated = run(*conn,
                       "UPDATE tracked SET title=COALESCE(?2,title), "
                       "thumbnail=COALESCE(?3,thumbnail) WHERE query=?1",
                       query, title, thumbnail);
    if (!updated) return std::unexpected(updated.error());
  }
  // The id is looked up by query because an ignored insert creates no row, so SQLite's last
  // inserted id could belong to another product.
  auto id = read_id(*conn, query);
  if (!id) return std::unexpected(std::string("the watched product could not be read back"));
  return *id;
}

std::optional<std::int64_t> find_id(const zelmor_core::Db& db, std::string_view query) {
  auto conn = db.lock();
  return read_id(*conn, query);
}

Written set_target(const zelmor_core::Db& db, std::int64_t id, std::optional<double> target) {
  return write(db, "UPDATE tracked SET target_price=?2 WHERE id=?1", id, target);
}

Written touch_checked(const zelmor_core::Db& db, std::int64_t id) {
  return write(db, kTouchSql, id, zelmor_core::now_ms());
}

// The points go through the table's ON DELETE CASCADE, which SQLite carries out only on a
// connection with foreign_keys turned on.
Written remove_tracked(const zelmor_core::Db& db, std::int64_t id) {
  return write(db, "DELETE FROM tracked WHERE id=?1", id);
}

// Removes the points only; the product stays watched with its title and target.
Written clear_history(const zelmor_core::Db& db, std::int64_t id) {
  return write(db, "DELETE FROM price_history WHERE tracked_id=?1", id);
}

// True means a point was written, false that the duplicate rule skipped it; neither is an error.
std::expected<bool, std::string> record_price(const zelmor_core::Db& db, std::int64_t id,
                                              double price, const std::optional<std::string>& store,
                                              const std::optional<std::string>& link,
                                              std::string_view source, bool force) {
  auto conn = db.lock();
  return record_locked(*conn, id, price, store, link, source, force);
}

// Stores the time exactly as given, so a point may lie in the past and need not become the newest.
Written insert_point(const zelmor_core::Db& db, std::int64_t id, std::int64_t ts, double price,
                     const std::optional<std::string>& store,
                     const std::optional<std::string>& link, std::string_view source) {
  auto conn = db.lock();
  return insert(*conn, id, ts, price, store, link, source);
}

std::expected<CheckWrite, std::string> write_check(const zelmor_core::Db& db, std::int64_t id,
                                                   const std::optional<std::string>& fill_title,
                                                   const std::optional<std::string>& fill_thumbnail,
                                                   const std::optional<rules::Point>& point) {
  auto conn = db.lock();
  // The return type is spelled out because the lambda returns both CheckWrite values and errors,
  // and in_transaction takes its own result type from it.
  return in_transaction(*conn, [&]() -> std::expected<CheckWrite, std::string> {
    CheckWrite out;
    // Comes first because its row count shows whether the product was removed while the request
    // ran. In that case nothing else is written, so no point is added for a product that is gone.
    auto touched = run(*conn, kTouchSql, id, zelmor_core::now_ms());
    if (!touched) return std::unexpected(touched.error());
    if (*touched == 0) return out;  // removed meanwhile
    out.checked = true;
    // The caller decided to fill the title from a row read earlier. The IS NULL condition leaves a
    // title set since then alone, along with its thumbnail.
    if (fill_title) {
      auto filled = run(*conn,
                        "UPDATE tracked SET title=?2, thumbnail=COALESCE(?3,thumbnail) "
                        "WHERE id=?1 AND title IS NULL",
                        id, fill_title, fill_thumbnail);
      if (!filled) return std::unexpected(filled.error());
    }
    if (point) {
      auto recorded =
          record_locked(*conn, id, point->price, point->store, point->link, point->source, false);
      // Returning the error also rolls back the check time and the title written above.
      if (!recorded) return std::unexpected(recorded.error());
      // Stays false when the duplicate rule skipped the price, while checked is still true.
      out.recorded = *recorded;
    }
    return out;
  });
}

StagedWrite write_staged(const zelmor_core::Db& db, std::int64_t id,
                         std::span<const rules::Point> daily,
                         std::span<const std::int64_t> daily_ts, const rules::Point& now) {
  auto conn = db.lock();
  StagedWrite out;
  // Generic because the steps return different result types. It keeps the message and lets the
  // next step run, so one failed insert does not stop the others.
  auto note = [&](const auto& done) {
    if (!done) out.failures.push_back(done.error());
  };
  auto touched = run(*conn, kTouchSql, id, zelmor_core::now_ms());
  // Only a successful statement that changed no row means the product is gone. A failed one says
  // nothing about that, so it is noted and the work goes on.
  if (touched && *touched == 0) {
    out.removed = true;
    return out;
  }
  note(touched);
  // The earlier points go first, so that the staged days are not mixed with real prices and `now`
  // follows the last staged day.
  note(run(*conn, "DELETE FROM price_history WHERE tracked_id=?1", id));
  // Point k belongs to time k; if the lists differ in length, the extra entries of the longer one
  // are ignored.
  for (std::size_t k = 0; k < daily.size() && k < daily_ts.size(); ++k) {
    const auto& p = daily[k];
    note(insert(*conn, id, daily_ts[k], p.price, p.store, p.link, p.source));
  }
  // Forced, so that the point is written even when its price equals that of the last staged day.
  // record_locked still gives it a later time than the newest stored point.
  note(record_locked(*conn, id, now.price, now.store, now.link, now.source, true));
  return out;
}

}  // namespace store
}  // namespace quorvantis_lib
