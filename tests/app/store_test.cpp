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
  std::int64_t add(const std::string& q) { return store::upsert_tracked(db(), q, {}, {}); }
  std::vector<quorvantis_lib::PricePoint> points(std::int64_t id) {
    auto conn = db().lock();
    return store::history(*conn, id, 1000);
  }
  void exec(const std::string& sql) {
    auto conn = db().lock();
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
  stored.replace(stored.find(" IF NOT EXISTS"), 14, "");
  EXPECT_EQ(*stmt->text(0), stored);
  EXPECT_EQ(std::count(store::kSchema[0].begin(), store::kSchema[0].end(), '\n'), 8);
  EXPECT_EQ(std::count(store::kSchema[1].begin(), store::kSchema[1].end(), '\n'), 8);
}

TEST_F(StoreTest, DuplicateRuleBoundaries) {
  struct Case {
    const char* name;
    double first;
    std::int64_t first_age_ms;  // how long ago the first point was recorded
    double second;
    bool force;
    bool inserted;
  };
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
    auto id = add(c.name);
    store::insert_point(db(), id, zc::now_ms() - c.first_age_ms, c.first, "S", "L", "refresh");
    EXPECT_EQ(store::record_price(db(), id, c.second, "S2", {}, "compare", c.force), c.inserted)
        << c.name;
    EXPECT_EQ(points(id).size(), c.inserted ? 2u : 1u) << c.name;
  }
  // No earlier point: always inserted; a price that is not a number cannot be stored.
  auto id = add("fresh");
  EXPECT_TRUE(store::record_price(db(), id, 5.0, {}, {}, "compare", false));
  EXPECT_FALSE(store::record_price(db(), id, std::nan(""), {}, {}, "compare", false));
  EXPECT_FALSE(store::record_price(db(), 999, 5.0, {}, {}, "compare", false));  // no such item
}

TEST_F(StoreTest, ARecordedPriceIsAlwaysTheNewestPoint) {
  // The newest point lies a minute ahead (a clock that was ahead, or several prices within one
  // millisecond): each price recorded after it still comes after it, so a price that goes
  // back to the one before is a change and is recorded, and the list shows it last.
  auto id = add("airpods pro");
  const auto ahead = zc::now_ms() + 60'000;
  store::insert_point(db(), id, ahead, 599.0, "S", {}, "refresh");
  EXPECT_TRUE(store::record_price(db(), id, 579.0, "S", {}, "refresh", false));
  EXPECT_TRUE(store::record_price(db(), id, 599.0, "T", {}, "refresh", false));
  EXPECT_FALSE(store::record_price(db(), id, 599.0, "T", {}, "refresh", false));
  auto hist = points(id);
  ASSERT_EQ(hist.size(), 3u);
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
  for (int i = 0; i < 70; ++i)  // the ten oldest are the cheapest
    store::insert_point(db(), many, 10'000 + i, i < 10 ? 1.0 + i : 100.0 + i,
                        "S" + std::to_string(i), {}, "refresh");
  auto items = store::list_tracked(db());
  ASSERT_EQ(items.size(), 3u);
  std::map<std::int64_t, quorvantis_lib::TrackedItem> by_id;
  for (auto& it : items) by_id[it.id] = it;

  auto j = by_id[none].serialize();
  for (const char* k : {"lastPrice", "lastStore", "lastLink", "prevPrice", "minPrice"})
    EXPECT_TRUE(j[k].is_null()) << k;
  EXPECT_EQ(j["history"], Json::array());

  j = by_id[one].serialize();
  EXPECT_EQ(j["lastPrice"], 42.5);
  EXPECT_EQ(j["minPrice"], 42.5);
  EXPECT_TRUE(j["prevPrice"].is_null());
  EXPECT_EQ(j["lastStore"], "Shop");
  EXPECT_EQ(j["lastLink"], "https://shop/1");

  const auto& m = by_id[many];
  ASSERT_EQ(m.history.size(), 60u);
  EXPECT_EQ(m.history.front(), 110.0);
  EXPECT_EQ(m.history.back(), 169.0);
  EXPECT_EQ(m.min_price, 110.0);
  EXPECT_EQ(m.prev_price, 168.0);
  EXPECT_EQ(m.last_store, "S69");
  EXPECT_TRUE(m.serialize()["lastLink"].is_null());
}

