/*
 * Checks against a real SQLite database how watched queries and their price points are written,
 * read back and handed to the page. A price passes a duplicate rule before it becomes a point, and
 * the readers derive the last, previous and lowest price from the stored points instead of keeping
 * them on the row. The tests go through the store's functions and the commands built on them, and
 * use raw SQL where they need a state those functions would not produce, such as a blob in a text
 * column. The fixture is built anew for each test, so ids, rows and events do not carry over from
 * one to the next.
 */
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/store.hpp"
#include "tests/support/core_fixture.hpp"

namespace zc = zelmor_core;
namespace store = quorvantis_lib::store;
namespace cmd = quorvantis_lib::commands;
using quorvantis_lib::Json;

namespace {

struct StoreTest : testing::Test {
  zc::testing::CoreFixture fx{"http://127.0.0.1:9", store::kSchema};
  const zc::Db& db() { return fx.core->db; }
  // value() throws when the insert fails, so a test never goes on with an id that does not exist.
  std::int64_t add(const std::string& q) { return store::upsert_tracked(db(), q, {}, {}).value(); }
  std::vector<quorvantis_lib::PricePoint> points(std::int64_t id) {
    auto conn = db().lock();
    // The limit of 1000 lies above the 365 points that the price_history command returns, so a
    // count taken here is not cut off by it.
    return store::history(*conn, id, 1000);
  }
  void exec(const std::string& sql) {
    auto conn = db().lock();
    // A failed ASSERT returns from this helper only. The test is marked as failed but continues
    // after the call.
    ASSERT_TRUE(conn->exec(sql)) << sql;
  }
};

TEST_F(StoreTest, SchemaIsStoredVerbatim) {
  auto conn = db().lock();
  auto stmt = conn->prepare("SELECT sql FROM sqlite_master WHERE name='tracked'");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  // The database keeps the statement less its "IF NOT EXISTS".
  std::string stored(store::kSchema[0]);
  // 14 is the length of " IF NOT EXISTS" with its leading space. If the words were missing from
  // the schema, find would return npos and replace would throw, so the test cannot pass by
  // accident.
  stored.replace(stored.find(" IF NOT EXISTS"), 14, "");
  EXPECT_EQ(*stmt->text(0), stored);
  // The layout counts too, since SQLite keeps the line breaks of the statement in the stored text.
  // Joining or splitting lines of the schema would change what a new database holds.
  EXPECT_EQ(std::count(store::kSchema[0].begin(), store::kSchema[0].end(), '\n'), 8);
  EXPECT_EQ(std::count(store::kSchema[1].begin(), store::kSchema[1].end(), '\n'), 8);
}

// A price is left out when it differs by less than half a cent from the newest point and that
// point is younger than kSamePriceMs. Half a cent counts as a change in both directions, and an
// age of exactly the limit is already old enough. A point from the future has a negative age and
// so counts as young, and force skips the rule.
TEST_F(StoreTest, DuplicateRuleBoundaries) {
  struct Case {
    const char* name;
    double first;
    std::int64_t first_age_ms;  // how long ago the first point was recorded
    double second;
    bool force;
    bool inserted;
  };
  // Time passes between writing the first point and recording the second. The case just under the
  // limit keeps a margin of two seconds, so that a slow run does not push it over; the case on the
  // limit can only grow older, which does not change its result.
  const Case cases[] = {
      {"same_price_fresh", 10.00, 1000, 10.00, false, false},
      {"under_half_cent", 10.00, 1000, 10.004, false, false},
      {"half_cent", 10.00, 1000, 10.005, false, true},
      {"half_cent_down", 10.005, 1000, 10.00, false, true},
      {"cent", 10.00, 1000, 10.01, false, true},
      {"twenty_hours_old", 10.00, store::kSamePriceMs, 10.00, false, true},
      {"just_under_twenty_hours", 10.00, store::kSamePriceMs - 2000, 10.00, false, false},
      {"future_point_is_young", 10.00, -3'600'000, 10.00, false, false},
      {"forced", 10.00, 1, 10.00, true, true},
  };
  for (const auto& c : cases) {
    // Each case has its own query and so its own row, because the rule looks at the newest point
    // of one row and an earlier case would otherwise supply it.
    auto id = add(c.name);
    store::insert_point(db(), id, zc::now_ms() - c.first_age_ms, c.first, "S", "L", "refresh");
    // The result holds either a flag or an error. Comparing it with a bool also requires that the
    // call succeeded, so a failed write does not pass for a duplicate.
    EXPECT_EQ(store::record_price(db(), id, c.second, "S2", {}, "compare", c.force), c.inserted)
        << c.name;
    EXPECT_EQ(points(id).size(), c.inserted ? 2u : 1u) << c.name;
  }
  // No earlier point: always inserted; a price that is not a number cannot be stored.
  auto id = add("fresh");
  EXPECT_EQ(store::record_price(db(), id, 5.0, {}, {}, "compare", false), true);
  EXPECT_FALSE(store::record_price(db(), id, std::nan(""), {}, {}, "compare", false).has_value());
  // An id without a row is an error here, not a false, which would mean a duplicate.
  EXPECT_FALSE(store::record_price(db(), 999, 5.0, {}, {}, "compare", false).has_value());
}

TEST_F(StoreTest, ARecordedPriceIsAlwaysTheNewestPoint) {
  // The newest point lies a minute ahead (a clock that was ahead, or several prices within one
  // millisecond): each price recorded after it still comes after it, so a price that goes
  // back to the one before is a change and is recorded, and the list shows it last.
  auto id = add("airpods pro");
  const auto ahead = zc::now_ms() + 60'000;
  store::insert_point(db(), id, ahead, 599.0, "S", {}, "refresh");
  EXPECT_EQ(store::record_price(db(), id, 579.0, "S", {}, "refresh", false), true);
  // Had the 579 been stamped with the current clock, it would sort before the 599 that lies a
  // minute ahead. This 599 would then be compared with that older 599 and dropped as a duplicate.
  EXPECT_EQ(store::record_price(db(), id, 599.0, "T", {}, "refresh", false), true);
  EXPECT_EQ(store::record_price(db(), id, 599.0, "T", {}, "refresh", false), false);
  auto hist = points(id);
  ASSERT_EQ(hist.size(), 3u);
  // A price recorded while the newest point lies ahead gets that point's time plus one
  // millisecond, hence ahead + 1 and ahead + 2.
  EXPECT_EQ(hist[1].ts, ahead + 1);
  EXPECT_EQ(hist[2].ts, ahead + 2);
  auto item = store::list_tracked(db())[0];
  EXPECT_EQ(item.history, (std::vector<double>{599.0, 579.0, 599.0}));
  EXPECT_EQ(item.last_price, 599.0);
  EXPECT_EQ(item.prev_price, 579.0);
  EXPECT_EQ(item.last_store, "T");
}

TEST_F(StoreTest, ListDerivesFieldsFromTheNewestSixtyPoints) {
  auto none = add("none");
  auto one = add("one");
  auto many = add("many");
  store::insert_point(db(), one, 1000, 42.5, "Shop", "https://shop/1", "refresh");
  // Points 0 to 9 cost 1 to 10, points 10 to 69 cost 110 to 169. Only the last sixty may count, so
  // a lowest price of 1 would betray that the window was ignored.
  for (int i = 0; i < 70; ++i)  // the ten oldest are the cheapest
    store::insert_point(db(), many, 10'000 + i, i < 10 ? 1.0 + i : 100.0 + i,
                        "S" + std::to_string(i), {}, "refresh");
  auto items = store::list_tracked(db());
  ASSERT_EQ(items.size(), 3u);
  std::map<std::int64_t, quorvantis_lib::TrackedItem> by_id;
  for (auto& it : items) by_id[it.id] = it;

  auto j = by_id[none].serialize();
  // A row without points answers null for each derived field and an empty list for the history, so
  // the keys are there in either case.
  for (const char* k : {"lastPrice", "lastStore", "lastLink", "prevPrice", "minPrice"})
    EXPECT_TRUE(j[k].is_null()) << k;
  EXPECT_EQ(j["history"], Json::array());

  j = by_id[one].serialize();
  // With a single point the last price is also the lowest, and there is no previous one.
  EXPECT_EQ(j["lastPrice"], 42.5);
  EXPECT_EQ(j["minPrice"], 42.5);
  EXPECT_TRUE(j["prevPrice"].is_null());
  EXPECT_EQ(j["lastStore"], "Shop");
  EXPECT_EQ(j["lastLink"], "https://shop/1");

  const auto& m = by_id[many];
  ASSERT_EQ(m.history.size(), 60u);
  EXPECT_EQ(m.history.front(), 110.0);
  EXPECT_EQ(m.history.back(), 169.0);
  // The lowest price is that of the window, from point 10, not the 1 of the oldest point. The
  // previous price is that of point 68, 100 + 68 = 168.
  EXPECT_EQ(m.min_price, 110.0);
  EXPECT_EQ(m.prev_price, 168.0);
  EXPECT_EQ(m.last_store, "S69");
  EXPECT_TRUE(m.serialize()["lastLink"].is_null());
}

TEST_F(StoreTest, ListIsNewestCreatedFirstWithKeysInOrder) {
  // Raw SQL sets the creation times, which upsert_tracked takes no argument for. The rows go in
  // neither ascending nor descending, so the order of insertion cannot pass for the right one.
  exec("INSERT INTO tracked(query, created_at) VALUES('old', 100), ('new', 300), ('mid', 200)");
  auto list = cmd::tracked_list(*fx.core);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["query"], "new");
  EXPECT_EQ(list[2]["query"], "old");
  std::vector<std::string> keys;
  // The keys are read in the order the object yields them. The expected order is not alphabetical,
  // so the object has to keep the order in which its keys were added.
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "query", "title", "thumbnail", "targetPrice",
                                            "createdAt", "lastChecked", "lastPrice", "lastStore",
                                            "lastLink", "prevPrice", "minPrice", "history"}));
}

