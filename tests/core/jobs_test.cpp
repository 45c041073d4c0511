/*
 * Checks time parsing, the interval and daily loops and runs by name, with virtual time in place
 * of waiting. A loop test gives a FakeClock a limit, builds a Recorder on the same clock and hands
 * the recorder's job and the clock to the loop. drive then runs the loop until the clock throws
 * Stopped, after which the recorded start times can be read. Settings and the once-a-day record
 * live in the fixture's database, so they carry over between loops that share a fixture. The
 * run_job tests look at the returned value or error instead of at times.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/jobs.hpp"
#include "core/log.hpp"
#include "tests/core/stderr_capture.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/run_sync.hpp"
#include "tests/support/time_zone.hpp"

namespace zc = zelmor_core;
using namespace std::chrono_literals;
using zc::testing::CoreFixture;
using zc::testing::FakeClock;

namespace {

// White space is trimmed at the two ends only. Each part may have one plus sign and extra leading
// zeros, so "+9:+05" gives 9 and 5.
TEST(ParseHhmm, AcceptedAndRefusedTexts) {
  using P = std::pair<std::uint32_t, std::uint32_t>;
  struct Case {
    const char* text;
    std::optional<P> expected;
  };
  // The two huge hours fail for different reasons: 4294967296 is 2^32 and does not fit in 32 bits,
  // while 4294967295 fits and is refused for being above 23.
  const Case cases[] = {
      {"10:00", P{10, 0}},
      {" 7:5 ", P{7, 5}},
      {"+9:+05", P{9, 5}},
      {"007:0005", P{7, 5}},
      {"23:59", P{23, 59}},
      {"0:0", P{0, 0}},
      {"\t\n08:30\r\n", P{8, 30}},
      {"\xE2\x80\x83"
       "12:15\xE3\x80\x80",
       P{12, 15}},  // em space, ideographic space
      {"\xC2\xA0"
       "6:00",
       P{6, 0}},  // no-break space
      {"0000000000000000000009:00", P{9, 0}},
      {"24:00", std::nullopt},
      {"10:60", std::nullopt},
      {"10:00:00", std::nullopt},
      {"10", std::nullopt},
      {":30", std::nullopt},
      {"10:", std::nullopt},
      {"-1:00", std::nullopt},
      {"1 0:00", std::nullopt},
      {"10 :00", std::nullopt},
      {"++9:00", std::nullopt},
      {"+:00", std::nullopt},
      {"4294967296:00", std::nullopt},
      {"4294967295:00", std::nullopt},
      {"１０:００", std::nullopt},  // full-width digits are not decimal digits here
      {"", std::nullopt},
      {"\xE2\x80\x8B"
       "10:00",
       std::nullopt},  // zero-width space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(zc::jobs::parse_hhmm(c.text), c.expected) << c.text;
}

TEST(SystemClock, LocalTimeAndWeekdayFollowTheZone) {
  namespace ch = std::chrono;
  // Made once, before any zone is set, so the same clock object has to notice each change of zone.
  auto clock = zc::jobs::system_clock();
  for (const auto& [tz, east] : zc::testing::kTestZones) {
    zc::testing::ZoneScope zone(tz);
    // Read within one second, so the expected time below is the same second.
    std::time_t at = 0, after = 0;
    zc::jobs::LocalTime local;
    do {
      at = std::time(nullptr);
      local = clock->local_now();
      after = std::time(nullptr);
    } while (at != after);
    // The wall time of the zone, worked out from the offset rather than from the C library.
    const ch::sys_seconds wall{ch::seconds(at + east)};
    // wall is local time carried in a UTC type, so plain calendar arithmetic works without a zone
    // lookup. With 23:30 UTC and an offset of 7200, wall is 01:30 on the next day, so the date and
    // weekday move too.
    const auto day = ch::floor<ch::days>(wall);
    const ch::year_month_day date{day};
    const ch::hh_mm_ss time{wall - day};
    // ISO numbers run from Monday 1 to Sunday 7; the clock's run from Monday 0 to Sunday 6.
    const int monday_based = static_cast<int>(ch::weekday{day}.iso_encoding()) - 1;
    EXPECT_EQ(local.year, static_cast<int>(date.year())) << tz;
    EXPECT_EQ(local.month, static_cast<int>(static_cast<unsigned>(date.month()))) << tz;
    EXPECT_EQ(local.day, static_cast<int>(static_cast<unsigned>(date.day()))) << tz;
    EXPECT_EQ(local.hour, time.hours().count()) << tz;
    EXPECT_EQ(local.minute, time.minutes().count()) << tz;
    EXPECT_EQ(local.second, time.seconds().count()) << tz;
    EXPECT_EQ(local.weekday, monday_based) << tz;
  }
}

// Records the virtual time of every run of a job.
struct Recorder {
  explicit Recorder(std::shared_ptr<FakeClock> c) : clock(std::move(c)) {}
  // Shared with the loop under test, so elapsed() here is the loop's own time.
  std::shared_ptr<FakeClock> clock;
  std::vector<std::chrono::nanoseconds> runs;
  // Zero makes a run end at once, without a sleep.
  std::chrono::nanoseconds run_length{0};

  // The lambda keeps a pointer to this Recorder, which must stay alive and in place while a loop
  // can still call the job.
  zc::JobRun job() {
    return std::make_shared<std::function<asio::awaitable<zc::JobOutcome>(shell::AppHandle)>>(
        [this](shell::AppHandle) -> asio::awaitable<zc::JobOutcome> {
          // Noted before the sleep, so runs holds starts, and a run cut short by the clock still
          // counts.
          runs.push_back(clock->elapsed());
          if (run_length.count() > 0) co_await clock->sleep(run_length);
          co_return zc::JobOutcome{};
        });
  }
};

// Runs one loop on a single-threaded context until the fake clock stops it.
void drive(asio::awaitable<void> loop) {
  asio::io_context io;
  // use_future keeps the exception that ends the loop, so it comes out of done.get() and not out
  // of io.run().
  auto done = asio::co_spawn(io, std::move(loop), asio::use_future);
  io.run();
  // A loop that returns by itself fails here too, since get() then throws nothing.
  EXPECT_THROW(done.get(), FakeClock::Stopped);
}

TEST(IntervalLoop, FirstDelayThenPeriodFromTheEndOfEachRun) {
  CoreFixture fx;
  auto clock = std::make_shared<FakeClock>(2026, 12, 14, 9, 0, 0);
  Recorder rec(clock);
  rec.run_length = 100s;
  // The limit is 45 + 300 + 64800 = 65145 s, the very moment the fourth run is due: that run is
  // still recorded and no fifth can follow.
  clock->stop_after(45s + 3 * 100s + 3 * 21600s);
  drive(zc::jobs::interval_loop(fx.app, "price-refresh", zc::Interval{21600s, 45s}, rec.job(),
                                clock));
  // Asserted first because the lines below index into runs.
  ASSERT_EQ(rec.runs.size(), 4u);
  EXPECT_EQ(rec.runs[0], 45s);
  // This is 21745 s. Counted from the start of the first run it would be 21645 s, so the 100 s run
  // length tells the two rules apart.
  EXPECT_EQ(rec.runs[1], 45s + 100s + 21600s);
  EXPECT_EQ(rec.runs[2], 45s + 2 * (100s + 21600s));
}

// The same setting keeps the daily loop from running its job; the interval loop must not heed it.
TEST(IntervalLoop, RunsEvenWithNotificationsOff) {
  CoreFixture fx;
  ASSERT_TRUE(fx.core->db.set_setting("notifications", "0"));
  auto clock = std::make_shared<FakeClock>(2026, 12, 14, 9, 0, 0);
  Recorder rec(clock);
  // Lies between the first run at 45 s and the next, due at 3645 s.
  clock->stop_after(50s);
  drive(zc::jobs::interval_loop(fx.app, "j", zc::Interval{3600s, 45s}, rec.job(), clock));
  EXPECT_EQ(rec.runs.size(), 1u);
}

struct DailyCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Key and value pairs stored before the loop starts.
  std::vector<std::pair<const char*, const char*>> settings;
  int start_hour, start_minute, start_second;
  // Virtual time from the start until the clock stops the loop.
  std::chrono::seconds length;
  // Empty means no limit on the day; otherwise days count from Monday as 0.
  std::optional<std::vector<std::uint8_t>> weekdays;
  std::vector<std::chrono::seconds> expected_runs;  // virtual time of each run
};

// Instantiated with the prefix Cases, which keeps these apart from the plain DailyLoop tests
// further down that use no fixture class.
class DailyLoop : public testing::TestWithParam<DailyCase> {};

TEST_P(DailyLoop, RunsOnceInItsMinute) {
  const auto& c = GetParam();
  CoreFixture fx;
  for (auto [k, v] : c.settings) ASSERT_TRUE(fx.core->db.set_setting(k, v));
  // 2026-12-14 is a Monday.
  auto clock =
      std::make_shared<FakeClock>(2026, 12, 14, c.start_hour, c.start_minute, c.start_second);
  Recorder rec(clock);
  clock->stop_after(c.length);
  drive(zc::jobs::daily_loop(fx.app, "watch-digest",
                             zc::Daily{"notify.digest_time", "10:00", c.weekdays}, rec.job(),
                             clock));
  std::vector<std::chrono::seconds> got;
  // The table is in seconds, and vectors of different duration types do not compare.
  for (auto t : rec.runs) got.push_back(std::chrono::duration_cast<std::chrono::seconds>(t));
  EXPECT_EQ(got, c.expected_runs);
}

// Checks come every 30 s, so two can fall in the chosen minute: from 09:58:10, both 10:00:10 and
// 10:00:40 do. A single 120s therefore also shows that the second check does not run the job
// again. The two-day rows stop on Wednesday at 09:58:10, before a third 10:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, DailyLoop,
    testing::Values(
        // From 09:58:10 the ticks fall at :40 and :10; the first inside 10:00 is 10:00:10.
        DailyCase{"default_time", {}, 9, 58, 10, 600s, std::nullopt, {120s}},
        DailyCase{
            "setting", {{"notify.digest_time", " 9:59 "}}, 9, 58, 10, 600s, std::nullopt, {60s}},
        DailyCase{"unparseable_setting_uses_default",
                  {{"notify.digest_time", "24:00"}},
                  9,
                  58,
                  10,
                  600s,
                  std::nullopt,
                  {120s}},
        DailyCase{"notifications_off", {{"notifications", "0"}}, 9, 58, 10, 600s, std::nullopt, {}},
        DailyCase{"notifications_other_value_is_on",
                  {{"notifications", "false"}},
                  9,
                  58,
                  10,
                  600s,
                  std::nullopt,
                  {120s}},
        // Started 10:00:35: the first check comes at 10:01:05, after the minute.
        DailyCase{"started_late_in_the_minute", {}, 10, 0, 35, 600s, std::nullopt, {}},
        // Started 10:00:20: the first check at 10:00:50 is still inside the minute.
        DailyCase{"started_early_in_the_minute", {}, 10, 0, 20, 600s, std::nullopt, {30s}},
        DailyCase{"once_a_day_for_two_days",
                  {},
                  9,
                  58,
                  10,
                  2 * 86400s,
                  std::nullopt,
                  {120s, 120s + 86400s}},
        DailyCase{"weekday_excluded", {}, 9, 58, 10, 600s, std::vector<std::uint8_t>{1, 2, 3}, {}},
        DailyCase{"weekday_included", {}, 9, 58, 10, 600s, std::vector<std::uint8_t>{0}, {120s}},
        // Tuesday is day 1: only the second day runs.
        DailyCase{"weekday_next_day",
                  {},
                  9,
                  58,
                  10,
                  2 * 86400s,
                  std::vector<std::uint8_t>{1},
                  {120s + 86400s}}),
    [](const auto& info) { return std::string(info.param.name); });

// The three loops share fx and its database, while each gets a new clock and Recorder. That is
// what a restart amounts to: only the stored record of the day survives.
TEST(DailyLoop, NoSecondRunAfterRestartOrMovedTimeSameDay) {
  CoreFixture fx;
  auto run_from = [&](int h, int m, int s, std::chrono::seconds length) {
    auto clock = std::make_shared<FakeClock>(2026, 12, 14, h, m, s);
    Recorder rec(clock);
    clock->stop_after(length);
    drive(zc::jobs::daily_loop(fx.app, "watch-digest", zc::Daily{"notify.digest_time", "10:00", {}},
                               rec.job(), clock));
    return rec.runs.size();
  };
  // The check at 10:00:20 runs the job and takes the day; the one at 10:00:50 finds it taken.
  EXPECT_EQ(run_from(9, 59, 50, 120s), 1u);
  EXPECT_EQ(run_from(9, 59, 55, 120s), 0u);  // a restart the same day
  // Moving the time does not free the day, because the record goes by job and date and not by
  // minute.
  ASSERT_TRUE(fx.core->db.set_setting("notify.digest_time", "11:00"));
  EXPECT_EQ(run_from(10, 59, 50, 120s), 0u);  // a later minute the same day
  EXPECT_TRUE(fx.core->db.mark_notified("watch-digest", "2026-12-15") == true);
}

// claim_notified tells a day already taken, a held false, from a write that failed, an error. The
// loop must keep them apart as well: the error is logged, and the job does not run.
TEST(DailyLoop, AClaimTheDatabaseRefusesIsAFailureNotAnEarlierRun) {
  // Without colour codes the log text below can be found as one unbroken string.
  zc::log::configure(nullptr, "never");
  CoreFixture fx;
  // A real SQLite refusal of the write, with a message of its own to look for.
  ASSERT_TRUE(
      fx.core->db.lock()->exec("CREATE TRIGGER refuse_claims BEFORE INSERT ON notif_log "
                               "BEGIN SELECT RAISE(ABORT, 'the claim was refused'); END;"));
  auto run_from = [&](std::chrono::seconds length) {
    auto clock = std::make_shared<FakeClock>(2026, 12, 14, 9, 59, 50);
    Recorder rec(clock);
    clock->stop_after(length);
    drive(zc::jobs::daily_loop(fx.app, "watch-digest", zc::Daily{"notify.digest_time", "10:00", {}},
                               rec.job(), clock));
    return rec.runs.size();
  };
  {
    zc::testing::StderrCapture err;
    EXPECT_EQ(run_from(120s), 0u);
    const std::string log = err.text();
    // Searched in two pieces, so words the database layer may put before the trigger's text do not
    // matter.
    EXPECT_NE(log.find("ERROR zelmor_core::jobs] job watch-digest failed: today's run could not "
                       "be recorded: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the claim was refused"), std::string::npos) << log;
  }
  auto claimed = fx.core->db.claim_notified("watch-digest", "2026-12-14");
  // Tests for the error itself: an expected that holds false would count as true here and fail.
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("the claim was refused"), std::string::npos) << claimed.error();

  // Nothing was recorded for the day, so once the database takes the write the job runs.
  ASSERT_TRUE(fx.core->db.lock()->exec("DROP TRIGGER refuse_claims;"));
  EXPECT_EQ(run_from(120s), 1u);
  // The run just made has taken the day. An error would not compare equal to false.
  EXPECT_EQ(fx.core->db.claim_notified("watch-digest", "2026-12-14"), false);
}

// This app has no core set up. 10:00 passes after 10 s, yet the loop must go on sleeping until the
// clock stops it; drive fails if it returns early or throws something else.
TEST(DailyLoop, WithoutCoreItWaits) {
  auto app = shell::headless::App::make(zc::testing::test_config());
  auto clock = std::make_shared<FakeClock>(2026, 12, 14, 9, 59, 50);
  Recorder rec(clock);
  clock->stop_after(120s);
  drive(zc::jobs::daily_loop(app, "d", zc::Daily{"k", "10:00", {}}, rec.job(), clock));
  EXPECT_TRUE(rec.runs.empty());
}

using zelmor_core::testing::run_sync;

TEST(RunJob, RunsTheNamedJobOrSaysUnknown) {
  CoreFixture fx;
  int runs = 0;
  auto job = std::make_shared<std::function<asio::awaitable<zc::JobOutcome>(shell::AppHandle)>>(
      [&](shell::AppHandle app) -> asio::awaitable<zc::JobOutcome> {
        // EXPECT and not ASSERT, because ASSERT expands to a plain return, which a coroutine may
        // not contain.
        EXPECT_TRUE(app);
        ++runs;
        co_return zc::JobOutcome{};
      });
  auto clock = std::make_shared<FakeClock>(2026, 12, 14, 9, 0, 0);
  clock->stop_after(0s);  // the scheduled loops end at their first sleep
  asio::io_context io;
  // Fills the core's job list and puts the loops on io. The list outlasts the loops, and run_job
  // looks its ids up there.
  zc::jobs::start_on(
      io.get_executor(), fx.core->jobs, fx.app,
      {zc::JobSpec{"price-refresh", zc::Interval{21600s, 45s}, job},
       zc::JobSpec{"watch-digest", zc::Daily{"notify.digest_time", "10:00", {}}, job}},
      clock);
  io.run();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(fx.core->jobs.copy().size(), 2u);

  auto ran = run_sync(zc::jobs::run_job(fx.app, *fx.core, "price-refresh"));
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, zc::Json("Ran \u201cprice-refresh\u201d"));
  EXPECT_EQ(runs, 1);
  // Ids must match exactly: a capital letter, a trailing space or an empty text names no job.
  for (const char* id : {"nope", "Price-refresh", "", "price-refresh "}) {
    auto unknown = run_sync(zc::jobs::run_job(fx.app, *fx.core, id));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), std::string("Unknown job \u201c") + id + "\u201d");
  }
  EXPECT_EQ(runs, 1);
  // run_job ignores the schedule's guards and writes no once-a-day row.
  ASSERT_TRUE(fx.core->db.set_setting("notifications", "0"));
  ASSERT_TRUE(run_sync(zc::jobs::run_job(fx.app, *fx.core, "watch-digest")));
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(fx.core->db.mark_notified("watch-digest", "2026-12-14"));
}

// An error held in the outcome reaches the caller word for word, whereas an exception is caught
// and its text gets the job's name in front.
TEST(RunJob, ARunThatCouldNotDoItsWorkIsAFailureNotRan) {
  CoreFixture fx;
  struct Case {
    const char* name;
    std::function<zc::JobOutcome()> body;  // throws for a fault of the job
    std::optional<std::string> error;      // none: "Ran"
  };
  const Case cases[] = {
      {"done", [] { return zc::JobOutcome{}; }, std::nullopt},
      {"could_not",
       [] { return zc::JobOutcome(std::unexpected(std::string("the service can't be reached"))); },
       "the service can't be reached"},
      {"threw", []() -> zc::JobOutcome { throw std::runtime_error("boom"); },
       "the job price-refresh failed: boom"},
  };
  for (const auto& c : cases) {
    // body is called inside the coroutine, so its exception arises while the job runs. Holding c
    // by reference works because cases outlives the run.
    auto job = std::make_shared<std::function<asio::awaitable<zc::JobOutcome>(shell::AppHandle)>>(
        [&c](shell::AppHandle) -> asio::awaitable<zc::JobOutcome> { co_return c.body(); });
    // Sets the list directly, so no loop starts, and each round replaces the job of the one
    // before.
    fx.core->jobs.replace({zc::JobSpec{"price-refresh", zc::Interval{21600s, 45s}, job}});
    auto ran = run_sync(zc::jobs::run_job(fx.app, *fx.core, "price-refresh"));
    if (c.error) {
      ASSERT_FALSE(ran) << c.name;
      EXPECT_EQ(ran.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(ran) << c.name;
      EXPECT_EQ(*ran, zc::Json("Ran \u201cprice-refresh\u201d"));
    }
  }
}

// The fixture's job list is empty until start_on or replace fills it, so even a real job's id must
// give an error.
TEST(RunJob, BeforeTheJobsStartNoIdNamesAJob) {
  CoreFixture fx;
  auto r = run_sync(zc::jobs::run_job(fx.app, *fx.core, "price-refresh"));
  ASSERT_FALSE(r);
}

}  // namespace
