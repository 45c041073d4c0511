// The bodies of the core's page commands. The product's dispatcher decodes the arguments,
// picks the thread and answers the page; these functions only do the work.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/core.hpp"
#include "core/json.hpp"
#include "shell/types.hpp"

namespace zelmor_core::commands {

using Answer = std::expected<Json, std::string>;

// The identity record, keys in their fixed order.
Json product_info(const Core& core);

// A log line from the page: "warn" and "error" keep their level, any other text is info.
Json js_log(std::string_view level, std::string_view msg);

// Every stored setting as one JSON object of strings.
Json settings_all(const Core& core);
// Stores one setting; the database's message when it cannot.
Answer settings_set(const Core& core, std::string_view key, std::string_view value);

// The cached GET for the page; a missing maximum age means 0 s (always ask the network).
asio::awaitable<Answer> api_get(std::shared_ptr<Core> core, std::string path,
                                std::optional<std::uint64_t> max_age_sec);

}  // namespace zelmor_core::commands
