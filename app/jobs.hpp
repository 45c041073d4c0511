// The product's background work: the price refresh (every watched query in one request,
// recording prices and raising a toast on a drop or a target hit), the daily watch digest,
// and the staged demonstration drop that reuses the refresh request for one product.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/json.hpp"
#include "shell/app.hpp"

namespace quorvantis_lib::jobs {

inline constexpr std::string_view kTarget = "quorvantis_lib::jobs";
inline constexpr std::string_view kRefreshPath = "/api/price-refresh?cacheOnly=1&items=";
inline constexpr std::int64_t kDemoMaxAgeSec = 3'600;

asio::awaitable<void> price_refresh(shell::AppHandle app);
asio::awaitable<void> watch_digest(shell::AppHandle app);
// The work of the `simulate_drop` command.
asio::awaitable<std::expected<zelmor_core::Json, std::string>> stage_drop(shell::AppHandle app,
                                                                          std::int64_t id);

// At most 48 characters: longer texts keep 47 and end in "…".
std::string truncate_title(std::string_view text);
// "{:.2}": two digits after the point, exact ties to even.
std::string money(double value);

}  // namespace quorvantis_lib::jobs
