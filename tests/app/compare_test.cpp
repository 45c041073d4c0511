#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "app/commands.hpp"
#include "app/jobs.hpp"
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

TEST(CheapestOffer, FirstLowestNumericPrice) {
  auto items = Json::parse(
      R"([{"price":12.5,"store":"A"},{"price":9,"store":"B"},{"price":"7","store":"C"},
          {"price":9.0,"store":"D"},{"store":"E"},{"price":null}])");
  const Json* best = cmd::cheapest_offer(items);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ((*best)["store"], "B");
  EXPECT_EQ(cmd::cheapest_offer(Json::parse(R"([{"price":"1"}])")), nullptr);
  EXPECT_EQ(cmd::cheapest_offer(Json::parse(R"({"price":1})")), nullptr);
  EXPECT_EQ(cmd::cheapest_offer(Json::parse(R"([1, "x", null])")), nullptr);
}

TEST(Formatting, TruncateTitleAndMoney) {
  std::string e48, e49;
  for (int i = 0; i < 48; ++i) e48 += "\xC3\xA9";
  e49 = e48 + "\xC3\xA9";
  EXPECT_EQ(quorvantis_lib::jobs::truncate_title(e48), e48);
  std::string e47 = e48.substr(0, 94);
  EXPECT_EQ(quorvantis_lib::jobs::truncate_title(e49), e47 + "\u2026");
  EXPECT_EQ(quorvantis_lib::jobs::truncate_title(std::string(49, 'a')),
            std::string(47, 'a') + "\u2026");
  struct Money {
    double v;
    const char* text;
  };
  // 0.125, 0.375, 2.5/100… have exact binary forms: ties go to the even digit.
  for (auto m : {Money{0.125, "0.12"}, Money{0.375, "0.38"}, Money{1.625, "1.62"},
                 Money{2.675, "2.67"}, Money{114.84, "114.84"}, Money{99, "99.00"},
                 Money{1234567.891, "1234567.89"}, Money{0.004, "0.00"}, Money{-3.5, "-3.50"}})
    EXPECT_EQ(quorvantis_lib::jobs::money(m.v), m.text) << m.v;
}

// A real Core against the stand-in service on a loopback port.
struct ServiceTest : testing::Test {
  standin::Service service;
  std::unique_ptr<zc::testing::CoreFixture> fx;
  void SetUp() override {
    ASSERT_TRUE(service.start());
    fx = std::make_unique<zc::testing::CoreFixture>(service.base_url(), store::kSchema);
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r.target);
    return out;
  }
  std::vector<quorvantis_lib::PricePoint> points(std::int64_t id) {
    auto conn = fx->core->db.lock();
    return store::history(*conn, id, 1000);
  }
};

