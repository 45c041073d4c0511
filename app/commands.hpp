// The product's page commands on the watch list: list, history, remove, set a target (and,
// with the price work, compare and add). Bodies only; the dispatcher reads the arguments.
#pragma once

#include <cstdint>
#include <optional>

#include "core/core.hpp"
#include "core/json.hpp"
#include "shell/app.hpp"

namespace quorvantis_lib::commands {

using zelmor_core::Json;

inline constexpr int kPriceHistoryLimit = 365;

Json tracked_list(const zelmor_core::Core& core);
Json price_history(const zelmor_core::Core& core, std::int64_t id);
Json tracked_remove(const shell::AppHandle& app, const zelmor_core::Core& core, std::int64_t id);
Json tracked_set_target(const shell::AppHandle& app, const zelmor_core::Core& core,
                        std::int64_t id, std::optional<double> target);

// Tells every window that the watch list changed.
void emit_tracked_changed(const shell::AppHandle& app);

}  // namespace quorvantis_lib::commands
