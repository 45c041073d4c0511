#include "app/jobs.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/lib.hpp"
#include "app/store.hpp"
#include "core/core.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/toast.hpp"

namespace quorvantis_lib::jobs {

using zelmor_core::Json;
using zelmor_core::json::array_at;
using zelmor_core::json::number_at;
using zelmor_core::json::object_at;
using zelmor_core::json::string_at;

namespace {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string refresh_path(const std::vector<std::string>& queries) {
  std::string joined;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (i > 0) joined += '|';
    joined += queries[i];
  }
  return std::string(kRefreshPath) + commands::percent_encode(joined);
}

asio::awaitable<std::expected<zelmor_core::ApiResult, std::string>> fetch(
    const shell::AppHandle& app, const std::shared_ptr<zelmor_core::Core>& core, std::string path,
    std::chrono::seconds max_age) {
  co_return co_await zelmor_core::rt::blocking(
      [&] { return zelmor_core::http::fetch(core->http, core->db, app, path, max_age); });
}

}  // namespace

std::string truncate_title(std::string_view text) {
  if (char_count(text) <= 48) return std::string(text);
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == 47) break;
  }
  return std::string(text.substr(0, i)) + "\u2026";
}

std::string money(double value) {
  return fmt::format("{:.2f}", value);
}

asio::awaitable<void> price_refresh(shell::AppHandle app) {
  auto core = app->try_state<zelmor_core::Core>();
  if (!core) co_return;
  const auto rows = store::list_tracked(core->db);
  if (rows.empty()) co_return;

  std::vector<std::string> queries;
  queries.reserve(rows.size());
  for (const auto& row : rows) queries.push_back(row.query);
  auto fetched = co_await fetch(app, core, refresh_path(queries), std::chrono::seconds(0));
  if (!fetched) {
    ZLOG_WARN(kTarget, "price-refresh: {}", fetched.error());
    co_return;
  }

  std::uint32_t drops = 0;
  const Json& answer = fetched->data;
  const Json* items = array_at(answer, "items");
  if (items != nullptr) {
    for (const Json& item : *items) {
      const std::string q = string_at(item, "query").value_or("");
      const TrackedItem* row = nullptr;
      for (const auto& r : rows) {
        if (r.query == q) {
          row = &r;
          break;
        }
      }
      if (row == nullptr) continue;
      store::touch_checked(core->db, row->id);
      const Json* found_field = zelmor_core::json::field(item, "found");
      const bool found = found_field != nullptr && *found_field == Json(true);
      auto price = number_at(item, "price");
      if (!found || !price) continue;
      if (!row->title)
        store::upsert_tracked(core->db, q, string_at(item, "title"), string_at(item, "thumbnail"));
      auto shop = string_at(item, "store");
      store::record_price(core->db, row->id, *price, shop, string_at(item, "link"),
                          string_at(item, "source").value_or("refresh"), false);

      const std::string name = string_at(item, "title").value_or(q);
      const bool under_target = row->target_price && *row->target_price >= *price;
      const bool dropped = row->last_price && *row->last_price * 0.97 > *price;
      if (!under_target && !dropped) continue;
      ++drops;
      std::string body =
          dropped ? fmt::format("${} \u2192 ${} at {}{}", money(*row->last_price), money(*price),
                                shop.value_or(""), under_target ? " \u00b7 under your target" : "")
                  : fmt::format("Now ${} at {} \u2014 under your target price", money(*price),
                                shop.value_or(""));
      zelmor_core::toast::notify(app, *core, "Price drop: " + truncate_title(name), std::move(body),
                                 std::string("/watchlist"));
    }
  }
  commands::emit_tracked_changed(app);
  ZLOG_INFO(kTarget, "price-refresh: {} items, {} drops", rows.size(), drops);
}

asio::awaitable<void> watch_digest(shell::AppHandle app) {
  auto core = app->try_state<zelmor_core::Core>();
  if (!core) co_return;
  const auto rows = store::list_tracked(core->db);
  if (rows.empty()) co_return;
  const TrackedItem* best = nullptr;
  double best_drop = 0;
  for (const auto& row : rows) {
    if (!row.last_price || !row.prev_price) continue;
    double drop = *row.prev_price - *row.last_price;
    if (best == nullptr || drop >= best_drop) {
      best = &row;
      best_drop = drop;
    }
  }
  std::string body =
      best != nullptr && best_drop > 0
          ? fmt::format("{} watched \u00b7 biggest drop: {} \u2212${}", rows.size(),
                        truncate_title(best->title.value_or(best->query)), money(best_drop))
          : fmt::format("{} watched \u2014 prices checked, nothing dropped yet.", rows.size());
  zelmor_core::toast::notify(app, *core, "Your watched prices", std::move(body),
                             std::string("/watchlist"));
}

asio::awaitable<std::expected<Json, std::string>> stage_drop(shell::AppHandle app,
                                                             std::int64_t id) {
  auto core = app->try_state<zelmor_core::Core>();
  if (!core) co_return std::unexpected(std::string("not tracked"));
  std::optional<TrackedItem> row;
  for (auto& r : store::list_tracked(core->db)) {
    if (r.id == id) {
      row = std::move(r);
      break;
    }
  }
  if (!row) co_return std::unexpected(std::string("not tracked"));

  std::string path = refresh_path({row->query});
  auto fetched = co_await fetch(app, core, std::move(path), std::chrono::seconds(kDemoMaxAgeSec));
  if (!fetched) co_return std::unexpected(fetched.error());
  const Json& answer = fetched->data;
  Json item;
  if (const Json* items = array_at(answer, "items"); items != nullptr && !items->empty())
    item = (*items)[0];

  const double cur = number_at(item, "price").value_or(row->last_price.value_or(99.0));
  double old_price, new_price;
  std::string shop, name;
  const Json* demo = object_at(item, "demoDrop");
  if (demo != nullptr) {
    old_price = number_at(*demo, "oldPrice").value_or(cur * 1.15);
    new_price = number_at(*demo, "newPrice").value_or(cur);
    shop = string_at(*demo, "store").value_or("Amazon");
    name = string_at(*demo, "title").value_or(row->query);
  } else {
    old_price = std::round(cur * 1.16 * 100) / 100;
    new_price = cur;
    shop = string_at(item, "store").value_or("Amazon");
    name = string_at(item, "title").value_or(row->query);
  }
  const auto link = string_at(item, "link");

  const std::int64_t now = zelmor_core::now_ms();
  store::clear_history(core->db, row->id);
  store::touch_checked(core->db, row->id);
  for (int k = 7; k >= 1; --k)
    store::insert_point(core->db, row->id, now - k * std::int64_t{86'400'000},
                        old_price + ((37 * k) % 5) * 0.5, shop, link, "demo");
  store::record_price(core->db, row->id, new_price, shop, link, "demo", true);
  commands::emit_tracked_changed(app);
  notify(app, "Price drop: " + truncate_title(name),
         fmt::format("${} \u2192 ${} at {}", money(old_price), money(new_price), shop),
         "/watchlist");
  co_return Json(fmt::format("Staged drop ${} \u2192 ${}", money(old_price), money(new_price)));
}

}  // namespace quorvantis_lib::jobs
