#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "app/commands.hpp"
#include "app/jobs.hpp"
#include "app/lib.hpp"
#include "app/store.hpp"
#include "core/jobs.hpp"
#include "core/log.hpp"
#include "core/sys/fake/notifier.hpp"
#include "core/sys/platform.hpp"
#include "core/toast.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/run_sync.hpp"
#include "tools/standin/service.hpp"

namespace zc = zelmor_core;
namespace jobs = quorvantis_lib::jobs;
namespace store = quorvantis_lib::store;
using quorvantis_lib::Json;
using namespace std::chrono_literals;

namespace {

using zelmor_core::testing::run_sync;

// gtest builds a new object for each test, so nothing carries over between tests. Members are
// destroyed in reverse order, so the service, declared first, outlives the core fixture that talks
// to it.
struct PriceTest : testing::Test {
  standin::Service service;
  std::unique_ptr<zc::testing::CoreFixture> fx;
  // Shared with the platform handed to the core in SetUp, so the test can read back what the code
  // under test gave it.
  std::shared_ptr<zc::sys::fake::Notifier> notifier = std::make_shared<zc::sys::fake::Notifier>();

  void SetUp() override {
    // The service must run before its base URL is passed to the fixture. A fatal failure here
    // makes gtest skip the test body, which would otherwise use a null `fx`.
    ASSERT_TRUE(service.start());
    fx = std::make_unique<zc::testing::CoreFixture>(zc::sys::Platform{.notifier = notifier},
                                                    service.base_url(), store::kSchema);
    // The tests search stderr for INFO lines as well as warnings, so the log has to let that level
    // through.
    zc::log::configure("info", "never");
  }

