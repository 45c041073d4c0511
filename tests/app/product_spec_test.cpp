// What the product tells the core: its jobs and their schedules, the global shortcut, the
// windows that hide on losing the focus, and its identity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <variant>

#include "app/lib.hpp"
#include "tests/support/facilities.hpp"

namespace zc = zelmor_core;
using namespace std::chrono_literals;

namespace {

const zc::JobSpec* job(const zc::CoreSpec& spec, std::string_view id) {
  for (const auto& j : spec.jobs)
    if (j.id == id) return &j;
  return nullptr;
}

// The first price check's delay as product_spec() reads it with the variable set to `value`
// (unset for nullptr).
std::chrono::nanoseconds first_refresh_with(const char* value) {
  if (value != nullptr) {
    setenv("QUORVANTIS_TEST_FIRST_REFRESH_MS", value, 1);
  } else {
    unsetenv("QUORVANTIS_TEST_FIRST_REFRESH_MS");
  }
  auto spec = quorvantis_lib::product_spec(zc::testing::facilities());
  unsetenv("QUORVANTIS_TEST_FIRST_REFRESH_MS");
  const auto* refresh = job(spec, "price-refresh");
  if (refresh == nullptr) return -1s;
  return std::get<zc::Interval>(refresh->schedule).first;
}

TEST(ProductSpec, JobsAndTheirSchedules) {
  unsetenv("QUORVANTIS_TEST_FIRST_REFRESH_MS");
  auto spec = quorvantis_lib::product_spec(zc::testing::facilities());
  ASSERT_EQ(spec.jobs.size(), 2u);

  const auto* refresh = job(spec, "price-refresh");
  ASSERT_NE(refresh, nullptr);
  ASSERT_TRUE(std::holds_alternative<zc::Interval>(refresh->schedule));
  const auto& every = std::get<zc::Interval>(refresh->schedule);
  EXPECT_EQ(every.every, 21'600s);  // six hours
  EXPECT_EQ(every.first, 45s);
  EXPECT_NE(refresh->run, nullptr);

  const auto* digest = job(spec, "watch-digest");
  ASSERT_NE(digest, nullptr);
  ASSERT_TRUE(std::holds_alternative<zc::Daily>(digest->schedule));
  const auto& daily = std::get<zc::Daily>(digest->schedule);
  EXPECT_EQ(daily.time_key, "notify.digest_time");
  EXPECT_EQ(daily.default_time, "10:00");
  EXPECT_FALSE(daily.weekdays.has_value());  // every day
  EXPECT_NE(digest->run, nullptr);
}

TEST(ProductSpec, FirstPriceCheckDelay) {
  // A development build lets end-to-end tests shorten it with whole milliseconds; anything
  // else keeps the 45 s.
  struct Case {
    const char* value;
    std::chrono::nanoseconds expected;
  };
#if ZELMOR_DEV_BUILD
  const Case cases[] = {{nullptr, 45s}, {"1500", 1500ms}, {"0", 0ms},   {"", 45s},
                        {"abc", 45s},   {"-5", 45s},      {"10x", 45s}, {"1.5", 45s}};
#else
  const Case cases[] = {{nullptr, 45s}, {"1500", 45s}};
#endif
  for (const auto& c : cases)
    EXPECT_EQ(first_refresh_with(c.value), c.expected) << (c.value ? c.value : "(unset)");
}

TEST(ProductSpec, ShortcutWindowsAndIdentity) {
  auto spec = quorvantis_lib::product_spec(zc::testing::facilities());
  ASSERT_EQ(spec.shortcuts.size(), 1u);
  EXPECT_EQ(spec.shortcuts[0].accelerator, "CmdOrCtrl+Shift+P");
  EXPECT_NE(spec.shortcuts[0].handler, nullptr);
  EXPECT_EQ(spec.windows, std::vector<std::string_view>{"quick"});
  EXPECT_NE(spec.on_deep_link, nullptr);
  EXPECT_TRUE(static_cast<bool>(spec.on_ready));
  EXPECT_EQ(spec.info.id, "quorvantis");
  EXPECT_EQ(spec.info.brand, "Quorvantis");
  EXPECT_EQ(spec.info.color, "#0E6B4F");
  EXPECT_EQ(spec.info.emoji, quorvantis_lib::kEmoji);
  EXPECT_EQ(spec.info.tagline, "Know when the price is right.");
  EXPECT_EQ(spec.info.scheme, "zelmor-quorvantis");
}

}  // namespace