TEST_F(StoreTest, UnreadableRowsAreLeftOut) {
  // SQLite keeps a blob, or a text that is no number, in a column declared with another type, so
  // plain inserts can plant such rows. Reading skips each of them and still returns the good one,
  // so one damaged row does not empty the whole list.
  exec("INSERT INTO tracked(query, created_at) VALUES('good', 100)");
  exec("INSERT INTO tracked(query, created_at) VALUES(X'00FF', 200)");            // query is a blob
  exec("INSERT INTO tracked(query, title, created_at) VALUES('t', X'01', 300)");  // title a blob
  exec("INSERT INTO tracked(query, created_at) VALUES('ctime', 'yesterday')");
  auto items = store::list_tracked(db());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].query, "good");
  auto id = items[0].id;
  // The same holds for points: the one at time 5 has a blob as its store and is left out, the one
  // at time 6 stays.
  exec("INSERT INTO price_history(tracked_id, ts, min_price, store) VALUES(" + std::to_string(id) +
       ", 5, 1.5, X'02'), (" + std::to_string(id) + ", 6, 2.5, 'ok')");
  auto hist = cmd::price_history(*fx.core, id);
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0]["price"], 2.5);
}

TEST_F(StoreTest, UpsertTitleAndThumbnailRules) {
  auto id =
      store::upsert_tracked(db(), "pixel 9", std::string("Pixel 9"), std::string("t1.png")).value();
  ASSERT_GT(id, 0);
  // Existing query without a title: nothing changes, the same id comes back.
  EXPECT_EQ(store::upsert_tracked(db(), "pixel 9", {}, std::string("t2.png")), id);
  auto item = store::list_tracked(db())[0];
  EXPECT_EQ(item.title, "Pixel 9");
  EXPECT_EQ(item.thumbnail, "t1.png");
  // Kept to show that a later upsert changes the row in place. Deleting and inserting it again
  // would give it a new creation time and move it to the top of the list.
  auto created = item.created_at;
  // A title without a thumbnail replaces the title and keeps the thumbnail.
  EXPECT_EQ(store::upsert_tracked(db(), "pixel 9", std::string("Google Pixel 9"), {}), id);
  item = store::list_tracked(db())[0];
  EXPECT_EQ(item.title, "Google Pixel 9");
  EXPECT_EQ(item.thumbnail, "t1.png");
  EXPECT_EQ(item.created_at, created);
  // A thumbnail given without a title is stored for a new row.
  auto other = store::upsert_tracked(db(), "ipad", {}, std::string("ipad.png"));
  EXPECT_NE(other, id);
  EXPECT_EQ(store::find_id(db(), "ipad"), other);
  EXPECT_EQ(store::find_id(db(), "nope"), std::nullopt);
  for (const auto& it : store::list_tracked(db()))
    if (it.query == "ipad") {
      EXPECT_EQ(it.thumbnail, "ipad.png");
    }
}