TEST_F(ServiceTest, CompareRecordsTheCheapestOfferOfAWatchedQuery) {
  auto answer = run_sync(cmd::compare(fx->app, fx->core, "\tSony   WH-1000XM5"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(targets().back(), "/api/compare?q=sony%20wh-1000xm5");
  EXPECT_EQ((*answer)["cacheSource"], "live");
  EXPECT_EQ((*answer)["tracked"], false);
  EXPECT_TRUE((*answer)["items"].is_array());
  EXPECT_TRUE(store::list_tracked(fx->core->db).empty());  // not watched: no store write

  auto id = store::upsert_tracked(fx->core->db, "sony wh-1000xm5", {}, {});
  answer = run_sync(cmd::compare(fx->app, fx->core, "sony wh-1000xm5"));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["cacheSource"], "cache");  // six hours
  EXPECT_EQ((*answer)["tracked"], true);
  auto pts = points(id);
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_EQ(pts[0].source, "compare");
  EXPECT_EQ(pts[0].price, cmd::cheapest_offer((*answer)["items"])->at("price").get<double>());
  EXPECT_TRUE(store::list_tracked(fx->core->db)[0].last_checked.has_value());
  EXPECT_TRUE(fx->app->events_named("tracked-changed").empty());  // compare emits nothing
}

TEST_F(ServiceTest, CompareAnswersThatAreNoOfferList) {
  auto id = store::upsert_tracked(fx->core->db, "odd", {}, {});
  struct Case {
    const char* body;
    bool recorded;
  };
  for (
      auto c :
      {Case{"null", false}, Case{"[1,2]", false}, Case{R"("text")", false},
       Case{R"({"items":"no"})", false}, Case{R"({"items":[{"price":"7"},{"price":null}]})", false},
       Case{
           R"({"items":[{"price":12.5},{"price":9,"store":"B"},{"price":"7"},{"price":9.0}],"cacheSource":"x","tracked":"y"})",
           true}}) {
    service.force({.path = "/api/compare", .status = 200, .body = Json::parse(c.body)});
    auto answer = run_sync(cmd::compare(fx->app, fx->core, "odd"));
    ASSERT_TRUE(answer) << c.body;
    ASSERT_TRUE(answer->is_object()) << c.body;
    EXPECT_EQ((*answer)["tracked"], true);
    EXPECT_EQ((*answer)["cacheSource"], "live");
    EXPECT_EQ(points(id).size(), c.recorded ? 1u : 0u) << c.body;
    {  // the next answer must not come from the six-hour cache
      auto conn = fx->core->db.lock();
      (void)conn->exec("DELETE FROM http_cache");
    }
  }
  EXPECT_EQ(points(id)[0].price, 9.0);
  EXPECT_EQ(points(id)[0].store, "B");
  // Only the two keys for null.
  service.force({.path = "/api/compare", .status = 200, .body = Json(nullptr)});
  auto answer = run_sync(cmd::compare(fx->app, fx->core, "other"));
  EXPECT_EQ(answer->dump(), R"({"cacheSource":"live","tracked":false})");
}

TEST_F(ServiceTest, CompareFailuresAreTheFetchError) {
  service.force({.path = "/api/compare", .status = 500});
  auto answer = run_sync(cmd::compare(fx->app, fx->core, "whatever product"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("HTTP 500 for " + service.base_url() + "/api/compare?q="))
      << answer.error();
  service.force({.path = "/api/compare", .mode = standin::BodyMode::kInvalidJson});
  answer = run_sync(cmd::compare(fx->app, fx->core, "whatever product"));
  ASSERT_FALSE(answer);
  // White space only asks for the empty query.
  service.clear_forced();
  answer = run_sync(cmd::compare(fx->app, fx->core, " \t "));
  EXPECT_EQ(targets().back(), "/api/compare?q=");
}

TEST_F(ServiceTest, TrackedAdd) {
  auto add = [&](std::string q, std::optional<std::string> title, std::optional<std::string> thumb,
                 std::optional<double> price) {
    return run_sync(cmd::tracked_add(fx->app, fx->core, std::move(q), std::move(title),
                                     std::move(thumb), price, std::string("Shop"),
                                     std::string("https://shop/x")));
  };
  auto empty = add("  \t ", "T", {}, 5.0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "empty");
  EXPECT_TRUE(fx->app->events_named("tracked-changed").empty());

  auto first = add("Kindle  Paperwhite", "Kindle", "k.png", 139.99);
  ASSERT_TRUE(first);
  auto again = add("kindle paperwhite", {}, "other.png", 139.99);
  ASSERT_TRUE(again);
  EXPECT_EQ(*first, *again);
  auto id = first->get<std::int64_t>();
  EXPECT_EQ(points(id).size(), 1u);  // the same price again is skipped
  auto items = store::list_tracked(fx->core->db);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Kindle");
  EXPECT_EQ(items[0].thumbnail, "k.png");
  EXPECT_FALSE(items[0].last_checked.has_value());
  ASSERT_TRUE(add("kindle paperwhite", "Kindle Paperwhite 16 GB", {}, {}));
  items = store::list_tracked(fx->core->db);
  EXPECT_EQ(items[0].title, "Kindle Paperwhite 16 GB");
  EXPECT_EQ(items[0].thumbnail, "k.png");
  EXPECT_EQ(points(id).size(), 1u);
  EXPECT_EQ(fx->app->events_named("tracked-changed").size(), 3u);
  EXPECT_EQ(points(id)[0].store, "Shop");
  EXPECT_EQ(points(id)[0].source, "compare");
}

}  // namespace
