// The product's page commands on the watch list: list, history, remove, set a target (and,
// with the price work, compare and add). Bodies only; the dispatcher reads the arguments.
// A change that cannot be saved answers the database's message and tells no window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/service.hpp"
#include "core/core.hpp"
#include "core/json.hpp"
#include "shell/types.hpp"

namespace quorvantis_lib::commands {

using zelmor_core::Json;

inline constexpr int kPriceHistoryLimit = 365;
inline constexpr std::int64_t kCompareMaxAgeSec = 21'600;

using Answer = std::expected<Json, std::string>;

// The watch list's key: full Unicode lower case, white space runs made single spaces.
std::string normalize_query(std::string_view text);
// Every byte but the RFC 3986 unreserved characters as "%XX".
using service::percent_encode;

asio::awaitable<Answer> compare(std::shared_ptr<zelmor_core::Core> core, std::string q);
asio::awaitable<Answer> tracked_add(shell::AppHandle app, std::shared_ptr<zelmor_core::Core> core,
                                    std::string query, std::optional<std::string> title,
                                    std::optional<std::string> thumbnail,
                                    std::optional<double> price,
                                    std::optional<std::string> store_name,
                                    std::optional<std::string> link);
// Stages a price drop on a watched product (the work is the jobs module's).
asio::awaitable<Answer> simulate_drop(shell::AppHandle app, std::int64_t id);

Json tracked_list(const zelmor_core::Core& core);
Json price_history(const zelmor_core::Core& core, std::int64_t id);
// Both answer null, or the database's message when the change could not be saved.
Answer tracked_remove(const shell::AppHandle& app, const zelmor_core::Core& core, std::int64_t id);
Answer tracked_set_target(const shell::AppHandle& app, const zelmor_core::Core& core,
                          std::int64_t id, std::optional<double> target);

// Tells every window that the watch list changed.
void emit_tracked_changed(const shell::AppHandle& app);

}  // namespace quorvantis_lib::commands
