/*
 * Runs the program's background jobs, each in an endless coroutine of its own on the executor it
 * is given. `start_on` first keeps a copy of the job list in the guarded slot, where `run_job`
 * later looks a job up by name, and then spawns an interval or a daily loop per job. Both loops
 * and the command go through `run_once`, which turns a `std::exception` into an error outcome, so
 * a job that throws one ends neither its loop nor the command.
 */
#include "core/jobs.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/toast.hpp"
#include "shell/application.hpp"

namespace zelmor_core::jobs {

namespace {

constexpr std::string_view kTarget = "zelmor_core::jobs";

class SystemClock final : public Clock {
 public:
  LocalTime local_now() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // `tm` counts years from 1900, months from 0 and weekdays from Sunday = 0. Adding 6 modulo 7
    // starts the week on Monday: Sunday 0 becomes 6, Monday 1 becomes 0.
    return LocalTime{.year = tm.tm_year + 1900,
                     .month = tm.tm_mon + 1,
                     .day = tm.tm_mday,
                     .hour = tm.tm_hour,
                     .minute = tm.tm_min,
                     .second = tm.tm_sec,
                     .weekday = (tm.tm_wday + 6) % 7};
  }
  std::int64_t unix_ms() override { return now_ms(); }
  asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
    // The timer waits on the awaiting task's executor and follows the steady clock, so setting the
    // system's time neither shortens nor stretches a sleep.
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

// A run that throws is a fault of the job; the loop keeps going. A run that could not do its
// work has logged why itself.
asio::awaitable<JobOutcome> run_once(const JobRun& run, shell::AppHandle app, std::string_view id) {
  try {
    co_return co_await (*run)(std::move(app));
  } catch (const std::exception& e) {
    ZLOG_ERROR(kTarget, "job {} failed: {}", id, e.what());
    co_return std::unexpected(fmt::format("the job {} failed: {}", id, e.what()));
  }
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit: the value carried into the next round is at most 2^32 - 1, so ten
    // times it plus 9 cannot overflow 64 bits, however long the text is.
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string LocalTime::day_text() const {
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::shared_ptr<Clock> system_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_hhmm(std::string_view text) {
  text = text::trim_unicode_space(text);
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = parse_u32(text.substr(0, colon));
  // Everything after the first colon counts as the minute, so "12:30:15" fails on its second
  // colon, while "7:5" gives (7, 5).
  auto minute = parse_u32(text.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return std::pair{*hour, *minute};
}

asio::awaitable<void> interval_loop(shell::AppHandle app, std::string_view id, Interval schedule,
                                    JobRun run, std::shared_ptr<Clock> clock) {
  co_await clock->sleep(schedule.first);
  for (;;) {
    ZLOG_INFO(kTarget, "job {} (interval)", id);
    (void)co_await run_once(run, app, id);
    // Counted from the end of the run, so the loop never overlaps its own runs: with a pause of 10
    // minutes and runs of 2, the starts are 12 minutes apart.
    co_await clock->sleep(schedule.every);
  }
}

asio::awaitable<void> daily_loop(shell::AppHandle app, std::string_view id, Daily schedule,
                                 JobRun run, std::shared_ptr<Clock> clock) {
  for (;;) {
    co_await clock->sleep(kDailyTick);
    auto core = app->try_state<Core>();
    if (!core) continue;
    if (!toast::notifications_on(core->db)) continue;
    LocalTime now = clock->local_now();
    if (schedule.weekdays) {
      const auto& days = *schedule.weekdays;
      if (std::find(days.begin(), days.end(), static_cast<std::uint8_t>(now.weekday)) == days.end())
        continue;
    }
    // Read anew at each tick, so a changed setting takes effect without a restart; a text that is
    // no time gives way to the default.
    std::string time_text = core->db.setting_or(schedule.time_key, schedule.default_time);
    auto at = parse_hhmm(time_text);
    if (!at) at = parse_hhmm(schedule.default_time);
    if (!at) continue;  // a product whose default is no time has no daily run
    if (static_cast<std::uint32_t>(now.hour) != at->first ||
        static_cast<std::uint32_t>(now.minute) != at->second)
      continue;
    // Claimed after all other checks, so a tick at the wrong time doesn't use up the day, and
    // before the run, so a failed run isn't repeated that day. With 08:00 set, the tick at
    // 08:00:05 claims the date and runs; the one at 08:00:35 finds it claimed.
    auto claimed = core->db.claim_notified(id, now.day_text());
    if (!claimed) {
      // Not run, and not taken for a run made earlier today: the next tick tries again.
      ZLOG_ERROR(kTarget, "job {} failed: today's run could not be recorded: {}", id,
                 claimed.error());
      continue;
    }
    if (!*claimed) continue;
    ZLOG_INFO(kTarget, "job {} (daily {})", id, time_text);
    core.reset();  // the run looks Core up itself
    (void)co_await run_once(run, app, id);
  }
}

void start_on(const asio::any_io_executor& ex, Guarded<std::vector<JobSpec>>& slot,
              shell::AppHandle app, std::vector<JobSpec> jobs, std::shared_ptr<Clock> clock) {
  slot.replace(jobs);
  for (const JobSpec& job : jobs) {
    if (const auto* every = std::get_if<Interval>(&job.schedule)) {
      rt::spawn_on(ex, interval_loop(app, job.id, *every, job.run, clock), kTarget);
    } else {
      rt::spawn_on(ex, daily_loop(app, job.id, std::get<Daily>(job.schedule), job.run, clock),
                   kTarget);
    }
  }
}

void start(Core& core, shell::AppHandle app, std::vector<JobSpec> jobs,
           std::shared_ptr<Clock> clock) {
  start_on(core.runtime.workers(), core.jobs, std::move(app), std::move(jobs), std::move(clock));
}

asio::awaitable<std::expected<Json, std::string>> run_job(shell::AppHandle app, Core& core,
                                                          std::string id) {
  // The job is copied out of the guarded list, so the awaited run below, which may take long,
  // refers to nothing inside it.
  auto job = core.jobs.with([&](std::vector<JobSpec>& jobs) -> std::optional<JobSpec> {
    for (const auto& j : jobs)
      if (j.id == id) return j;
    return std::nullopt;
  });
  if (!job) co_return std::unexpected(fmt::format("Unknown job \u201c{}\u201d", id));
  // A run that could not do its work is no run: the page says why instead of "Ran".
  if (auto done = co_await run_once(job->run, std::move(app), job->id); !done)
    co_return std::unexpected(done.error());
  co_return Json(fmt::format("Ran \u201c{}\u201d", job->id));
}

}  // namespace zelmor_core::jobs