TEST_F(StoreTest, ListIsNewestCreatedFirstWithKeysInOrder) {
  exec("INSERT INTO tracked(query, created_at) VALUES('old', 100), ('new', 300), ('mid', 200)");
  auto list = cmd::tracked_list(*fx.core);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["query"], "new");
  EXPECT_EQ(list[2]["query"], "old");
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "query", "title", "thumbnail", "targetPrice",
                                            "createdAt", "lastChecked", "lastPrice", "lastStore",
                                            "lastLink", "prevPrice", "minPrice", "history"}));
}

TEST_F(StoreTest, UnreadableRowsAreLeftOut) {
  exec("INSERT INTO tracked(query, created_at) VALUES('good', 100)");
  exec("INSERT INTO tracked(query, created_at) VALUES(X'00FF', 200)");            // query is a blob
  exec("INSERT INTO tracked(query, title, created_at) VALUES('t', X'01', 300)");  // title a blob
  exec("INSERT INTO tracked(query, created_at) VALUES('ctime', 'yesterday')");
  auto items = store::list_tracked(db());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].query, "good");
  auto id = items[0].id;
  exec("INSERT INTO price_history(tracked_id, ts, min_price, store) VALUES(" + std::to_string(id) +
       ", 5, 1.5, X'02'), (" + std::to_string(id) + ", 6, 2.5, 'ok')");
  auto hist = cmd::price_history(*fx.core, id);
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0]["price"], 2.5);
}

TEST_F(StoreTest, UpsertTitleAndThumbnailRules) {
  auto id = store::upsert_tracked(db(), "pixel 9", std::string("Pixel 9"), std::string("t1.png"));
  ASSERT_GT(id, 0);
  // Existing query without a title: nothing changes, the same id comes back.
  EXPECT_EQ(store::upsert_tracked(db(), "pixel 9", {}, std::string("t2.png")), id);
  auto item = store::list_tracked(db())[0];
  EXPECT_EQ(item.title, "Pixel 9");
  EXPECT_EQ(item.thumbnail, "t1.png");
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
  EXPECT_TRUE(cmd::tracked_set_target(fx.app, *fx.core, id, std::nullopt).is_null());
  EXPECT_TRUE(cmd::tracked_list(*fx.core)[0]["targetPrice"].is_null());
  store::touch_checked(db(), id);
  EXPECT_TRUE(store::list_tracked(db())[0].last_checked.has_value());

  EXPECT_TRUE(cmd::tracked_remove(fx.app, *fx.core, id).is_null());
  EXPECT_EQ(cmd::tracked_list(*fx.core), Json::array());
  EXPECT_EQ(cmd::price_history(*fx.core, id), Json::array());
  {
    auto conn = db().lock();
    auto stmt = conn->prepare("SELECT count(*) FROM price_history");
    ASSERT_TRUE(stmt->step().value());
    EXPECT_EQ(stmt->int64(0), 0);
  }
  // Removing or targeting an id that does not exist still answers null and emits.
  EXPECT_TRUE(cmd::tracked_remove(fx.app, *fx.core, 12345).is_null());
  EXPECT_TRUE(cmd::tracked_set_target(fx.app, *fx.core, 12345, 3.0).is_null());
  auto events = fx.app->events_named("tracked-changed");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_TRUE(events[0].payload.is_null());
}

TEST_F(StoreTest, PriceHistoryKeepsThe365Newest) {
  auto id = add("ps5");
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
