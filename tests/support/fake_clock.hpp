// A scheduler clock for tests: virtual time that moves only when a task sleeps, so a day of
// scheduling runs in milliseconds. Once the virtual time passes `until`, a sleep throws
// `FakeClock::Stopped`, which ends the loop that slept.
#pragma once

#include <ctime>
#include <mutex>
#include <stdexcept>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/jobs.hpp"

namespace zelmor_core::testing {

class FakeClock final : public jobs::Clock {
 public:
  struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("fake clock stopped") {}
  };

  // Starts at a local date and time (treated as a plain calendar, no time zone).
  FakeClock(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    start_ = timegm(&tm);
  }

  void stop_after(std::chrono::seconds elapsed) {
    std::lock_guard lock(mutex_);
    until_ = elapsed;
  }
  std::chrono::nanoseconds elapsed() {
    std::lock_guard lock(mutex_);
    return elapsed_;
  }

  jobs::LocalTime local_now() override {
    std::time_t t = start_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed()).count();
    std::tm tm{};
    gmtime_r(&t, &tm);
    return jobs::LocalTime{.year = tm.tm_year + 1900,
                           .month = tm.tm_mon + 1,
                           .day = tm.tm_mday,
                           .hour = tm.tm_hour,
                           .minute = tm.tm_min,
                           .second = tm.tm_sec,
                           .weekday = (tm.tm_wday + 6) % 7};
  }

  std::int64_t unix_ms() override {
    return static_cast<std::int64_t>(start_) * 1000 +
           std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count();
  }

  asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lock(mutex_);
      elapsed_ += d;
      if (elapsed_ > until_) throw Stopped();
    }
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }

 private:
  std::mutex mutex_;
  std::time_t start_ = 0;
  std::chrono::nanoseconds elapsed_{0};
  std::chrono::nanoseconds until_ = std::chrono::hours(24 * 365);
};

}  // namespace zelmor_core::testing
