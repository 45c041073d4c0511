// The watch list of a long-time user for the whole-program benchmarks: watched products with
// prices a day apart, written through the program's own store into a data folder before the
// program starts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "app/store.hpp"
#include "core/core.hpp"
#include "core/db.hpp"
#include "core/runner.hpp"

namespace bench {

inline std::expected<void, std::string> fill_watch_list(const std::filesystem::path& data,
                                                        int items, int points) {
  constexpr std::int64_t kDayMs = 86'400'000;
  std::filesystem::create_directories(data);
  auto db =
      zelmor_core::Db::open(data / zelmor_core::kDatabaseFile, quorvantis_lib::store::kSchema);
  if (!db) return std::unexpected(db.error());
  auto exec = [&](const char* sql) {
    auto conn = db->lock();
    if (auto stmt = conn->prepare(sql)) (void)stmt->run();
  };
  const std::int64_t now = zelmor_core::now_ms();
  exec("BEGIN");
  for (int i = 0; i < items; ++i) {
    auto id = quorvantis_lib::store::upsert_tracked(*db, "ps5 slim unit " + std::to_string(i),
                                                    "PlayStation 5 Slim Console", std::nullopt);
    if (!id) return std::unexpected(id.error());
    for (int p = points; p >= 1; --p)
      (void)quorvantis_lib::store::insert_point(*db, *id, now - p * kDayMs, 400.0 + (i + p) % 17,
                                                "Amazon", "https://www.amazon.com/dp/B0CL5KNB9M",
                                                "refresh");
  }
  exec("COMMIT");
  return {};
}

}  // namespace bench