  // A watched row created at `created` with an optional last price and target.
  std::int64_t watch(const std::string& query, std::int64_t created,
                     std::optional<double> last = {}, std::optional<double> target = {},
                     std::optional<std::string> title = {}) {
    {
      // The inner block gives the connection back before the store calls below, which take the
      // database itself and not a connection already held.
      auto conn = fx->core->db.lock();
      auto stmt = conn->prepare("INSERT INTO tracked(query, title, created_at) VALUES(?1,?2,?3)");
      stmt->bind(1, query).bind(2, title).bind(3, created);
      EXPECT_TRUE(stmt->run());
    }
    // value() throws if the row is not there, so a failed insert ends the test here instead of
    // handing out a bad id.
    auto id = store::find_id(fx->core->db, query).value();
    // Dated one second back, so a point recorded by a later check sorts after it and this one
    // serves as the previous price.
    if (last) store::insert_point(fx->core->db, id, zc::now_ms() - 1000, *last, {}, {}, "refresh");
    store::set_target(fx->core->db, id, target);
    return id;
  }
  void answer_refresh(Json items) {
    service.force({.path = "/api/price-refresh", .status = 200, .body = Json{{"items", items}}});
  }
  // Runs the job and answers its log lines.
  std::string refresh() { return refresh_run().second; }
  // Runs the job: how it ended, and its log lines.
  std::pair<zc::JobOutcome, std::string> refresh_run() {
    // gtest allows one stderr capture at a time, so this must not be called while another is open.
    // run_sync returns only when the job has ended, so the job's own lines are complete when the
    // capture is read.
    testing::internal::CaptureStderr();
    auto outcome = run_sync(jobs::price_refresh(fx->app));
    return {outcome, testing::internal::GetCapturedStderr()};
  }
  // Returns void because ASSERT_TRUE can only be used in a function that does.
  void sql(const std::string& text) {
    auto conn = fx->core->db.lock();
    ASSERT_TRUE(conn->exec(text)) << text;
  }
  // The toasts shown, once `count` have been handed over (and no more turned up meanwhile).
  std::vector<zc::sys::Toast> toasts(std::size_t count) {
    // First waits for the expected number, then for the queue to run dry, so that a surplus toast
    // is noticed too. The notifier is not cleared between calls, so `count` is the total since the
    // test began, not the number since the last call.
    EXPECT_TRUE(notifier->wait_for_attempts(count)) << "waiting for " << count << " toasts";
    EXPECT_TRUE(zc::toast::wait_idle(60s)) << "waited 60 s for the toasts still on their way";
    auto shown = notifier->shown();
    EXPECT_EQ(shown.size(), count);
    return shown;
  }
  // Targets carry the query string, hence the prefix match; they come in the order the service
  // received them.
  std::vector<std::string> refresh_targets() {
    std::vector<std::string> out;
    for (const auto& r : service.requests())
      if (r.target.starts_with("/api/price-refresh")) out.push_back(r.target);
    return out;
  }
  // Oldest first, so back() is the newest price; the tests index on that order.
  std::vector<quorvantis_lib::PricePoint> points(std::int64_t id) {
    auto conn = fx->core->db.lock();
    return store::history(*conn, id, 1000);
  }
  // Runs `work` on another thread while the service holds the refresh answer back, removes the
  // product `gone` once the request has come, then lets the answer go; what `work` answered.
  template <class Work>
  auto removed_while_held(std::int64_t gone, Work work) {
    service.force({.path = "/api/price-refresh", .hold = true});
    // launch::async forces a real thread. With a deferred start the work would only begin at
    // get(), and the loop below would wait for a request that never comes.
    auto run = std::async(std::launch::async, work);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Waits for the first refresh request, so the test must not have made one before. The deadline
    // turns a missing request into a failed check instead of a hang.
    while (refresh_targets().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(refresh_targets().size(), 1u) << "waited 60 s for the refresh request";
    EXPECT_TRUE(store::remove_tracked(fx->core->db, gone));
    // Must come before get(): the work is blocked on the held answer, and get() is blocked on the
    // work.
    service.release_held();
    return run.get();
  }
  // The points stored for a product, whether or not it is still watched.
  std::int64_t stored_points(std::int64_t id) {
    auto conn = fx->core->db.lock();
    auto stmt = conn->prepare("SELECT count(*) FROM price_history WHERE tracked_id=?1");
    stmt->bind(1, id);
    EXPECT_TRUE(stmt->step().value());
    // An unreadable count becomes -1, so it can't pass for the 0 that the removal tests expect.
    return stmt->int64(0).value_or(-1);
  }
  // Empty both for a product never checked and for one no longer in the list.
  std::optional<std::int64_t> last_checked(std::int64_t id) {
    for (const auto& it : store::list_tracked(fx->core->db))
      if (it.id == id) return it.last_checked;
    return std::nullopt;
  }
};

// An empty list ends the job before it sends a request, logs a line or raises an event.
TEST_F(PriceTest, EmptyWatchListDoesNothing) {
  EXPECT_EQ(refresh(), "");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(fx->app->events().empty());
}

TEST_F(PriceTest, OneRequestNewestFirstAgainstTheStandIn) {
  auto ipad = watch("ipad air", 100);
  auto ps5 = watch("ps5 slim", 200);
  auto odd = watch("odd|query", 50);
  auto log = refresh();
  ASSERT_EQ(refresh_targets().size(), 1u);
  // Newest first by creation time: 200, 100, 50. The queries are joined with a bar and then
  // encoded, so the bar inside the third query comes out as the same %7C.
  EXPECT_EQ(refresh_targets()[0],
            "/api/price-refresh?cacheOnly=1&items=ps5%20slim%7Cipad%20air%7Codd%7Cquery");
  EXPECT_NE(log.find("INFO  quorvantis_lib::jobs] price-refresh: 3 items, 0 drops\n"),
            std::string::npos)
      << log;
  // The stand-in knows the two products: their prices and titles are stored.
  EXPECT_EQ(points(ipad).size(), 1u);
  EXPECT_EQ(points(ps5).size(), 1u);
  EXPECT_EQ(points(ps5)[0].source, "refresh");
  EXPECT_TRUE(points(odd).empty());
  for (const auto& it : store::list_tracked(fx->core->db))
    if (it.id != odd) EXPECT_TRUE(it.title.has_value()) << it.query;
  // One event for the whole check, although two products changed.
  EXPECT_EQ(fx->app->events_named("tracked-changed").size(), 1u);

  // A drop at the service more than 3 % below the last price raises a toast.
  ASSERT_TRUE(service.drop_price("ps5 slim", 10));
  log = refresh();
  // A total of one also proves that the first check was silent: it had no earlier price to compare
  // with.
  auto shown = toasts(1);
  EXPECT_TRUE(shown[0].title.starts_with("Price drop: ")) << shown[0].title;
  EXPECT_NE(log.find("price-refresh: 3 items, 1 drops"), std::string::npos) << log;
}

TEST_F(PriceTest, RulesAndBodies) {
  struct Case {
    const char* name;
    std::optional<double> last, target;
    Json item;
    const char* body;  // "" for no toast
  };
  // A drop has to be more than 3 %: from 100, the price 97 is exactly 3 % and silent, while 96.99
  // is 3.01 % and announced. A target is met at equality: 50 meets 50 but not 49.99. A drop gives
  // the old and new price, a target alone gives the "Now" form, and both together add the target
  // to the drop text.
  const Case cases[] = {
      {"three_percent_is_no_drop", 100, {}, {{"price", 97}, {"store", "Amazon"}}, ""},
      {"more_than_three_percent",
       100,
       {},
       {{"price", 96.99}, {"store", "Amazon"}},
       "$100.00 \u2192 $96.99 at Amazon"},
      {"target_hit_without_store",
       {},
       50,
       {{"price", 50}},
       "Now $50.00 at  \u2014 under your target price"},
      {"both",
       100,
       90,
       {{"price", 80}, {"store", "Best Buy"}},
       "$100.00 \u2192 $80.00 at Best Buy \u00b7 under your target"},
      {"above_target", {}, 49.99, {{"price", 50}}, ""},
      {"no_last_price_never_drops", {}, {}, {{"price", 1}}, ""},
      {"found_false", 100, 200, {{"price", 1}, {"found", false}}, ""},
      {"price_as_string", 100, 200, {{"price", "1"}}, ""},
  };
  std::size_t expected_toasts = 0;
  for (const auto& c : cases) {
    auto id = watch(c.name, 1, c.last, c.target);
    Json item = c.item;
    item["query"] = c.name;
    // Items count as found unless the case says otherwise, so only "found_false" tests that field.
    if (!item.contains("found")) item["found"] = true;
    answer_refresh(Json::array({item}));
    refresh();
    // Holds for unusable items too: an answer that arrived marks the product checked, even if it
    // gave no price.
    EXPECT_TRUE(last_checked(id).has_value()) << c.name;
    if (*c.body != '\0') {
      auto shown = toasts(++expected_toasts);
      EXPECT_EQ(shown.back().title, std::string("Price drop: ") + c.name);
      EXPECT_EQ(shown.back().body, c.body) << c.name;
    }
    // Leaves one product on the list for the next case, so its request and result are its own.
    store::remove_tracked(fx->core->db, id);
  }
  // The last four cases expect silence and no later call would notice a toast from them, so the
  // total is checked once more.
  toasts(expected_toasts);
}

TEST_F(PriceTest, TargetFiresOnEveryCheckWhileItHolds) {
  auto id = watch("kindle paperwhite", 1, {}, 200.0);
  auto log = refresh();  // the stand-in's $159.99, under the target
  EXPECT_NE(log.find("1 items, 1 drops"), std::string::npos) << log;
  ASSERT_EQ(points(id).size(), 1u);
  // The same price again: no new point, and the reminder again.
  log = refresh();
  EXPECT_NE(log.find("1 items, 1 drops"), std::string::npos) << log;
  // An unchanged price adds no point, but the target rule looks only at the current price and so
  // fires again.
  EXPECT_EQ(points(id).size(), 1u);
  auto shown = toasts(2);
  EXPECT_EQ(shown[1].body, "Now $159.99 at Amazon \u2014 under your target price");
}

// With the service failing, the fetch falls back to the stored answer of the last check. That
// copy is no check: nothing is recorded or marked checked, no toast, one warning, and the job
// reports why it could not check; with the service back, the next check works as before.
TEST_F(PriceTest, AStoredCopyIsNoCheck) {
  auto id = watch("kindle paperwhite", 1, {}, 200.0);
  // Registers the job under its name, since the failing runs below go through run_job, which looks
  // it up and gives the error as the user would see it.
  fx->core->jobs.replace({zc::JobSpec{"price-refresh", zc::Interval{21'600s, 45s},
                                      quorvantis_lib::price_refresh_launcher()}});
  auto [done, log] = refresh_run();
  ASSERT_TRUE(done) << done.error();
  toasts(1);
  const auto checked = last_checked(id);
  ASSERT_TRUE(checked.has_value());
  // A newer price than the stored answer's, as if the user had compared meanwhile.
  ASSERT_TRUE(store::insert_point(fx->core->db, id, zc::now_ms(), 170.0, {}, {}, "compare"));
  // Taken before the loop; the comparison at the end shows that the good check in the middle did
  // raise an event.
  const auto events = fx->app->events_named("tracked-changed").size();

  struct Case {
    const char* name;
    std::function<void()> break_service;
    const char* warning;
    const char* reason;
  };
  // The order matters: the forced 503 can be cleared again for the good check in between, while
  // stopping the service comes last.
  const Case cases[] = {
      {"answers 503", [&] { service.force({.path = "/api/price-refresh", .status = 503}); },
       "WARN  quorvantis_lib::jobs] price-refresh: the service answered with an error; its stored "
       "answer was not used, nothing was checked\n",
       "the price service's answer could not be used"},
      {"unreachable", [&] { service.stop(); },
       "WARN  quorvantis_lib::jobs] price-refresh: the service could not be reached; its stored "
       "answer was not used, nothing was checked\n",
       "the price service can't be reached"},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.name) == "unreachable") {
      // First the service back: the next check records and alerts as before.
      service.clear_forced();
      ASSERT_TRUE(service.set_price("kindle paperwhite", 149.0));
      auto [back, back_log] = refresh_run();
      ASSERT_TRUE(back) << back.error();
      EXPECT_NE(back_log.find("1 items, 1 drops"), std::string::npos) << back_log;
      ASSERT_EQ(points(id).back().price, 149.0);
      // The old price shown is 170, the newest stored point, though it came from a comparison and
      // not a check. 149 is about 12 % below it and under the target of 200, so both rules apply.
      auto shown = toasts(2);
      EXPECT_EQ(shown[1].body, "$170.00 \u2192 $149.00 at Amazon \u00b7 under your target");
    }
    // These are read after the recovery check, which adds a point and an event of its own, and
    // before the service is broken.
    const auto before = points(id);
    const auto checked_before = last_checked(id);
    const auto events_before = fx->app->events_named("tracked-changed").size();
    c.break_service();
    testing::internal::CaptureStderr();
    auto ran = run_sync(zc::jobs::run_job(fx->app, *fx->core, "price-refresh"));
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error(), std::string("Couldn't check prices: ") + c.reason +
                               ". Nothing was changed; try again later.");
    EXPECT_NE(lines.find(c.warning), std::string::npos) << c.name << ": " << lines;
    std::size_t job_lines = 0;  // (a toast's own line may come late from its thread)
    // Each search starts one past the last hit, so every line of the job is counted once. Exactly
    // one means the warning stands without a summary line.
    for (auto at = lines.find("quorvantis_lib::jobs]"); at != std::string::npos;
         at = lines.find("quorvantis_lib::jobs]", at + 1))
      ++job_lines;
    EXPECT_EQ(job_lines, 1u) << c.name << ": " << lines;
    EXPECT_EQ(points(id).size(), before.size()) << c.name;
    EXPECT_EQ(last_checked(id), checked_before) << c.name;
    EXPECT_EQ(fx->app->events_named("tracked-changed").size(), events_before) << c.name;
  }
  EXPECT_GT(fx->app->events_named("tracked-changed").size(), events);
  ASSERT_TRUE(zc::toast::wait_idle(60s)) << "waited 60 s for the toasts still on their way";
  // One toast from the first check and one from the recovery; neither failing run tried to send
  // any.
  EXPECT_EQ(notifier->attempts(), 2u);
}