TEST_F(StoreTest, RemoveCascadesAndCommandsEmit) {
  auto id = add("kindle");
  store::insert_point(db(), id, 1, 99.0, {}, {}, "refresh");
  store::set_target(db(), id, 80.0);
  EXPECT_EQ(store::list_tracked(db())[0].target_price, 80.0);
  // An absent target clears the stored one, so the page sees null again and not 0.
  EXPECT_EQ(cmd::tracked_set_target(fx.app, *fx.core, id, std::nullopt), Json(nullptr));
  EXPECT_TRUE(cmd::tracked_list(*fx.core)[0]["targetPrice"].is_null());
  store::touch_checked(db(), id);
  EXPECT_TRUE(store::list_tracked(db())[0].last_checked.has_value());

  EXPECT_EQ(cmd::tracked_remove(fx.app, *fx.core, id), Json(nullptr));
  EXPECT_EQ(cmd::tracked_list(*fx.core), Json::array());
  EXPECT_EQ(cmd::price_history(*fx.core, id), Json::array());
  {
    // Counts the whole table, because price_history asks by id and could not tell points that were
    // deleted from points left behind by another path. The connection is held only inside this
    // block and is given back before the next commands use the database.
    auto conn = db().lock();
    auto stmt = conn->prepare("SELECT count(*) FROM price_history");
    ASSERT_TRUE(stmt->step().value());
    EXPECT_EQ(stmt->int64(0), 0);
  }
  // Removing or targeting an id that does not exist still answers null and emits.
  EXPECT_EQ(cmd::tracked_remove(fx.app, *fx.core, 12345), Json(nullptr));
  EXPECT_EQ(cmd::tracked_set_target(fx.app, *fx.core, 12345, 3.0), Json(nullptr));
  auto events = fx.app->events_named("tracked-changed");
  // Two removals and two target changes through the commands make four events, including the two
  // for an id that does not exist. The direct call of store::set_target is not among them: the
  // store is not given the app and cannot emit.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_TRUE(events[0].payload.is_null());
}

