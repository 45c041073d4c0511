// The core's data services on this machine: settings, cached and live fetches.
// Targets: a setting read under 5 µs, a cache-hit fetch under 30 µs, a live loopback fetch
// under 1 ms with the connection reused.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/http.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/http_server.hpp"

namespace zc = zelmor_core;
using namespace std::chrono_literals;

namespace {

// Built on the first call by the static's initialiser and deliberately never deleted, so it
// outlives all the benchmarks and no destructor runs at exit.
zc::testing::HttpServer& server() {
  static auto* s = [] {
    auto* srv = new zc::testing::HttpServer();
    std::string body = R"({"query":"pixel 9","items":[)";
    // The first item gets no leading comma and the other 19 do, which keeps the array valid JSON.
    for (int i = 0; i < 20; ++i)
      body += (i ? "," : "") + std::string(R"({"title":"Offer","price":499.99,"store":"Store"})");
    body += "]}";
    // The handler keeps its own copy of `body`, because the local string is gone by the time
    // requests arrive.
    srv->server().Get("/api/compare", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    srv->start();
    return srv;
  }();
  return *s;
}

// Asking for server().base() here starts the server before the fixture that points at it is built.
zc::testing::CoreFixture& fixture() {
  static auto* fx = new zc::testing::CoreFixture(server().base());
  return *fx;
}

// The setting is stored before the loop, so the timed reads look up a key that exists.
void SettingRead(benchmark::State& state) {
  auto& db = fixture().core->db;
  (void)db.set_setting("notify.digest_time", "10:00");
  for (auto _ : state) benchmark::DoNotOptimize(db.get_setting("notify.digest_time"));
}
BENCHMARK(SettingRead);

void SettingWrite(benchmark::State& state) {
  auto& db = fixture().core->db;
  std::int64_t i = 0;
  // The key stays the same while the value counts up, so no write repeats the value before it.
  for (auto _ : state) benchmark::DoNotOptimize(db.set_setting("bench", std::to_string(i++)));
}
BENCHMARK(SettingWrite);

void FetchCacheHit(benchmark::State& state) {
  auto& fx = fixture();
  // An age limit of 0s forces a live fetch, which fills the cache for the loop; there the limit is
  // 21600 s, or 6 hours, far longer than the run.
  auto first = zc::http::fetch(fx.core->http, fx.core->db, "/api/compare?q=pixel", 0s);
  if (!first) state.SkipWithError(first.error().c_str());
  for (auto _ : state) {
    auto r = zc::http::fetch(fx.core->http, fx.core->db, "/api/compare?q=pixel", 21600s);
    // Without this check, a fetch that fell through to the server would be timed as a hit.
    if (!r || r->source != "cache") state.SkipWithError("not a cache hit");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(FetchCacheHit);

void FetchLiveLoopback(benchmark::State& state) {
  auto& fx = fixture();
  for (auto _ : state) {
    auto r = zc::http::fetch(fx.core->http, fx.core->db, "/api/compare?q=pixel", 0s);
    if (!r || r->source != "live") state.SkipWithError("not a live answer");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(FetchLiveLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf(
      "targets: SettingRead < 5 us, FetchCacheHit < 30 us, FetchLiveLoopback < 1000 us "
      "(connection reused)\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