// The service answers late, and the user removes one of the products meanwhile: it stays
// removed, with its history, and its price is not announced.
TEST_F(PriceTest, AProductRemovedWhileTheCheckIsOutStaysRemoved) {
  auto kept = watch("ps5 slim", 2, 500.0);
  auto gone = watch("ipad air", 1, 600.0);  // no title: the check would fill it in
  auto [done, log] = removed_while_held(gone, [&] { return refresh_run(); });
  ASSERT_TRUE(done) << done.error();
  // The item count comes from the list as it was when the request went out, so it is still 2. Both
  // prices fell by more than 3 % (500 to 439, 600 to 549), but only the product still watched
  // counts as a drop.
  EXPECT_NE(log.find("price-refresh: 2 items, 1 drops"), std::string::npos) << log;

  auto items = store::list_tracked(fx->core->db);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, kept);
  EXPECT_EQ(items[0].last_price, 439.0);
  EXPECT_EQ(store::find_id(fx->core->db, "ipad air"), std::nullopt);
  EXPECT_EQ(stored_points(gone), 0);
  auto shown = toasts(1);
  // The row was seeded without a title; the one in the toast came with the answer.
  EXPECT_EQ(shown[0].title, "Price drop: PlayStation 5 Slim Console");
}

// The same for a staged drop: the product removed while the request is out is not written
// back and nothing is announced; the command answers as for a product not watched.
TEST_F(PriceTest, AStagedDropOnAProductRemovedMeanwhileStagesNothing) {
  auto gone = watch("ipad air", 1, 600.0);
  auto staged = removed_while_held(
      gone, [&] { return run_sync(quorvantis_lib::commands::simulate_drop(fx->app, gone)); });
  // The product existed when the command started, so this error comes from looking again after the
  // answer arrived.
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "not tracked");
  EXPECT_EQ(store::find_id(fx->core->db, "ipad air"), std::nullopt);
  EXPECT_EQ(stored_points(gone), 0);
  toasts(0);
}

