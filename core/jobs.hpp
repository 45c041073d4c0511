// The background job scheduler. Interval jobs run after a first delay and then a fixed pause
// after the end of each run; daily jobs wake every 30 s and run at most once per local day at
// the minute a setting names, claimed in `notif_log` so a restart the same day does not run
// them again. `run_job` runs a declared job at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/core.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "shell/types.hpp"

namespace zelmor_core::jobs {

inline constexpr std::chrono::seconds kDailyTick{30};

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // calendar date
  int hour = 0, minute = 0, second = 0;
  int weekday = 3;  // Monday = 0 … Sunday = 6

  std::string day_text() const;  // "%Y-%m-%d"
};

// Where the scheduler gets the time and how it sleeps; tests drive a day in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime local_now() = 0;
  virtual std::int64_t unix_ms() = 0;  // as `now_ms`
  virtual asio::awaitable<void> sleep(std::chrono::nanoseconds d) = 0;
};

// The steady clock for sleeping and the system's time zone for the local time.
std::shared_ptr<Clock> system_clock();

// Stores a copy of the job list in `core.jobs` and starts one endless task per job on the
// core's workers.
void start(Core& core, shell::AppHandle app, std::vector<JobSpec> jobs,
           std::shared_ptr<Clock> clock = system_clock());
void start_on(const asio::any_io_executor& ex, Guarded<std::vector<JobSpec>>& slot,
              shell::AppHandle app, std::vector<JobSpec> jobs, std::shared_ptr<Clock> clock);

asio::awaitable<void> interval_loop(shell::AppHandle app, std::string_view id, Interval schedule,
                                    JobRun run, std::shared_ptr<Clock> clock);
asio::awaitable<void> daily_loop(shell::AppHandle app, std::string_view id, Daily schedule,
                                 JobRun run, std::shared_ptr<Clock> clock);

// "HH:MM" (surrounding white space ignored, "+" allowed, any number of digits) to
// (hour, minute), hours 0-23 and minutes 0-59.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_hhmm(std::string_view text);

// The command: runs the job named `id` once and answers "Ran “{id}”"; fails with
// "Unknown job “{id}”", or with the run's own reason when it could not do its work.
asio::awaitable<std::expected<Json, std::string>> run_job(shell::AppHandle app, Core& core,
                                                          std::string id);

}  // namespace zelmor_core::jobs
