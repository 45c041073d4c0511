/*
 * Answers page commands by calling the shared Core's database and HTTP client and turning the
 * result into JSON, with failures passed on as text where the return type is Answer.
 */
#include "core/commands.hpp"

#include "core/log.hpp"

namespace zelmor_core::commands {

Json product_info(const Core& core) {
  return core.info.to_json();
}

Json js_log(std::string_view level, std::string_view msg) {
  constexpr std::string_view kTarget = "zelmor_core::commands";
  if (level == "warn") {
    ZLOG_WARN(kTarget, "[js] {}", msg);
  } else if (level == "error") {
    ZLOG_ERROR(kTarget, "[js] {}", msg);
  } else {
    ZLOG_INFO(kTarget, "[js] {}", msg);
  }
  return nullptr;
}

Json settings_all(const Core& core) {
  Json out = Json::object();
  for (auto& [key, value] : core.db.all_settings()) out[key] = std::move(value);
  return out;
}

Answer settings_set(const Core& core, std::string_view key, std::string_view value) {
  if (auto stored = core.db.set_setting(key, value); !stored)
    return std::unexpected(stored.error());
  return nullptr;
}

asio::awaitable<Answer> api_get(std::shared_ptr<Core> core, std::string path,
                                std::optional<std::uint64_t> max_age_sec) {
  // The cap of 2^40 seconds comes before the cast: a count above 2^63 - 1 would otherwise turn
  // negative. A missing age becomes 0.
  auto max_age = std::chrono::seconds(static_cast<std::int64_t>(
      std::min<std::uint64_t>(max_age_sec.value_or(0), std::uint64_t{1} << 40)));
  // The by-value shared_ptr keeps Core's client and database alive while this coroutine is
  // suspended.
  auto result = co_await http::fetch_async(core->http, core->db, std::move(path), max_age);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::move(*result).to_json();
}

}  // namespace zelmor_core::commands