TEST_F(PriceTest, ACheckWhoseWritesFailSaysSo) {
  auto id = watch("ipad air", 1, 600.0);
  // Makes SQLite refuse writes on this connection while reads go on, so the fetch succeeds and
  // only the saving fails. The seed row has to be written before this.
  sql("PRAGMA query_only=1");
  auto [done, log] = refresh_run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Couldn't save the checked prices: attempt to write a readonly database");
  EXPECT_NE(log.find("WARN  quorvantis_lib::jobs] price-refresh: 1 of the checked products could "
                     "not be saved: attempt to write a readonly database\n"),
            std::string::npos)
      << log;
  sql("PRAGMA query_only=0");
  // Only the seeded 600 is there, and the product still counts as never checked.
  EXPECT_EQ(points(id).size(), 1u);
  EXPECT_FALSE(last_checked(id).has_value());
  // The price fell (600 to the service's 549), but nothing of it was saved: no announcement.
  toasts(0);
}

TEST_F(PriceTest, FailuresAreLoggedAndChangeNothing) {
  // No check has succeeded before in this test, so there is no stored answer to fall back on and
  // the warning names the fetch error itself.
  auto id = watch("gopro hero 13", 1, 300.0);
  struct Case {
    standin::Forced rule;
    const char* warning;
  };
  const Case cases[] = {
      {{.path = "/api/price-refresh", .status = 500}, "price-refresh: HTTP 500 for "},
      {{.path = "/api/price-refresh", .mode = standin::BodyMode::kInvalidJson},
       "price-refresh: The price service's answer could not be read.\n"},
      {{.path = "/api/price-refresh", .mode = standin::BodyMode::kTruncated},
       "price-refresh: The price service's answer was cut off.\n"},
  };
  for (const auto& c : cases) {
    service.force(c.rule);
    auto log = refresh();
    EXPECT_NE(log.find(std::string("WARN  quorvantis_lib::jobs] ") + c.warning), std::string::npos)
        << log;
    // The summary line with the drop count is written only when a check went through.
    EXPECT_EQ(log.find(" drops"), std::string::npos);
  }
  EXPECT_EQ(points(id).size(), 1u);
  EXPECT_FALSE(last_checked(id).has_value());
  EXPECT_TRUE(fx->app->events_named("tracked-changed").empty());
}

