// A run of the real program for a benchmark that times itself in the program's page: the data
// folder it starts on, the page script the development build's test hook runs, and the line of
// figures that script logs. The surroundings are those of bench::quiet_surroundings.
#pragma once

#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/store.hpp"
#include "bench/spawn.hpp"
#include "core/db.hpp"
#include "core/runner.hpp"

namespace bench {

inline constexpr const char* kAppId = "com.zelmor.quorvantis";

// The program's data folder under a home that quiet_surroundings set up.
inline std::filesystem::path data_folder(const std::filesystem::path& home) {
  return home / "data" / kAppId;
}

// The settings of a user who has finished the onboarding, in the data folder's database.
inline std::expected<void, std::string> finish_onboarding(const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  auto db =
      zelmor_core::Db::open(data / zelmor_core::kDatabaseFile, quorvantis_lib::store::kSchema);
  if (!db) return std::unexpected(db.error());
  if (!db->set_setting("onboarded", "1")) return std::unexpected("cannot set a setting");
  return {};
}

// A page script that runs `body` in the main page once the core is ready, with `t` (the test
// hook's object), `rounds`, `frame()` (resolves at the next frame) and `median(values)` at hand.
inline std::string main_page_script(std::string_view body, int rounds) {
  return R"js(__zelmorTest.run(async (t) => {
  await t.waitFor('core-ready', 60000);
  if (t.label !== 'main') return;
  const rounds = )js" +
         std::to_string(rounds) + R"js(;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
)js" + std::string(body) +
         "}).catch(() => {});\n";
}

// Writes `text` to `path` as the page script of the program's next start.
inline void use_page_script(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  setenv("QUORVANTIS_TEST_SCRIPT", path.c_str(), 1);
}

// Starts the program and waits up to `limit` for a whole line of its output that holds
// `marker`, then stops it: the output from just after the marker on, or, when no such line
// came, all the program wrote (or why it did not start).
inline std::expected<std::string, std::string> page_figures(const std::string& program,
                                                            const char* marker,
                                                            Clock::duration limit) {
  auto s = spawn({program});
  if (!s) return std::unexpected(s.error());
  const auto done = read_output(*s, s->start + limit, marker);
  stop(*s);
  if (!done) return std::unexpected(s->seen);
  return s->seen.substr(s->seen.find(marker) + std::strlen(marker));
}

}  // namespace bench
