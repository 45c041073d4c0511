// The compare page of the real program with a comparison of 5,000 offers (OFFERS to change
// it): from the `compare` answer reaching the page to the page drawn with its table, beside
// the whole way from the route to the drawn table and the answer's own round trip. The
// stand-in service runs in this process on a loopback port and answers every comparison
// with the long answer of its "ipad air"; the page's test hook times each round in the page
// (the answer's arrival is taken where the page's bridge receives it) and goes back to the
// home page between rounds, so that each round draws the page afresh.
//
// Needs a display:
//   tests/shell/with_display.sh build/bench/compare_page_bench build/app/Quorvantis [ROUNDS
//   [OFFERS]]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/page_run.hpp"
#include "tools/standin/fixtures.hpp"
#include "tools/standin/service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDefaultRounds = 5;
constexpr int kDefaultOffers = 5000;
constexpr double kTargetMs = 1000;
constexpr const char* kMarker = "[js] bench: compare ";

// Run in the main page. The bridge's channel object is the one the page posts to, so a
// wrapper of its postMessage sees each answer arrive before the page does anything with it.
constexpr const char* kBody = R"js(  const channel = window.webkit.messageHandlers.zelmor;
  const post = channel.postMessage.bind(channel);
  let sentAt = 0;
  let answeredAt = 0;
  channel.postMessage = async (message) => {
    const compare = message.cmd === 'compare';
    if (compare) sentAt = performance.now();
    const reply = await post(message);
    if (compare) answeredAt = performance.now();
    return reply;
  };
  const drawnTable = () => document.querySelectorAll('.ptable tbody tr').length > 0;
  const toAnswer = [];
  const fromRoute = [];
  const roundTrips = [];
  let rows = 0;
  for (let r = 0; r < rounds; r++) {
    location.hash = '#/';
    await t.until('the home page', () => document.querySelector('.samples') !== null, 60000);
    await frame();
    answeredAt = 0;
    const start = performance.now();
    // A query of its own each round: the native side's cache answers a repeated one.
    location.hash = `#/compare?q=${encodeURIComponent(`ipad air ${r}`)}`;
    for (;;) {
      await frame();
      if (answeredAt !== 0 && drawnTable()) break;
      if (performance.now() - start > 600000) throw 'no drawn table within 600 s';
    }
    // The frame after the one that drew the table: it is on the screen by then.
    await frame();
    const drawn = performance.now();
    toAnswer.push(drawn - answeredAt);
    fromRoute.push(drawn - start);
    roundTrips.push(answeredAt - sentAt);
    rows = document.querySelectorAll('.ptable tbody tr').length;
  }
  await t.log(
    `bench: compare ${median(toAnswer)} ${Math.min(...toAnswer)} ${Math.max(...toAnswer)} ` +
      `${median(fromRoute)} ${median(roundTrips)} ${rows}`,
  );
)js";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s QUORVANTIS [ROUNDS [OFFERS]]\n", argv[0]);
    return 2;
  }
  const int rounds = argc >= 3 ? std::atoi(argv[2]) : kDefaultRounds;
  const int offers = argc == 4 ? std::atoi(argv[3]) : kDefaultOffers;
  if (rounds < 1 || offers < 1) {
    std::fprintf(stderr, "ROUNDS and OFFERS must be positive numbers\n");
    return 2;
  }
  const auto root =
      fs::temp_directory_path() / ("quorvantis-compare-page-" + std::to_string(getpid()));
  bench::quiet_surroundings(root);

  standin::Service service;
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "cannot start the stand-in service: %s\n", started.error().c_str());
    return 1;
  }
  const standin::Json answer =
      standin::long_compare_answer("ipad air", static_cast<std::size_t>(offers));
  service.force({.path = "/api/compare", .status = 200, .body = answer});
  setenv("QUORVANTIS_DEV_WEB_BASE", service.base_url().c_str(), 1);

  if (auto onboarded = bench::finish_onboarding(bench::data_folder(root)); !onboarded) {
    std::fprintf(stderr, "cannot write the settings: %s\n", onboarded.error().c_str());
    fs::remove_all(root);
    return 1;
  }
  bench::use_page_script(root / "compare.js", bench::main_page_script(kBody, rounds));

  const auto figures = bench::page_figures(argv[1], kMarker, 900s);
  service.stop();
  fs::remove_all(root);
  if (!figures) {
    std::fprintf(stderr, "no compare figures:\n%s\n", figures.error().c_str());
    return 1;
  }
  const std::string& line = *figures;
  double median_ms = 0, fastest = 0, slowest = 0, route_ms = 0, trip_ms = 0;
  int rows = 0;
  if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %d", &median_ms, &fastest, &slowest, &route_ms,
                  &trip_ms, &rows) != 6) {
    std::fprintf(stderr, "unreadable figures: %s\n", line.c_str());
    return 1;
  }
  std::printf("the compare page of the real program, a comparison of %d offers, %d rounds:\n",
              offers, rounds);
  std::printf(
      "  the answer in the page to the table drawn: median %.1f ms (fastest %.1f, slowest "
      "%.1f; target under %.0f ms)\n",
      median_ms, fastest, slowest, kTargetMs);
  std::printf("  the route to the table drawn: median %.1f ms\n", route_ms);
  std::printf("  the compare round trip (native side, web client, stand-in): median %.1f ms\n",
              trip_ms);
  std::printf("  table rows drawn: %d\n", rows);
  return median_ms < kTargetMs ? 0 : 1;
}
