/*
 * Drives the keep-awake switch against a fake that records each request with its flags and calling
 * thread. Switching on makes a separate thread place a hold, and switching off makes that same
 * thread release it, so the tests compare log lines, flags and thread ids. The requests arrive
 * asynchronously: a test waits for the expected number of calls before it reads them. The stop
 * channel, tested last, covers how a waiting receiver is woken.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/awake.hpp"
#include "core/log.hpp"
#include "core/sys/fake/execution_state.hpp"
#include "core/sys/platform.hpp"
#include "tests/support/core_fixture.hpp"

namespace zc = zelmor_core;
namespace sys = zelmor_core::sys;
using namespace std::chrono_literals;

namespace {

// The release value is the hold value without its two lowest bits. Recorded flags are compared
// with these two exactly, and holding() counts any other value as zero.
constexpr std::uint32_t kHold = 0x80000003;
constexpr std::uint32_t kRelease = 0x80000000;

class KeepAwake : public testing::Test {
 protected:
  // Puts the log filter back before each test, since one test below narrows it to warnings and the
  // others expect INFO lines.
  void SetUp() override { zc::log::configure(nullptr, "never"); }
  // Some tests end switched on. Switching off here ends that hold, and it does nothing when the
  // switch is off already.
  void TearDown() override { zc::awake::set(state_, false); }

  // Per thread, the flags it asked for, in order.
  std::map<std::thread::id, std::vector<std::uint32_t>> by_thread() {
    std::map<std::thread::id, std::vector<std::uint32_t>> out;
    for (const auto& c : state_->calls()) out[c.thread].push_back(c.flags);
    return out;
  }
  // Requests made and not dropped. (Thread ids are reused once a thread has ended, so the
  // count comes from the calls, not from the ids.)
  int holding() {
    int n = 0;
    for (const auto& c : state_->calls()) n += c.flags == kHold ? 1 : c.flags == kRelease ? -1 : 0;
    return n;
  }
  std::string log_of(auto&& body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
  }
  static std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  // Must stay declared before fx_: members are initialised in this order, and fx_ hands the
  // pointer to the platform it builds.
  std::shared_ptr<sys::fake::ExecutionState> state_ = std::make_shared<sys::fake::ExecutionState>();
  zc::testing::CoreFixture fx_{sys::Platform{.execution_state = state_}};
};

TEST_F(KeepAwake, OnTwiceHoldsOnceOnItsOwnThread) {
  auto log = log_of([this] {
    EXPECT_TRUE(zc::commands::keep_awake(*fx_.core, true).is_null());
    EXPECT_TRUE(zc::commands::keep_awake(*fx_.core, true).is_null());
  });
  EXPECT_EQ(count(log, "INFO  zelmor_core::awake] keep-awake ON\n"), 1u) << log;
  // The wider search text counts every line of this module, so the second switch-on may not log
  // something else either.
  EXPECT_EQ(count(log, "zelmor_core::awake]"), 1u) << log;
  ASSERT_TRUE(state_->wait_for_calls(1));
  // The wait above returns once one call is there. The pause gives a wrong second call time to
  // show up.
  std::this_thread::sleep_for(30ms);
  auto calls = state_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].flags, kHold);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

TEST_F(KeepAwake, OffWhileOffDoesNothing) {
  auto log = log_of([this] { EXPECT_TRUE(zc::commands::keep_awake(*fx_.core, false).is_null()); });
  EXPECT_EQ(log, "");
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(state_->calls().empty());
}

TEST_F(KeepAwake, OffReleasesOnTheHoldingThread) {
  auto log = log_of([this] {
    zc::awake::set(state_, true);
    zc::awake::set(state_, false);
  });
  EXPECT_NE(log.find("INFO  zelmor_core::awake] keep-awake ON\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO  zelmor_core::awake] keep-awake OFF\n"), std::string::npos) << log;
  EXPECT_LT(log.find("keep-awake ON"), log.find("keep-awake OFF")) << log;
  ASSERT_TRUE(state_->wait_for_calls(2));
  auto threads = by_thread();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.begin()->second, (std::vector{kHold, kRelease}));
}

TEST_F(KeepAwake, OnOffOnLeavesOneThreadHolding) {
  auto log = log_of([this] {
    zc::awake::set(state_, true);
    zc::awake::set(state_, false);
    zc::awake::set(state_, true);
  });
  EXPECT_EQ(count(log, "keep-awake ON\n"), 2u) << log;
  EXPECT_EQ(count(log, "keep-awake OFF\n"), 1u) << log;
  ASSERT_TRUE(state_->wait_for_calls(3));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(state_->calls().size(), 3u);
  // Hold, release, hold adds up to 1 - 1 + 1 = 1.
  EXPECT_EQ(holding(), 1);
  for (const auto& c : state_->calls()) EXPECT_NE(c.thread, std::this_thread::get_id());

  zc::awake::set(state_, false);
  ASSERT_TRUE(state_->wait_for_calls(4));
  EXPECT_EQ(holding(), 0);
}

TEST_F(KeepAwake, ManyTogglesFromManyThreadsEndBalanced) {
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([this, t] {
      // Callers start out of step: with t = 0 the first call switches on, with t = 1 it switches
      // off.
      for (int i = 0; i < 50; ++i) zc::awake::set(state_, (i + t) % 2 == 0);
    });
  for (auto& c : callers) c.join();
  // Whichever caller came last, the switch now ends off, so the count must fall to zero.
  zc::awake::set(state_, false);
  // Every thread that held lets go: as many releases as holds, one pair per thread.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (holding() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(holding(), 0);
  // Each thread lets go of its own request before anything else runs on it.
  for (const auto& [thread, flags] : by_thread()) {
    // A reused thread id may collect several pairs, so even positions must be holds and odd ones
    // releases.
    for (std::size_t i = 0; i < flags.size(); ++i)
      EXPECT_EQ(flags[i], i % 2 == 0 ? kHold : kRelease);
  }
}

TEST_F(KeepAwake, LinesFollowTheLogFilter) {
  zc::log::configure("warn", "never");
  auto log = log_of([this] {
    zc::awake::set(state_, true);
    zc::awake::set(state_, false);
  });
  EXPECT_EQ(log, "");
  // The filter silences the lines but not the work: both requests still arrive.
  ASSERT_TRUE(state_->wait_for_calls(2));
}

TEST(StopChannel, EndsOnAMessageOrWhenEverySenderIsGone) {
  {
    auto [tx, rx] = zc::awake::stop_channel();
    EXPECT_TRUE(tx.send());
    rx.wait();  // returns at once: the message was queued before
  }
  {
    auto [tx, rx] = zc::awake::stop_channel();
    std::thread waiter([r = std::move(rx)]() mutable { r.wait(); });
    { auto gone = std::move(tx); }
    // Returns only if dropping the last sender ended the wait; otherwise the test would hang here.
    waiter.join();
  }
  {
    auto [tx, rx] = zc::awake::stop_channel();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send());
  }
}

}  // namespace
