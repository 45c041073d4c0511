// The watch-list page of the real program with 1,000 watched products of 60 prices each: from
// a change of the list (the page sets one product's target, and the native side tells every
// window "tracked-changed") to the watch-list page drawn again with the change, beside the
// yardstick of one `tracked_list` round trip from the same page, which every redraw needs at
// least once. The development build's test hook counts the page's `tracked_list` calls: the
// shell's badge, the page and the extension's items read one list, so each change must cost
// exactly one.
//
// Needs a display:
//   tests/shell/with_display.sh build/bench/watch_page_bench build/app/Quorvantis [ROUNDS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/page_run.hpp"
#include "bench/watch_list.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kItems = 1000;
constexpr int kPoints = 60;
constexpr int kDefaultRounds = 20;
constexpr const char* kMarker = "[js] bench: redraw ";

// Run in the main page: opens the watch list, then changes one product's target ROUNDS times
// and times each change to the frame that shows it.
constexpr const char* kBody =
    R"js(  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  location.hash = '#/watchlist';
  const cards = () => document.querySelectorAll('.wl .card.tc');
  await t.until('the 1,000 cards', () => cards().length === @ITEMS@, 120000);
  await sleep(2000);
  const [first] = await t.invoke('tracked_list');
  const shown = (target) =>
    [...cards()[0].querySelectorAll('.actions button')].some((b) => b.textContent.trim() === `Target $${target}`);
  const redraws = [];
  const reads = [];
  for (let r = 0; r < rounds; r++) {
    const target = 100 + r;
    const before = t.calls('tracked_list');
    const start = performance.now();
    const drawn = new Promise((resolve) => {
      const watcher = new MutationObserver(() => {
        if (!shown(target)) return;
        watcher.disconnect();
        resolve();
      });
      watcher.observe(document.querySelector('.wl'), { subtree: true, childList: true, characterData: true });
    });
    await t.invoke('tracked_set_target', { id: first.id, target });
    await drawn;
    await frame();
    redraws.push(performance.now() - start);
    await sleep(500); // any further read would be counted by now
    reads.push(t.calls('tracked_list') - before);
  }
  const lists = [];
  for (let r = 0; r < 20; r++) {
    const start = performance.now();
    await t.invoke('tracked_list');
    lists.push(performance.now() - start);
  }
  await t.log(
    `bench: redraw ${median(redraws)} ${Math.min(...redraws)} ${Math.max(...redraws)} ` +
      `${Math.min(...reads)} ${Math.max(...reads)} ${median(lists)} ${cards().length}`,
  );
)js";

std::string script(int rounds) {
  std::string body = kBody;
  body.replace(body.find("@ITEMS@"), 7, std::to_string(kItems));
  return bench::main_page_script(body, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s QUORVANTIS [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc == 3 ? std::atoi(argv[2]) : kDefaultRounds;
  if (rounds < 1) {
    std::fprintf(stderr, "ROUNDS must be a positive number\n");
    return 2;
  }
  const auto root =
      fs::temp_directory_path() / ("quorvantis-watch-page-" + std::to_string(getpid()));
  bench::quiet_surroundings(root);
  const auto data = bench::data_folder(root);
  auto filled = bench::fill_watch_list(data, kItems, kPoints);
  if (filled) filled = bench::finish_onboarding(data);
  if (!filled) {
    std::fprintf(stderr, "cannot write the watch list: %s\n", filled.error().c_str());
    fs::remove_all(root);
    return 1;
  }
  bench::use_page_script(root / "redraw.js", script(rounds));

  const auto figures = bench::page_figures(argv[1], kMarker, 300s);
  fs::remove_all(root);
  if (!figures) {
    std::fprintf(stderr, "no redraw figures:\n%s\n", figures.error().c_str());
    return 1;
  }
  const std::string& line = *figures;
  double median_ms = 0, fastest = 0, slowest = 0, list_ms = 0;
  int fewest = 0, most = 0, cards = 0;
  if (std::sscanf(line.c_str(), "%lf %lf %lf %d %d %lf %d", &median_ms, &fastest, &slowest, &fewest,
                  &most, &list_ms, &cards) != 7) {
    std::fprintf(stderr, "unreadable figures: %s\n", line.c_str());
    return 1;
  }
  std::printf("the watch-list page of the real program, %d products of %d prices, %d changes:\n",
              cards, kPoints, rounds);
  std::printf(
      "  \"tracked-changed\" to the page drawn again: median %.1f ms (fastest %.1f, slowest "
      "%.1f)\n",
      median_ms, fastest, slowest);
  std::printf("  yardstick, one tracked_list round trip from the same page: %.1f ms (%.1fx)\n",
              list_ms, median_ms / list_ms);
  std::printf("  tracked_list calls per change, counted by the test hook: %d to %d (target 1)\n",
              fewest, most);
  return fewest == 1 && most == 1 && cards == kItems ? 0 : 1;
}
