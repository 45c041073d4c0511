// The clipboard watcher: while `clipboard_watch` is "1", one task polls the clipboard text
// every 1.5 s and, at most once every 30 s, offers to compare a copied product link or name
// in a toast whose click opens the quick window with the text.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/core.hpp"
#include "core/jobs.hpp"
#include "core/json.hpp"
#include "shell/types.hpp"

namespace quorvantis_lib::clipboard {

inline constexpr std::chrono::milliseconds kPoll{1500};
inline constexpr std::int64_t kOfferSpacingMs = 30'000;
inline constexpr std::string_view kOfferTitle = "Compare this on Quorvantis?";

// The product name a copied text names: from a store's product link, or a short name.
std::optional<std::string> product_candidate(std::string_view text);
// At most 40 characters: longer texts keep 39 and end in "…".
std::string truncate_snippet(std::string_view text);
bool is_enabled(const shell::AppHandle& app);
// Starts the watcher on the workers of `core` (the one `app` holds) unless one runs.
void start_watcher(
    shell::AppHandle app, const zelmor_core::Core& core,
    std::shared_ptr<zelmor_core::jobs::Clock> clock = zelmor_core::jobs::system_clock());
asio::awaitable<void> watch_loop(shell::AppHandle app,
                                 std::shared_ptr<zelmor_core::jobs::Clock> clock);
// Whether a watcher task exists.
bool running();

namespace commands {
zelmor_core::Json clipboard_enabled(const zelmor_core::Core& core);
// Stores the switch; a setting that cannot be saved answers the database's message and starts
// nothing.
std::expected<zelmor_core::Json, std::string> set_clipboard_enabled(const shell::AppHandle& app,
                                                                    const zelmor_core::Core& core,
                                                                    bool enabled);
}  // namespace commands

}  // namespace quorvantis_lib::clipboard