TEST_F(PriceTest, OddAnswersNeverCrash) {
  auto a = watch("alpha", 1, 10.0, 5.0);
  watch("beta", 2);
  // Each body breaks the expected shape in another way: no list, null or an object in its place,
  // items of the wrong type, "found" as text, wrong types beside a good price, and an array at the
  // top. Only the fifth holds a usable price.
  const char* bodies[] = {
      R"({})",
      R"({"items":null})",
      R"({"items":{"query":"alpha"}})",
      R"({"items":[null,1,"x",[],{"query":5},{"query":"alpha","found":"true","price":1}]})",
      R"({"items":[{"query":"alpha","found":true,"price":1,"store":7,"link":[],"title":{},"source":null}]})",
      R"([1,2,3])",
  };
  for (const char* body : bodies) {
    service.force({.path = "/api/price-refresh", .status = 200, .body = Json::parse(body)});
    refresh();
  }
  // The last object item was usable: recorded with the default source and no store.
  auto pts = points(a);
  // The seeded 10 and the 1 from the fifth body; the other bodies recorded nothing.
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[1].source, "refresh");
  EXPECT_FALSE(pts[1].store.has_value());
  // Two items for one query are both processed against the same snapshot (last price 1).
  answer_refresh(Json::array({{{"query", "alpha"}, {"found", true}, {"price", 0.9}},
                              {{"query", "alpha"}, {"found", true}, {"price", 0.8}}}));
  auto log = refresh();
  EXPECT_NE(log.find("2 items, 2 drops"), std::string::npos) << log;
  // An enormous answer is read through.
  Json many = Json::array();
  for (int i = 0; i < 20000; ++i) many.push_back({{"query", "q" + std::to_string(i)}});
  answer_refresh(many);
  log = refresh();
  // The first number counts watched products, not items in the answer: 20000 items arrive, none
  // matches alpha or beta, and it still says 2.
  EXPECT_NE(log.find("2 items, 0 drops"), std::string::npos) << log;
}