// Points that cannot be read (a store that is no text, a time that is no integer, as another
// program or a damaged file may leave them) are left out alike by the page's list, the
// history and the jobs' reads, so all three agree on the last price and the one before.
TEST_F(StoreTest, ListHistoryAndJobsAgreeOnUnreadablePoints) {
  struct Case {
    const char* name;
    const char* newest;  // the values of the newest point's (ts, min_price, store, link, source)
  };
  const Case cases[] = {
      {"store_a_blob", "9000, 50.0, X'02', NULL, 'refresh'"},
      {"link_a_blob", "9000, 50.0, 'S', X'07', 'refresh'"},
      {"source_a_blob", "9000, 50.0, 'S', NULL, X'00'"},
      {"time_a_fraction", "9000.5, 50.0, 'S', NULL, 'refresh'"},
      {"price_a_text", "9000, 'fifty', 'S', NULL, 'refresh'"},
  };
  // The bad point at 9000 is newer than the good ones at 1000 and 2000. A reader that let it
  // through would show 50 as the last price and 100 as the previous one, in place of 100 and 120.
  for (const auto& c : cases) {
    auto id = add(c.name);
    store::insert_point(db(), id, 1000, 120.0, "Old", "https://old", "refresh");
    store::insert_point(db(), id, 2000, 100.0, "Shop", "https://shop", "refresh");
    exec("INSERT INTO price_history(tracked_id, ts, min_price, store, link, source) VALUES(" +
         std::to_string(id) + ", " + c.newest + ")");
    const auto hist = cmd::price_history(*fx.core, id);
    ASSERT_EQ(hist.size(), 2u) << c.name;
    EXPECT_EQ(hist[1]["price"], 100.0) << c.name;
    // Starts out empty, so if the list lacks the row, the checks below fail.
    quorvantis_lib::TrackedItem item;
    for (auto& it : store::list_tracked(db()))
      if (it.id == id) item = it;
    EXPECT_EQ(item.history, (std::vector<double>{120.0, 100.0})) << c.name;
    EXPECT_EQ(item.last_price, 100.0) << c.name;
    EXPECT_EQ(item.prev_price, 120.0) << c.name;
    EXPECT_EQ(item.last_store, "Shop") << c.name;
    EXPECT_EQ(item.last_link, "https://shop") << c.name;
    // The jobs read either one row by id or all rows at once. Both reads have to skip the bad
    // point, or a check of one row would judge a drop differently from a check of all.
    auto row = store::watch_row(db(), id);
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->last_price, 100.0) << c.name;
    EXPECT_EQ(row->prev_price, 120.0) << c.name;
    for (const auto& r : store::watch_rows(db()))
      if (r.id == id) EXPECT_EQ(r.last_price, 100.0) << c.name;
  }
}

