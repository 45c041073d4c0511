// The product against a hostile service of the test's own on a loopback port: answers that
// would crash or fool a reader that trusts them, and a service that never answers, through the
// page's commands and the price check.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "app/dispatch.hpp"
#include "app/jobs.hpp"
#include "app/store.hpp"
#include "core/startup.hpp"
#include "core/sys/fake/autostart.hpp"
#include "core/sys/fake/package.hpp"
#include "core/sys/fake/registry.hpp"
#include "core/sys/fake/startup_task.hpp"
#include "core/sys/platform.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/run_sync.hpp"
#include "tests/support/silent_server.hpp"

namespace zc = zelmor_core;
namespace store = quorvantis_lib::store;
using quorvantis_lib::Json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUnreadable = "The price service's answer could not be read.";

shell::Builder with_dispatcher() {
  shell::Builder b;
  b.command_handler = quorvantis_lib::invoke_handler;
  return b;
}

std::string deep_items(std::size_t depth) {
  return R"({"items":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// A service whose answer to each path (without its query) the test sets, as raw text.
struct HostileService {
  zc::testing::HttpServer server;
  std::mutex mutex;
  std::map<std::string, std::string> bodies;
  std::map<std::string, int> asked;

  HostileService() {
    server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      ++asked[req.path];
      res.set_content(bodies[req.path], "application/json");
    });
    server.start();
  }
  void answer(const std::string& path, std::string body) {
    std::lock_guard lock(mutex);
    bodies[path] = std::move(body);
  }
  int times_asked(const std::string& path) {
    std::lock_guard lock(mutex);
    return asked[path];
  }
};

struct AnswersTest : testing::Test {
  HostileService service;
  std::unique_ptr<zc::testing::CoreFixture> fx;

  void SetUp() override {
    fx = std::make_unique<zc::testing::CoreFixture>(service.server.base(), store::kSchema, 30s,
                                                    with_dispatcher());
  }
  // (ok, value or error) of a call from the main window's page.
  std::pair<bool, Json> call(const std::string& cmd, Json args) {
    auto fut = fx->app->page_call("main", cmd, std::move(args));
    if (fut.wait_for(60s) != std::future_status::ready) return {false, "waited 60 s: no answer"};
    return fut.get();
  }
  std::int64_t stored_answers() {
    auto conn = fx->core->db.lock();
    auto stmt = conn->prepare("SELECT count(*) FROM http_cache");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt->int64(0).value_or(-1);
  }
  std::vector<quorvantis_lib::PricePoint> points(std::int64_t id) {
    auto conn = fx->core->db.lock();
    return store::history(*conn, id, 1000);
  }
};