TEST_F(PriceTest, NotificationsOffStillCountsHits) {
  ASSERT_TRUE(fx->core->db.set_setting("notifications", "0"));
  watch("a", 1, 100.0);
  watch("b", 2);
  watch("c", 3);
  answer_refresh(Json::array({{{"query", "a"}, {"found", true}, {"price", 50}}}));
  auto log = refresh();
  // Products missing from the answer, here b and c, still count as items; a fell from 100 to 50
  // and is the one drop.
  EXPECT_NE(log.find("price-refresh: 3 items, 1 drops"), std::string::npos) << log;
  ASSERT_TRUE(zc::toast::wait_idle(60s)) << "waited 60 s for the toasts still on their way";
  // Checks attempts, not toasts shown: with the setting off the notifier is not even called.
  EXPECT_EQ(notifier->attempts(), 0u);
}

struct DigestCase {
  const char* name;
  // (query, title, points oldest first), created in list order reversed (first = newest)
  std::vector<std::tuple<std::string, std::optional<std::string>, std::vector<double>>> rows;
  const char* body;  // "" for no toast
};

TEST_F(PriceTest, DigestTexts) {
  const std::string long_name(60, 'n');
  // The drop is in dollars between a product's earlier and latest point; a single point or a rise
  // is none. Newer (10 to 5) and Older (20 to 15) both fell $5.00, and the one further down the
  // list wins although its percentage is smaller. A fall of 0.004 still counts as a drop, though
  // it prints as $0.00.
  const DigestCase cases[] = {
      {"empty", {}, ""},
      {"one_drop",
       {{"a", "Alpha", {5}}, {"b", "Bravo", {120, 100}}, {"c", {}, {10, 12}}},
       "3 watched \u00b7 biggest drop: Bravo \u2212$20.00"},
      {"nothing_dropped",
       {{"a", {}, {10, 12}}, {"b", {}, {7, 7}}},
       "2 watched \u2014 prices checked, nothing dropped yet."},
      {"tie_goes_further_down",
       {{"new", "Newer", {10, 5}}, {"old", "Older", {20, 15}}},
       "2 watched \u00b7 biggest drop: Older \u2212$5.00"},
      {"query_when_no_title_and_shortened",
       {{long_name, {}, {3, 1}}},
       "1 watched \u00b7 biggest drop: nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\u2026 "
       "\u2212$2.00"},
      {"tiny_drop", {{"a", "A", {10.004, 10.0}}}, "1 watched \u00b7 biggest drop: A \u2212$0.00"},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    {
      auto conn = fx->core->db.lock();
      ASSERT_TRUE(conn->exec("DELETE FROM tracked"));
    }
    std::int64_t created = 1000;
    for (const auto& [q, title, prices] : c.rows) {
      // Counts down from 1000, so the first row of a case is the newest and heads the list. No
      // last price is passed, because the loop below writes the whole history with times 1, 2 and
      // so on.
      auto id = watch(q, created--, {}, {}, title);
      std::int64_t ts = 1;
      for (double p : prices) store::insert_point(fx->core->db, id, ts++, p, {}, {}, "refresh");
    }
    run_sync(jobs::watch_digest(fx->app));
    // An unwanted toast from a silent case shows up in the next total, or in the final one after
    // the loop.
    if (*c.body == '\0') continue;
    auto shown = toasts(++expected);
    EXPECT_EQ(shown.back().title, "Your watched prices");
    EXPECT_EQ(shown.back().body, c.body) << c.name;
  }
  toasts(expected);
}

