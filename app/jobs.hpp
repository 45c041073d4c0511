// The product's background work: the price refresh (every watched query in one request,
// recording prices and raising a toast on a drop or a target hit), the daily watch digest,
// and the staged demonstration drop that reuses the refresh request for one product. Each
// reads what it needs from the store, asks the service, decodes the answer (service.hpp),
// lets the rules (rules.hpp) decide and carries out what they answer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/core.hpp"
#include "core/json.hpp"
#include "shell/types.hpp"

namespace quorvantis_lib::jobs {

inline constexpr std::string_view kTarget = "quorvantis_lib::jobs";
inline constexpr std::int64_t kDemoMaxAgeSec = 3'600;

// A check whose answer is only a stored copy (the service could not be reached) records
// nothing and fails, with the reason in plain words; so does one whose writes failed.
asio::awaitable<zelmor_core::JobOutcome> price_refresh(shell::AppHandle app);
asio::awaitable<zelmor_core::JobOutcome> watch_digest(shell::AppHandle app);
// The work of the `simulate_drop` command.
asio::awaitable<std::expected<zelmor_core::Json, std::string>> stage_drop(shell::AppHandle app,
                                                                          std::int64_t id);

}  // namespace quorvantis_lib::jobs
