#include "app/commands.hpp"

#include <fmt/format.h>

#include "app/jobs.hpp"
#include "app/names.hpp"
#include "app/rules.hpp"
#include "app/store.hpp"
#include "app/text.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/application.hpp"

namespace quorvantis_lib::commands {

std::string normalize_query(std::string_view text) {
  const std::string lowered = quorvantis_lib::text::lower(text);
  std::string out;
  bool gap = false;
  for (std::size_t at = 0; at < lowered.size();) {
    const auto cp = zelmor_core::text::decode_utf8(lowered, at);
    if (zelmor_core::text::is_white_space(cp.value)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(lowered, at, cp.length);
    }
    at += cp.length;
  }
  return out;
}

namespace {

constexpr std::string_view kTarget = "quorvantis_lib";

// The page's answer to a comparison: the service's object with "cacheSource" and "tracked" set
// (in their place when the answer has them, else last). An answer that is no object (null, an
// array, a text, a number) gives an object with only the two keys, as for null.
// The members are moved into an object made large enough first: growing an object copies its
// members (a key is const, so a member cannot be moved), the whole answer with them.
Json reply(Json data, std::string source, bool tracked) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  if (data.is_object()) {
    auto& answer = data.get_ref<Json::object_t&>();
    members.reserve(answer.size() + 2);
    for (auto& [key, value] : answer) members.emplace_back(key, std::move(value));
  } else {
    members.reserve(2);
  }
  auto set = [&](std::string_view key, Json value) {
    for (auto& [k, v] : members) {
      if (k == key) {
        v = std::move(value);
        return;
      }
    }
    members.emplace_back(std::string(key), std::move(value));
  };
  set("cacheSource", std::move(source));
  set("tracked", tracked);
  return out;
}

}  // namespace

asio::awaitable<Answer> compare(std::shared_ptr<zelmor_core::Core> core, std::string q) {
  const std::string norm = normalize_query(q);
  const std::string path = service::compare_path(norm);
  auto fetched = co_await zelmor_core::http::fetch_async(core->http, core->db, path,
                                                         std::chrono::seconds(kCompareMaxAgeSec));
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  Json data = std::move(fetched->data);
  if (auto id = store::find_id(core->db, norm)) {
    // The product's price of now: a copy from the cache or a stale one is old news.
    if (auto point = rules::compare_point(service::decode_comparison(data, fetched->source))) {
      // As a price check writes it: the row marked checked and the price recorded, together.
      auto written = store::write_check(core->db, *id, std::nullopt, std::nullopt, point);
      if (!written)
        ZLOG_WARN(kTarget, "compare: the price of \u201c{}\u201d could not be saved: {}", norm,
                  written.error());
    }
  }
  co_return reply(std::move(data), std::move(fetched->source),
                  store::find_id(core->db, norm).has_value());
}

asio::awaitable<Answer> tracked_add(shell::AppHandle app, std::shared_ptr<zelmor_core::Core> core,
                                    std::string query, std::optional<std::string> title,
                                    std::optional<std::string> thumbnail,
                                    std::optional<double> price,
                                    std::optional<std::string> store_name,
                                    std::optional<std::string> link) {
  const std::string norm = normalize_query(query);
  if (norm.empty()) co_return std::unexpected(std::string("empty"));
  auto id = store::upsert_tracked(core->db, norm, title, thumbnail);
  if (!id) co_return std::unexpected("Couldn't save it to the watch list: " + id.error());
  // A number that is no price (zero, negative, absurdly large) is not recorded.
  std::expected<bool, std::string> recorded = false;
  if (price && service::is_price(*price))
    recorded = store::record_price(core->db, *id, *price, store_name, link, "compare", false);
  emit_tracked_changed(app);
  if (!recorded) co_return std::unexpected("Couldn't save its price: " + recorded.error());
  co_return Json(*id);
}

asio::awaitable<Answer> simulate_drop(shell::AppHandle app, std::int64_t id) {
  co_return co_await jobs::stage_drop(std::move(app), id);
}

void emit_tracked_changed(const shell::AppHandle& app) {
  (void)app->emit(names::event::kTrackedChanged, nullptr);
}

Json tracked_list(const zelmor_core::Core& core) {
  Json out = Json::array();
  for (const auto& item : store::list_tracked(core.db)) out.push_back(item.serialize());
  return out;
}

Json price_history(const zelmor_core::Core& core, std::int64_t id) {
  std::vector<PricePoint> points;
  {
    auto conn = core.db.lock();
    points = store::history(*conn, id, kPriceHistoryLimit);
  }
  Json out = Json::array();
  for (const auto& p : points) out.push_back(p.serialize());
  return out;
}

Answer tracked_remove(const shell::AppHandle& app, const zelmor_core::Core& core, std::int64_t id) {
  if (auto done = store::remove_tracked(core.db, id); !done)
    return std::unexpected("Couldn't remove it from the watch list: " + done.error());
  emit_tracked_changed(app);
  return nullptr;
}

Answer tracked_set_target(const shell::AppHandle& app, const zelmor_core::Core& core,
                          std::int64_t id, std::optional<double> target) {
  if (auto done = store::set_target(core.db, id, target); !done)
    return std::unexpected("Couldn't save the target price: " + done.error());
  emit_tracked_changed(app);
  return nullptr;
}

}  // namespace quorvantis_lib::commands