TEST_F(StoreTest, JobsReadTheRowsAndTheirTwoNewestPrices) {
  exec(
      "INSERT INTO tracked(query, title, target_price, created_at) VALUES('old', 'Old', 80, 100),"
      " ('new', NULL, NULL, 300)");
  auto old_id = store::find_id(db(), "old").value();
  auto new_id = store::find_id(db(), "new").value();
  // Five points fall from 100 to 96 as their times rise from 10 to 14, so the two newest prices
  // are 96 and, before it, 97.
  for (int i = 0; i < 5; ++i)
    store::insert_point(db(), old_id, 10 + i, 100.0 - i, {}, {}, "refresh");
  const auto rows = store::watch_rows(db());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, new_id);  // newest created first
  EXPECT_EQ(rows[0].last_price, std::nullopt);
  EXPECT_EQ(rows[0].prev_price, std::nullopt);
  EXPECT_EQ(rows[1].query, "old");
  EXPECT_EQ(rows[1].title, "Old");
  EXPECT_EQ(rows[1].target_price, 80.0);
  EXPECT_EQ(rows[1].last_price, 96.0);
  EXPECT_EQ(rows[1].prev_price, 97.0);
  EXPECT_EQ(store::watch_row(db(), old_id)->last_price, 96.0);
  EXPECT_EQ(store::watch_row(db(), 4242), std::nullopt);
}