TEST_F(PriceTest, SimulateDropWorkedExamples) {
  struct Case {
    const char* name;
    std::optional<double> last;
    Json item;  // the refresh answer's first item; null for an answer without items
    const char* answer;
    std::vector<double> staged;  // oldest first, the forced point last
    const char* store;
  };
  // Without demoDrop the old price is the new one plus 16 %: 10 gives 11.60, the last price 50
  // gives 58.00, and with neither the new price is 99, giving 114.84. With demoDrop but no numeric
  // oldPrice it is the item's price plus 15 %: 100 gives 115.00. The seven earlier points lie 2,
  // 1, 0, 1.5, 0.5, 2 and 1 above the old price.
  const Case cases[] = {
      {"no_price_no_history",
       {},
       nullptr,
       "Staged drop $114.84 \u2192 $99.00",
       {116.84, 115.84, 114.84, 116.34, 115.34, 116.84, 115.84, 99.0},
       "Amazon"},
      {"item_price_10",
       {},
       {{"price", 10}, {"store", "Target"}},
       "Staged drop $11.60 \u2192 $10.00",
       {13.6, 12.6, 11.6, 13.1, 12.1, 13.6, 12.6, 10},
       "Target"},
      {"demo_new_price_only",
       {},
       {{"price", 100}, {"store", "Shop"}, {"demoDrop", {{"newPrice", 80}}}},
       "Staged drop $115.00 \u2192 $80.00",
       {},
       "Amazon"},
      {"demo_old_price_string",
       {},
       {{"price", 100}, {"demoDrop", {{"oldPrice", "x"}, {"store", "Zed"}}}},
       "Staged drop $115.00 \u2192 $100.00",
       {},
       "Zed"},
      {"last_price_fallback",
       50.0,
       {{"found", false}},
       "Staged drop $58.00 \u2192 $50.00",
       {},
       "Amazon"},
  };
  std::size_t toast_count = 0;
  for (const auto& c : cases) {
    // The case name is also the query, so each case sends a request of its own and does not meet
    // an answer cached for an earlier one.
    auto id = watch(c.name, 1, c.last);
    Json items = c.item.is_null() ? Json::array() : Json::array({c.item});
    if (!c.item.is_null()) items[0]["link"] = "https://shop.example/item";
    answer_refresh(items);
    auto r = run_sync(quorvantis_lib::commands::simulate_drop(fx->app, id));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, Json(c.answer)) << c.name;
    auto pts = points(id);
    // Staging replaces the history: the case seeded with a last price also ends with eight points,
    // all marked "demo".
    ASSERT_EQ(pts.size(), 8u) << c.name;
    if (!c.staged.empty()) {
      // The prices come out of a multiplication, so they are compared with a small tolerance.
      for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(pts[i].price, c.staged[i], 1e-9) << c.name;
    }
    for (const auto& p : pts) {
      EXPECT_EQ(p.source, "demo");
      EXPECT_EQ(p.store, c.store) << c.name;
      EXPECT_EQ(p.link.has_value(), !c.item.is_null()) << c.name;
    }
    // A day is 86,400,000 ms; the bound is a little lower to leave some slack.
    EXPECT_GT(pts[7].ts - pts[6].ts, 86'000'000);  // a day apart, the last one now
    auto shown = toasts(++toast_count);
    EXPECT_EQ(shown.back().title, std::string("Price drop: ") + c.name);
    store::remove_tracked(fx->core->db, id);
  }
  // One event per staged drop; seeding and removing rows through the store raise none.
  EXPECT_EQ(fx->app->events_named("tracked-changed").size(), std::size(cases));
}

