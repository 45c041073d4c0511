// The watch list on this machine: listing 1,000 watched products with 60 prices each, recording
// one price, and price-refresh runs over 1,000 and 10,000 watched products against the
// stand-in service on loopback, the request included. During the refresh runs another thread
// reads a setting every millisecond and keeps its longest wait for the database lock: the run
// must never hold the lock while its request is out, so that wait stays at a few milliseconds
// even when the service takes 100 ms to answer.
// Targets: tracked_list under 15 ms, record_price under 50 µs, a refresh run of 1,000 under
// 150 ms, and one of 10,000 within 11 times that (its cost grows with the list, no faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/jobs.hpp"
#include "app/store.hpp"
#include "core/log.hpp"
#include "core/sys/fake/notifier.hpp"
#include "core/sys/platform.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/run_sync.hpp"
#include "tools/standin/fixtures.hpp"
#include "tools/standin/service.hpp"

namespace zc = zelmor_core;
namespace store = quorvantis_lib::store;
using namespace std::chrono_literals;

namespace {

constexpr int kItems = 1000;
constexpr int kPoints = 60;
constexpr std::int64_t kDayMs = 86'400'000;

std::unique_ptr<zc::testing::CoreFixture> make_fixture(std::string base = "http://127.0.0.1:9") {
  // Toasts go to a fake: the figures are the program's, not the desktop's.
  return std::make_unique<zc::testing::CoreFixture>(
      zc::sys::Platform{.notifier = std::make_shared<zc::sys::fake::Notifier>()}, std::move(base),
      store::kSchema);
}

void exec(const zc::Db& db, const char* sql) {
  auto conn = db.lock();
  if (auto stmt = conn->prepare(sql)) (void)stmt->run();
}

// Watched products, each with `points` prices a day apart (the newest a day old), written in
// one transaction.
void fill_watch_list(const zc::Db& db, const std::vector<std::string>& queries, int points) {
  const std::int64_t now = zc::now_ms();
  exec(db, "BEGIN");
  for (std::size_t i = 0; i < queries.size(); ++i) {
    auto id = store::upsert_tracked(db, queries[i], std::nullopt, std::nullopt).value_or(0);
    for (int p = points; p >= 1; --p)
      (void)store::insert_point(db, id, now - p * kDayMs, 100.0 + static_cast<double>((i + p) % 17),
                                "Amazon", "https://www.amazon.com/dp/B0000000", "refresh");
  }
  exec(db, "COMMIT");
}

std::vector<std::string> numbered_queries(std::string_view stem, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(std::string(stem) + " unit " + std::to_string(i));
  return out;
}

void TrackedList(benchmark::State& state) {
  auto fx = make_fixture();
  fill_watch_list(fx->core->db, numbered_queries("sony wh-1000xm5", kItems), kPoints);
  for (auto _ : state) {
    auto list = quorvantis_lib::commands::tracked_list(*fx->core);
    if (list.size() != kItems) state.SkipWithError("the list is not 1,000 items long");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(TrackedList)->Unit(benchmark::kMillisecond);

void RecordPrice(benchmark::State& state) {
  auto fx = make_fixture();
  const auto id =
      store::upsert_tracked(fx->core->db, "ipad air", std::nullopt, std::nullopt).value_or(0);
  const std::optional<std::string> shop = "Amazon", link = "https://www.amazon.com/dp/B0D3J6L2X1";
  double price = 599.0;
  for (auto _ : state) {
    // A new price every time, so each call writes a point.
    price = price == 599.0 ? 579.0 : 599.0;
    if (store::record_price(fx->core->db, id, price, shop, link, "refresh", false) != true)
      state.SkipWithError("the price was not recorded");
  }
}
BENCHMARK(RecordPrice)->Unit(benchmark::kMicrosecond);

// Reads a setting every millisecond on a thread of its own while it lives; keeps the longest
// time one read took, which is the longest wait for the database lock.
class LockProbe {
 public:
  explicit LockProbe(const zc::Db& db)
      : thread_([this, &db] {
          while (!stop_) {
            auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(db.get_setting("notify.digest_time"));
            auto took = std::chrono::steady_clock::now() - start;
            longest_ns_ = std::max<std::int64_t>(longest_ns_, took.count());
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~LockProbe() {
    stop_ = true;
    thread_.join();
  }
  double longest_ms() const { return static_cast<double>(longest_ns_) / 1e6; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> longest_ns_{0};
  std::thread thread_;
};

struct LockFigures {
  double longest_wait_ms = 0;
  double snapshot_ms = 0;  // one `store::watch_rows` of the watch list, under the lock
};
// The refresh runs' lock figures, by benchmark name, for the summary.
std::map<std::string, LockFigures>& longest_waits() {
  static std::map<std::string, LockFigures> waits;
  return waits;
}

// One refresh run per iteration. Every catalogue price moves by 1 % between runs, so each
// run records 1,000 points and raises no toast (a fall under 3 %).
void price_refresh_runs(benchmark::State& state, const char* name,
                        std::chrono::milliseconds answer_delay, int items = kItems) {
  standin::Service service;
  if (auto started = service.start(); !started) return state.SkipWithError(started.error().c_str());
  auto fx = make_fixture(service.base_url());
  const auto& products = standin::catalogue();
  std::vector<std::string> queries;
  for (int i = 0; i < items; ++i)
    queries.push_back(products[i % products.size()].query + " unit " + std::to_string(i));
  // No history yet: the first run records every price and, with no last price, raises no toast.
  fill_watch_list(fx->core->db, queries, 0);
  std::map<std::string, double> base;
  for (const auto& p : products) base[p.query] = standin::current_price(p, {});
  auto set_prices = [&](double factor) {
    for (const auto& [query, price] : base) (void)service.set_price(query, price * factor);
  };

  set_prices(1.0);
  zc::testing::run_sync(quorvantis_lib::jobs::price_refresh(fx->app));  // titles, thumbnails
  if (answer_delay > 0ms) service.force({.path = "/api/price-refresh", .delay = answer_delay});

  double longest = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    set_prices(++run % 2 == 1 ? 0.99 : 1.0);
    state.ResumeTiming();
    LockProbe probe(fx->core->db);
    zc::testing::run_sync(quorvantis_lib::jobs::price_refresh(fx->app));
    longest = std::max(longest, probe.longest_ms());
  }
  const auto requests = service.requests();
  const std::string last = "unit%20" + std::to_string(items - 1);
  if (requests.empty() || requests.back().target.find(last) == std::string::npos)
    state.SkipWithError("the refresh request did not name every watched product");
  // The run's own longest hold of the lock is its snapshot of the watch list.
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(store::watch_rows(fx->core->db));
  const std::chrono::duration<double, std::milli> snapshot =
      std::chrono::steady_clock::now() - start;
  state.counters["longest_lock_wait_ms"] = longest;
  state.counters["snapshot_ms"] = snapshot.count();
  longest_waits()[name] = {longest, snapshot.count()};
}

void PriceRefresh(benchmark::State& state) {
  price_refresh_runs(state, "PriceRefresh", 0ms);
}
BENCHMARK(PriceRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void PriceRefresh10000(benchmark::State& state) {
  price_refresh_runs(state, "PriceRefresh10000", 0ms, 10 * kItems);
}
BENCHMARK(PriceRefresh10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void PriceRefreshSlowAnswer(benchmark::State& state) {
  price_refresh_runs(state, "PriceRefreshSlowAnswer", 100ms);
}
BENCHMARK(PriceRefreshSlowAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The console table, then one line per figure with its target.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    line("TrackedList", "tracked_list, 1,000 items of 60 points", "ms", "target under 15 ms");
    line("RecordPrice", "record_price", "us", "target under 50 us");
    line("PriceRefresh/iterations:20/real_time", "price refresh, 1,000 products, request included",
         "ms", "target under 150 ms");
    line("PriceRefresh10000/iterations:5/real_time",
         "price refresh, 10,000 products, request included", "ms", "within 11x of 1,000");
    auto one = times_.find("PriceRefresh/iterations:20/real_time");
    auto ten = times_.find("PriceRefresh10000/iterations:5/real_time");
    if (one != times_.end() && ten != times_.end())
      figure("  10,000 beside 1,000", ten->second / one->second, "x", "target within 11x");
    line("PriceRefreshSlowAnswer/iterations:10/real_time",
         "price refresh, the service answering after 100 ms", "ms", "no target");
    auto& waits = longest_waits();
    if (auto it = waits.find("PriceRefresh"); it != waits.end()) {
      figure("longest setting-read wait during a refresh run", it->second.longest_wait_ms, "ms",
             "a few ms");
      figure("  the run's snapshot (watch_rows) under the lock", it->second.snapshot_ms, "ms",
             "the run's longest hold");
    }
    if (auto it = waits.find("PriceRefreshSlowAnswer"); it != waits.end())
      figure("longest setting-read wait, service answering after 100 ms",
             it->second.longest_wait_ms, "ms", "under 100 ms: not held across the request");
  }

 private:
  void line(const std::string& name, const char* what, const char* unit, const char* target) {
    if (auto it = times_.find(name); it != times_.end()) figure(what, it->second, unit, target);
  }
  static void figure(const char* what, double value, const char* unit, const char* target) {
    std::printf("%-60s %9.2f %s   (%s)\n", what, value, unit, target);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  zc::log::configure("warn", "never");
  benchmark::Initialize(&argc, argv);
  std::printf(
      "targets: TrackedList < 15 ms, RecordPrice < 50 us, PriceRefresh < 150 ms with the "
      "database lock never held across the request, PriceRefresh10000 within 11x of "
      "PriceRefresh\n");
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