TEST_F(StoreTest, ACheckWritesByIdAndNeverBringsARowBack) {
  auto id = add("ipad air");
  const quorvantis_lib::rules::Point point{549.0, "Amazon", "https://a", "refresh"};
  auto written =
      store::write_check(db(), id, std::string("Apple iPad Air"), std::string("t.png"), point);
  ASSERT_TRUE(written);
  // The two flags are separate: checked says that the row was there and was marked, recorded that
  // the price became a new point. A duplicate price sets only the first.
  EXPECT_TRUE(written->checked);
  EXPECT_TRUE(written->recorded);
  auto item = store::list_tracked(db())[0];
  EXPECT_EQ(item.title, "Apple iPad Air");
  EXPECT_EQ(item.thumbnail, "t.png");
  EXPECT_TRUE(item.last_checked.has_value());
  EXPECT_EQ(item.last_price, 549.0);
  // A title set meanwhile is kept; the same price is a duplicate.
  ASSERT_TRUE(store::upsert_tracked(db(), "ipad air", std::string("Mine"), {}));
  written = store::write_check(db(), id, std::string("Theirs"), {}, point);
  EXPECT_FALSE(written->recorded);
  EXPECT_EQ(store::list_tracked(db())[0].title, "Mine");
  // A check is written whole or not at all: a price that cannot be saved leaves the row as it
  // was, not marked checked.
  exec("UPDATE tracked SET last_checked=1");
  // ABORT undoes only the failing insert. If the row was marked checked earlier in the same write,
  // that has to be rolled back by write_check itself. A temporary trigger exists only on the
  // connection that made it, so it acts here because the write uses that same connection.
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON price_history "
      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  // 499 differs from the stored 549, so the duplicate rule lets it through and the insert really
  // meets the trigger. The same price would be skipped before that and the call would succeed.
  written =
      store::write_check(db(), id, {}, {}, quorvantis_lib::rules::Point{499.0, {}, {}, "refresh"});
  EXPECT_EQ(written, std::unexpected(std::string("disk is full")));
  EXPECT_EQ(store::list_tracked(db())[0].last_checked, 1);
  EXPECT_EQ(store::list_tracked(db())[0].last_price, 549.0);
  exec("DROP TRIGGER refuse");
  // Removed: nothing is written, nothing comes back.
  ASSERT_TRUE(store::remove_tracked(db(), id));
  // A check may finish after its row was removed. That is a success with checked false, not an
  // error, and because the write goes by id and not by query, it cannot create the row again.
  written = store::write_check(db(), id, std::string("Apple iPad Air"), {}, point);
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(written->checked);
  EXPECT_TRUE(store::list_tracked(db()).empty());
  EXPECT_TRUE(points(id).empty());
}

TEST_F(StoreTest, WritesThatFailAnswerTheDatabasesMessage) {
  auto id = add("kindle");
  // From here on SQLite refuses each write on this connection with the message below, while reads
  // still work. The row is added before, so the calls fail because of the refused write and not
  // because of a missing id.
  exec("PRAGMA query_only=1");
  // An unexpected value compares with a result of any value type, so one constant serves the calls
  // that answer an id, a flag or nothing.
  const auto refused = std::unexpected(std::string("attempt to write a readonly database"));
  EXPECT_EQ(store::upsert_tracked(db(), "new one", {}, {}), refused);
  EXPECT_EQ(store::set_target(db(), id, 5.0), refused);
  EXPECT_EQ(store::touch_checked(db(), id), refused);
  EXPECT_EQ(store::remove_tracked(db(), id), refused);
  EXPECT_EQ(store::clear_history(db(), id), refused);
  EXPECT_EQ(store::record_price(db(), id, 5.0, {}, {}, "compare", false), refused);
  EXPECT_EQ(store::insert_point(db(), id, 1, 5.0, {}, {}, "demo"), refused);
  EXPECT_EQ(store::write_check(db(), id, {}, {}, std::nullopt), refused);
  // Writing is allowed again and the row is read back: the new query was not added, and neither
  // the target nor the time of the check got through.
  exec("PRAGMA query_only=0");
  auto items = store::list_tracked(db());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].target_price.has_value());
  EXPECT_FALSE(items[0].last_checked.has_value());
}

TEST_F(StoreTest, PriceHistoryKeepsThe365Newest) {
  auto id = add("ps5");
  // Times run from 0 to 399. The newest 365 start at 400 - 365 = 35, and the command returns them
  // oldest first, so 35 comes first and 399 last.
  for (int i = 0; i < 400; ++i) store::insert_point(db(), id, i, 400.0 - i, {}, {}, "refresh");
  auto hist = cmd::price_history(*fx.core, id);
  ASSERT_EQ(hist.size(), 365u);
  EXPECT_EQ(hist[0]["ts"], 35);
  EXPECT_EQ(hist[364]["ts"], 399);
  std::vector<std::string> keys;
  for (const auto& [k, v] : hist[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "price", "store", "link", "source"}));
  EXPECT_EQ(cmd::price_history(*fx.core, 777), Json::array());
}

}  // namespace
