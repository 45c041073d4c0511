#include "app/jobs.hpp"

#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/lib.hpp"
#include "app/names.hpp"
#include "app/rules.hpp"
#include "app/service.hpp"
#include "app/store.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/toast.hpp"
#include "shell/application.hpp"

namespace quorvantis_lib::jobs {

using zelmor_core::JobOutcome;
using zelmor_core::Json;

namespace {

asio::awaitable<std::expected<zelmor_core::ApiResult, std::string>> fetch(
    const std::shared_ptr<zelmor_core::Core>& core, std::string path,
    std::chrono::seconds max_age) {
  co_return co_await zelmor_core::http::fetch_async(core->http, core->db, std::move(path), max_age);
}

// Why a price check could not be done, as the page says it; the log keeps the details.
std::string could_not_check(std::string_view why) {
  return fmt::format("Couldn't check prices: {}. Nothing was changed; try again later.", why);
}

// Why, in plain words: the service could not be reached (no connection, no answer in time:
// the web client's "network error: …"), or what it answered could not be used (an error
// status, a body that is no JSON).
std::string why_not_checked(bool unreachable) {
  return could_not_check(unreachable ? "the price service can't be reached"
                                     : "the price service's answer could not be used");
}

}  // namespace

asio::awaitable<JobOutcome> price_refresh(shell::AppHandle app) {
  auto core = app->try_state<zelmor_core::Core>();
  if (!core) co_return JobOutcome{};
  const auto rows = store::watch_rows(core->db);
  if (rows.empty()) co_return JobOutcome{};

  std::vector<std::string> queries;
  queries.reserve(rows.size());
  for (const auto& row : rows) queries.push_back(row.query);
  auto fetched = co_await fetch(core, service::refresh_path(queries), std::chrono::seconds(0));
  if (!fetched) {
    ZLOG_WARN(kTarget, "price-refresh: {}", fetched.error());
    co_return std::unexpected(why_not_checked(fetched.error().starts_with("network error:")));
  }
  // Only the service's answer of now is news: a stored copy would announce old prices as new
  // and mark every product checked though none was.
  if (!service::is_fresh(fetched->source)) {
    // The fetch has just set the offline flag when the request could not be sent.
    const bool unreachable = core->http.offline();
    ZLOG_WARN(
        kTarget, "price-refresh: {}; its stored answer was not used, nothing was checked",
        unreachable ? "the service could not be reached" : "the service answered with an error");
    co_return std::unexpected(why_not_checked(unreachable));
  }
  const auto answer = service::decode_refresh(fetched->data, fetched->source);

  std::unordered_map<std::string_view, const rules::WatchRow*> by_query;
  by_query.reserve(rows.size());
  for (const auto& row : rows) by_query.emplace(row.query, &row);  // the first of equal ones

  std::uint32_t drops = 0;
  std::size_t failed = 0;
  std::string first_error;
  for (const auto& item : answer.items) {
    auto found = by_query.find(item.query);
    if (found == by_query.end()) continue;
    const rules::WatchRow& row = *found->second;
    const auto step = rules::refresh_step(row, item);
    auto written = store::write_check(core->db, row.id, step.fill_title ? item.title : std::nullopt,
                                      step.fill_title ? item.thumbnail : std::nullopt, step.point);
    if (!written) {
      if (failed++ == 0) first_error = written.error();
      continue;  // nothing of it was saved, so nothing is announced
    }
    if (!written->checked) continue;  // removed while the request was out: it stays removed
    if (!step.alert) continue;
    ++drops;
    zelmor_core::toast::notify(app, *core, step.alert->title, step.alert->body,
                               std::string(names::route::kWatchlist));
  }
  commands::emit_tracked_changed(app);
  ZLOG_INFO(kTarget, "price-refresh: {} items, {} drops", rows.size(), drops);
  if (failed > 0) {
    ZLOG_WARN(kTarget, "price-refresh: {} of the checked products could not be saved: {}", failed,
              first_error);
    co_return std::unexpected(fmt::format("Couldn't save the checked prices: {}", first_error));
  }
  co_return JobOutcome{};
}

asio::awaitable<JobOutcome> watch_digest(shell::AppHandle app) {
  auto core = app->try_state<zelmor_core::Core>();
  if (!core) co_return JobOutcome{};
  const auto rows = store::watch_rows(core->db);
  if (auto alert = rules::digest(rows))
    zelmor_core::toast::notify(app, *core, std::move(alert->title), std::move(alert->body),
                               std::string(names::route::kWatchlist));
  co_return JobOutcome{};
}

asio::awaitable<std::expected<Json, std::string>> stage_drop(shell::AppHandle app,
                                                             std::int64_t id) {
  auto core = app->try_state<zelmor_core::Core>();
  if (!core) co_return std::unexpected(std::string("not tracked"));
  const auto row = store::watch_row(core->db, id);
  if (!row) co_return std::unexpected(std::string("not tracked"));

  const std::string query[] = {row->query};
  auto fetched =
      co_await fetch(core, service::refresh_path(query), std::chrono::seconds(kDemoMaxAgeSec));
  if (!fetched) co_return std::unexpected(fetched.error());
  const auto staged =
      rules::stage_drop(*row, service::decode_demo(fetched->data), zelmor_core::now_ms());
  if (!staged) co_return std::unexpected(staged.error());

  const auto written =
      store::write_staged(core->db, row->id, staged->daily, staged->daily_ts, staged->now);
  // Removed while the request was out: as if it had not been watched.
  if (written.removed) co_return std::unexpected(std::string("not tracked"));
  for (const auto& failure : written.failures) ZLOG_WARN(kTarget, "simulate_drop: {}", failure);
  commands::emit_tracked_changed(app);
  notify(app, staged->alert.title, staged->alert.body, std::string(names::route::kWatchlist));
  co_return Json(staged->answer);
}

}  // namespace quorvantis_lib::jobs