TEST_F(PriceTest, SimulateDropNotTrackedAndCachedWithinTheHour) {
  auto r = run_sync(quorvantis_lib::commands::simulate_drop(fx->app, 4242));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not tracked");
  // An unknown id is refused before anything is sent to the service.
  EXPECT_TRUE(service.requests().empty());

  auto id = watch("ipad air", 1);
  ASSERT_TRUE(run_sync(quorvantis_lib::commands::simulate_drop(fx->app, id)));
  auto first = points(id);
  ASSERT_TRUE(run_sync(quorvantis_lib::commands::simulate_drop(fx->app, id)));
  EXPECT_EQ(refresh_targets().size(), 1u);  // the second used the cached answer
  auto second = points(id);
  // Still eight, not sixteen: the cached answer is staged again in place of the first history,
  // with times no older than before.
  ASSERT_EQ(second.size(), 8u);
  EXPECT_GE(second[7].ts, first[7].ts);
  // A failed fetch leaves the history alone.
  {
    // Without emptying the cache the command would use the earlier answer and never meet the
    // forced 500. The block also gives the connection back before the command runs.
    auto conn = fx->core->db.lock();
    ASSERT_TRUE(conn->exec("DELETE FROM http_cache"));
  }
  service.force({.path = "/api/price-refresh", .status = 500});
  r = run_sync(quorvantis_lib::commands::simulate_drop(fx->app, id));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("HTTP 500 for ")) << r.error();
  EXPECT_EQ(points(id).size(), 8u);
}

}  // namespace