// Nested 100,000 deep: each command answers a plain error, nothing is stored (so the next
// call asks the service again rather than crash on a stored copy), and the page is not told
// it is offline.
TEST_F(AnswersTest, DeepNestingIsRefusedOnEveryPathAndNeverStored) {
  for (const char* path : {"/api/compare", "/api/price-refresh", "/suggest"})
    service.answer(path, deep_items(100'000));
  auto id = *store::upsert_tracked(fx->core->db, "ipad air", {}, {});
  for (int round = 1; round <= 2; ++round) {
    auto [ok, value] = call("compare", {{"q", "iPad Air"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, kUnreadable);
    std::tie(ok, value) =
        call("api_get", {{"path", "/suggest?format=site&q=ipad"}, {"maxAgeSec", 300}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, kUnreadable);
    auto checked = zc::testing::run_sync(quorvantis_lib::jobs::price_refresh(fx->app));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(),
              "Couldn't check prices: the price service's answer could not be used. Nothing was "
              "changed; try again later.");
    EXPECT_EQ(stored_answers(), 0) << "round " << round;
    for (const char* path : {"/api/compare", "/api/price-refresh", "/suggest"})
      EXPECT_EQ(service.times_asked(path), round) << path;
  }
  EXPECT_TRUE(points(id).empty());
  EXPECT_TRUE(fx->app->events_named("net-state").empty());
}

// One number too large for a double spoils only its own field: the other offers and products
// are read, recorded and shown.
TEST_F(AnswersTest, AnOverflowingNumberSpoilsOnlyItsField) {
  auto ipad = *store::upsert_tracked(fx->core->db, "ipad air", {}, {});
  service.answer("/api/compare",
                 R"({"query":"ipad air","items":[{"title":"A","price":1e309,"store":"X"},)"
                 R"({"title":"B","price":512.5,"store":"S"}]})");
  auto [ok, value] = call("compare", {{"q", "ipad air"}});
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value["items"][0]["price"], nullptr);
  EXPECT_EQ(value["items"][1]["price"], 512.5);
  EXPECT_EQ(value["cacheSource"], "live");
  ASSERT_EQ(points(ipad).size(), 1u);
  EXPECT_EQ(points(ipad)[0].price, 512.5);
  EXPECT_EQ(points(ipad)[0].store, "S");

  auto alpha = *store::upsert_tracked(fx->core->db, "alpha", {}, {});
  service.answer("/api/price-refresh",
                 R"({"items":[{"query":"alpha","found":true,"price":-1e400,"store":"X"},)"
                 R"({"query":"ipad air","found":true,"price":499,"store":"T"}]})");
  auto checked = zc::testing::run_sync(quorvantis_lib::jobs::price_refresh(fx->app));
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_TRUE(points(alpha).empty());
  ASSERT_EQ(points(ipad).size(), 2u);
  EXPECT_EQ(points(ipad)[1].price, 499.0);
  EXPECT_EQ(points(ipad)[1].store, "T");
}

// A service that takes every request and never answers: 64 comparisons wait on it, and the
// commands that do not need it still answer while all 64 are out.
TEST(HungService, DelaysOnlyTheCommandsThatWaitForIt) {
  // The start-up setting is read from fakes.
  auto registry = std::make_shared<zc::sys::fake::Registry>();
  ASSERT_TRUE(registry->create_key(zc::sys::Hive::kCurrentUser, zc::startup::kRunKey));
  zc::testing::SilentServer silent;
  // No request ends by the client's time-out while the test runs.
  zc::testing::CoreFixture fx(
      zc::sys::Platform{.package = std::make_shared<zc::sys::fake::PackageIdentity>(),
                        .registry = registry,
                        .startup_tasks = std::make_shared<zc::sys::fake::StartupTasks>(),
                        .autostart = std::make_shared<zc::sys::fake::Autostart>()},
      silent.base(), store::kSchema, 600s, with_dispatcher());
  constexpr std::size_t kWaiting = 64;
  std::vector<std::future<std::pair<bool, Json>>> compares;
  for (std::size_t i = 0; i < kWaiting; ++i)
    compares.push_back(
        fx.app->page_call("main", "compare", {{"q", "product " + std::to_string(i)}}));
  ASSERT_EQ(silent.wait_for_connections(kWaiting, 120s), kWaiting)
      << "waited 120 s for the comparisons to reach the hung service";

  for (const char* cmd : {"startup_get", "settings_all", "tracked_list"}) {
    auto answer = fx.app->page_call("main", cmd, Json::object());
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready)
        << "waited 60 s for " << cmd << " while the comparisons were out";
    auto [ok, value] = answer.get();
    EXPECT_TRUE(ok) << cmd << ": " << value;
  }
  std::size_t still_out = 0;
  for (auto& c : compares) still_out += c.wait_for(0s) != std::future_status::ready;
  EXPECT_EQ(still_out, kWaiting) << "comparisons answered before the service let go";

  silent.release();
  for (auto& c : compares) {
    ASSERT_EQ(c.wait_for(120s), std::future_status::ready)
        << "waited 120 s for a comparison once the service let go";
    auto [ok, value] = c.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "network error: The price service can't be reached.");
  }
  ASSERT_EQ(fx.app->events_named("net-state").size(), 1u);
  EXPECT_EQ(fx.app->events_named("net-state")[0].payload, Json({{"offline", true}}));
}

}  // namespace
