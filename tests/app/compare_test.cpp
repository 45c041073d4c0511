/*
 * Runs the comparison and watch list commands directly, without the page dispatcher, and checks
 * what they answer, store and announce. The first two tests put the query helpers through plain
 * tables. The others use ServiceTest, which joins a real Core and its database to a local HTTP
 * service whose answers a test can force. Answers stay in the http_cache table between calls, so a
 * test that wants another live answer for the same query must first drop or age that table.
 * Results are read back through the store functions and the app's recorded events.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "app/clipboard.hpp"
#include "app/commands.hpp"
#include "app/jobs.hpp"
#include "app/rules.hpp"
#include "app/store.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/run_sync.hpp"
#include "tools/standin/service.hpp"

namespace zc = zelmor_core;
namespace cmd = quorvantis_lib::commands;
namespace store = quorvantis_lib::store;
using quorvantis_lib::Json;

namespace {

using zelmor_core::testing::run_sync;

TEST(NormalizeQuery, LowerCaseSingleSpaces) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c :
       {Case{"\tSony   WH-1000XM5", "sony wh-1000xm5"}, Case{"Ökö Tee", "ökö tee"},
        Case{"a\xC2\xA0"
             "b",
             "a b"},                                    // no-break space
        Case{"  \xE2\x80\xA8x\xE3\x80\x80y\n", "x y"},  // line separator, ideographic
        Case{"ΟΔΟΣ", "οδος"}, Case{"   ", ""}, Case{"", ""}, Case{"İstanbul", "i\xCC\x87stanbul"}})
    EXPECT_EQ(cmd::normalize_query(c.in), c.out) << c.in;
  // Bytes that are not UTF-8 do not crash; they come out replaced.
  EXPECT_FALSE(cmd::normalize_query("bad \xFF\xFE bytes").empty());
}

// Escaping works on UTF-8 bytes, so one ö (C3 B6) becomes the two escapes %C3%B6. A space becomes
// %20 and a literal plus %2B, so neither can be mistaken for the other in a query string, and the
// percent sign itself is escaped to %25.
TEST(PercentEncode, UnreservedStayEverythingElseEscaped) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : {Case{"sony wh-1000xm5", "sony%20wh-1000xm5"},
                 Case{"ökö tee", "%C3%B6k%C3%B6%20tee"}, Case{"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
                 Case{"x|y", "x%7Cy"}, Case{"A-Z_a.z~09", "A-Z_a.z~09"}, Case{"+%", "%2B%25"}})
    EXPECT_EQ(cmd::percent_encode(c.in), c.out) << c.in;
}

// A real Core against the stand-in service on a loopback port.
struct ServiceTest : testing::Test {
  // Declared before fx so that it is destroyed after it: members go in reverse order, and the Core
  // is gone before the service it talks to.
  standin::Service service;
  std::unique_ptr<zc::testing::CoreFixture> fx;
  // The service must be started first because its base URL is handed to the Core's fixture. If the
  // start fails, the fatal assertion leaves fx null, and gtest then skips the test body that would
  // have used it.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    fx = std::make_unique<zc::testing::CoreFixture>(service.base_url(), store::kSchema);
  }
  // The tests take back() as the latest request, so the order of service.requests() matters here.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r.target);
    return out;
  }
  // Holds the connection only for this call and returns the points by value, so a test can go on
  // to run commands without keeping the database locked.
  std::vector<quorvantis_lib::PricePoint> points(std::int64_t id) {
    auto conn = fx->core->db.lock();
    return store::history(*conn, id, 1000);
  }
  // An empty result means either that the product is not on the list or that it has never been
  // checked. A test that cares about the difference must know that the product is listed.
  std::optional<std::int64_t> last_checked(std::int64_t id) {
    for (const auto& it : store::list_tracked(fx->core->db))
      if (it.id == id) return it.last_checked;
    return std::nullopt;
  }
  // The assertion needs a void function, and on failure it leaves only this helper: the test is
  // marked failed but its next lines still run.
  void sql(const std::string& text) {
    auto conn = fx->core->db.lock();
    ASSERT_TRUE(conn->exec(text)) << text;
  }
  void drop_cache() { sql("DELETE FROM http_cache"); }
  // Makes the stored answers this much older.
  void age_cache(std::int64_t ms) {
    // Moves the fetch time of every stored answer back, which lets a test pass the cache's age
    // limit without waiting.
    sql("UPDATE http_cache SET fetched_at = fetched_at - " + std::to_string(ms));
  }
};

TEST_F(ServiceTest, CompareRecordsTheProductsPriceFromAnAnswerOfNowOnly) {
  auto answer = run_sync(cmd::compare(fx->core, "\tSony   WH-1000XM5"));
  ASSERT_TRUE(answer) << answer.error();
  // The request carries the normalized text: the leading tab is gone and the three spaces have
  // become one, written as %20.
  EXPECT_EQ(targets().back(), "/api/compare?q=sony%20wh-1000xm5");
  EXPECT_EQ((*answer)["cacheSource"], "live");
  EXPECT_EQ((*answer)["tracked"], false);
  EXPECT_TRUE((*answer)["items"].is_array());
  EXPECT_TRUE(store::list_tracked(fx->core->db).empty());  // not watched: no store write

  // Watched, and asked afresh: the stand-in's cheapest headphones are Walmart's at $319.99;
  // the $19.99 carrying case, cheaper still, is an accessory.
  auto id = *store::upsert_tracked(fx->core->db, "sony wh-1000xm5", {}, {});
  // The first comparison left its answer in the cache. Without this the next one would be served
  // from there and would record no price, as only a live answer does.
  drop_cache();
  answer = run_sync(cmd::compare(fx->core, "sony wh-1000xm5"));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["cacheSource"], "live");
  EXPECT_EQ((*answer)["tracked"], true);
  auto pts = points(id);
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_EQ(pts[0].price, 319.99);
  EXPECT_EQ(pts[0].store, "Walmart");
  EXPECT_EQ(pts[0].source, "compare");
  // Kept as the reference for the end of the test, where two answers that are not live must leave
  // it unchanged.
  const auto checked = last_checked(id);
  EXPECT_TRUE(checked.has_value());
  EXPECT_TRUE(fx->app->events_named("tracked-changed").empty());  // compare emits nothing

  // A later check found it cheaper. The comparison's stored copies, from the six-hour cache
  // and, with the service failing, the stale one, still say $319.99: old news, not recorded,
  // and the product is not marked checked.
  ASSERT_TRUE(store::insert_point(fx->core->db, id, zc::now_ms(), 300.0, "Amazon", {}, "refresh"));
  answer = run_sync(cmd::compare(fx->core, "sony wh-1000xm5"));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["cacheSource"], "cache");
  // Seven hours, just past the six-hour limit. Both this and the forced 503 are needed: a fresh
  // copy would be served without asking the service, and a working service would give a live
  // answer.
  age_cache(7 * 3'600'000);
  service.force({.path = "/api/compare", .status = 503});
  answer = run_sync(cmd::compare(fx->core, "sony wh-1000xm5"));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["cacheSource"], "stale");
  // The two points are the live 319.99 and the 300.0 inserted by hand. Had either stored answer
  // been recorded, 319.99 would appear again after 300.0.
  pts = points(id);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[1].price, 300.0);
  EXPECT_EQ(last_checked(id), checked);
}

TEST_F(ServiceTest, AWatchedProductWhoseCoverIsTheCheapestOffer) {
  // The stand-in's iPad Air: five tablets from $549 (Amazon) and a $79 Smart Folio Cover.
  auto id = *store::upsert_tracked(fx->core->db, "ipad air", std::string("Apple iPad Air"), {});
  // Dated one day back (86,400,000 ms) so that it comes before the price the comparison records
  // now and becomes prev_price.
  ASSERT_TRUE(store::insert_point(fx->core->db, id, zc::now_ms() - 86'400'000, 600.0, "Apple", {},
                                  "refresh"));
  // Normalizes to "ipad air", the text the product is watched under, which is how the answer finds
  // its product.
  auto answer = run_sync(cmd::compare(fx->core, "iPad Air"));
  ASSERT_TRUE(answer) << answer.error();
  auto items = store::list_tracked(fx->core->db);
  ASSERT_EQ(items.size(), 1u);
  // The cheapest tablet, not the $79 cover, which would otherwise have been taken as the lowest
  // offer.
  EXPECT_EQ(items[0].last_price, 549.0);
  EXPECT_EQ(items[0].last_store, "Amazon");
  EXPECT_EQ(items[0].prev_price, 600.0);
  const auto rows = store::watch_rows(fx->core->db);
  // The drop is 600.00 - 549.00 = 51.00. With the cover's price it would have been a false drop of
  // $521.00. The sign in the text is U+2212, not a hyphen.
  EXPECT_EQ(quorvantis_lib::rules::digest(rows)->body,
            "1 watched \u00b7 biggest drop: Apple iPad Air \u2212$51.00");
}

TEST_F(ServiceTest, CompareAnswersThatAreNoOfferList) {
  auto id = *store::upsert_tracked(fx->core->db, "odd", {}, {});
  struct Case {
    const char* body;
    bool recorded;
  };
  // The recording case must stay last, since points add up for the one product and the cases
  // before it expect none. 1e308 and 1e-320 are both finite and above zero, so a mere test for a
  // positive number would let them through.
  for (
      auto c :
      {Case{"null", false}, Case{"[1,2]", false}, Case{R"("text")", false},
       Case{R"({"items":"no"})", false}, Case{R"({"items":[{"price":"7"},{"price":null}]})", false},
       // Numbers that are no prices.
       Case{R"({"items":[{"price":-5},{"price":0},{"price":1e308},{"price":1e-320}]})", false},
       Case{
           R"({"items":[{"price":12.5},{"price":9,"store":"B"},{"price":"7"},{"price":9.0}],"cacheSource":"x","tracked":"y"})",
           true}}) {
    service.force({.path = "/api/compare", .status = 200, .body = Json::parse(c.body)});
    auto answer = run_sync(cmd::compare(fx->core, "odd"));
    ASSERT_TRUE(answer) << c.body;
    ASSERT_TRUE(answer->is_object()) << c.body;
    // These two keys are set by the command whatever the service sent: the last case carries its
    // own "x" and "y" for them, and answers that are arrays, text or null still come back as an
    // object.
    EXPECT_EQ((*answer)["tracked"], true);
    EXPECT_EQ((*answer)["cacheSource"], "live");
    EXPECT_EQ(points(id).size(), c.recorded ? 1u : 0u) << c.body;
    drop_cache();  // the next answer must not come from the six-hour cache
  }
  // The offers are 12.5, 9 from B, the text "7" and 9.0 without a store. The text is not taken for
  // a price, and of the two equal lowest offers the first one wins, so the store is B.
  EXPECT_EQ(points(id)[0].price, 9.0);
  EXPECT_EQ(points(id)[0].store, "B");
  // Only the two keys for null.
  service.force({.path = "/api/compare", .status = 200, .body = Json(nullptr)});
  auto answer = run_sync(cmd::compare(fx->core, "other"));
  EXPECT_EQ(answer->dump(), R"({"cacheSource":"live","tracked":false})");
}

TEST_F(ServiceTest, CompareFailuresAreTheFetchError) {
  service.force({.path = "/api/compare", .status = 500});
  auto answer = run_sync(cmd::compare(fx->core, "whatever product"));
  ASSERT_FALSE(answer);
  // Only the start is compared, because the encoded query follows it. No answer for this query has
  // been stored, so there is no stale copy to fall back on and the failure reaches the caller.
  EXPECT_TRUE(answer.error().starts_with("HTTP 500 for " + service.base_url() + "/api/compare?q="))
      << answer.error();
  service.force({.path = "/api/compare", .mode = standin::BodyMode::kInvalidJson});
  answer = run_sync(cmd::compare(fx->core, "whatever product"));
  ASSERT_FALSE(answer);
  // White space only asks for the empty query.
  service.clear_forced();
  answer = run_sync(cmd::compare(fx->core, " \t "));
  EXPECT_EQ(targets().back(), "/api/compare?q=");
}

TEST_F(ServiceTest, TrackedAdd) {
  // Store and link are the same in each call, so the cases differ only in query, title, picture
  // and price.
  auto add = [&](std::string q, std::optional<std::string> title, std::optional<std::string> thumb,
                 std::optional<double> price) {
    return run_sync(cmd::tracked_add(fx->app, fx->core, std::move(q), std::move(title),
                                     std::move(thumb), price, std::string("Shop"),
                                     std::string("https://shop/x")));
  };
  // Unlike compare, which sends an empty query on, tracked_add refuses text that normalizes to
  // nothing.
  auto empty = add("  \t ", "T", {}, 5.0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "empty");
  EXPECT_TRUE(fx->app->events_named("tracked-changed").empty());

  auto first = add("Kindle  Paperwhite", "Kindle", "k.png", 139.99);
  ASSERT_TRUE(first);
  // The same product once normalized, so the same id comes back. The missing title leaves "Kindle"
  // in place, and the new picture does not replace the first one.
  auto again = add("kindle paperwhite", {}, "other.png", 139.99);
  ASSERT_TRUE(again);
  EXPECT_EQ(*first, *again);
  auto id = first->get<std::int64_t>();
  EXPECT_EQ(points(id).size(), 1u);  // the same price again is skipped
  auto items = store::list_tracked(fx->core->db);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Kindle");
  EXPECT_EQ(items[0].thumbnail, "k.png");
  // Recording a price by adding does not count as a check; a live comparison does set this time.
  EXPECT_FALSE(items[0].last_checked.has_value());
  ASSERT_TRUE(add("kindle paperwhite", "Kindle Paperwhite 16 GB", {}, {}));
  items = store::list_tracked(fx->core->db);
  EXPECT_EQ(items[0].title, "Kindle Paperwhite 16 GB");
  EXPECT_EQ(items[0].thumbnail, "k.png");
  EXPECT_EQ(points(id).size(), 1u);
  // One event for each successful add, even the second, which stored no new price. The refused
  // empty query sent none.
  EXPECT_EQ(fx->app->events_named("tracked-changed").size(), 3u);
  EXPECT_EQ(points(id)[0].store, "Shop");
  EXPECT_EQ(points(id)[0].source, "compare");

  // A number that is no price watches the product and records nothing.
  for (double price : {0.0, -5.0, 1e308, 1e-320}) {
    // All four prices go to one product, so a point recorded for any of them would still be there
    // in the later rounds.
    auto added = add("gopro hero 13", {}, {}, price);
    ASSERT_TRUE(added) << price;
    EXPECT_TRUE(points(added->get<std::int64_t>()).empty()) << price;
  }
}

// A database that refuses writes, as a read-only file does ("attempt to write a readonly
// database"): every change answers the database's message, tells no window and changes
// nothing.
TEST_F(ServiceTest, ChangesThatCannotBeSavedSaySo) {
  auto id = *store::upsert_tracked(fx->core->db, "kindle paperwhite", std::string("Kindle"), {});
  ASSERT_TRUE(store::insert_point(fx->core->db, id, 1000, 150.0, {}, {}, "refresh"));
  // SQLite then refuses changes on this connection while reads go on working, so the list can
  // still be compared. The product and its price had to be stored before this.
  sql("PRAGMA query_only=1");
  const auto before = cmd::tracked_list(*fx->core);
  const std::string refused = "attempt to write a readonly database";

  auto added = run_sync(cmd::tracked_add(fx->app, fx->core, "iPad Air", std::string("iPad"), {},
                                         549.0, std::string("Amazon"), {}));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Couldn't save it to the watch list: " + refused);
  // The price differs from the stored 150.0, so it cannot be passed over as a repeat.
  auto again = run_sync(cmd::tracked_add(fx->app, fx->core, "kindle paperwhite", {}, {}, 99.0, {},
                                         {}));  // watched already
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Couldn't save it to the watch list: " + refused);
  auto target = cmd::tracked_set_target(fx->app, *fx->core, id, 100.0);
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error(), "Couldn't save the target price: " + refused);
  auto removed = cmd::tracked_remove(fx->app, *fx->core, id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Couldn't remove it from the watch list: " + refused);
  auto clip = quorvantis_lib::clipboard::commands::set_clipboard_enabled(fx->app, *fx->core, true);
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error(), "Couldn't save the setting: " + refused);

  EXPECT_EQ(cmd::tracked_list(*fx->core), before);
  EXPECT_TRUE(fx->app->events_named("tracked-changed").empty());
  // The list is read once more with writes allowed again, to show that no refused change was kept
  // back and applied later.
  sql("PRAGMA query_only=0");
  EXPECT_EQ(cmd::tracked_list(*fx->core), before);
}

}  // namespace
