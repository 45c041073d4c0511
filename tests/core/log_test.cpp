#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/commands.hpp"
#include "core/log.hpp"

namespace zc = zelmor_core;

namespace {

std::string captured(const char* filter, const char* style, auto&& body) {
  zc::log::configure(filter, style);
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

TEST(Log, LineLayout) {
  auto out = captured(nullptr, "never", [] { ZLOG_WARN("zelmor_core::jobs", "job {} ran", 7); });
  EXPECT_TRUE(std::regex_match(
      out,
      std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ WARN  zelmor_core::jobs\] job 7 ran\n)")))
      << out;
}

TEST(Log, LevelsArePaddedToFiveCharacters) {
  auto out = captured("trace", "never", [] {
    ZLOG_ERROR("t", "e");
    ZLOG_INFO("t", "i");
    ZLOG_DEBUG("t", "d");
  });
  EXPECT_NE(out.find("Z ERROR t] e\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Z INFO  t] i\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Z DEBUG t] d\n"), std::string::npos) << out;
}

TEST(Log, MultiLineMessagesAreIndented) {
  auto out = captured(nullptr, "never", [] { ZLOG_INFO("t", "one\ntwo\nthree"); });
  EXPECT_TRUE(out.ends_with("] one\n    two\n    three\n")) << out;
}

TEST(Log, TimeIsUtcToTheSecond) {
  auto out = captured(nullptr, "never", [] { ZLOG_INFO("t", "x"); });
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char year[8];
  std::strftime(year, sizeof year, "%Y", &utc);
  EXPECT_EQ(out.substr(1, 4), year);
  EXPECT_EQ(out[20], 'Z') << out;
}

struct FilterCase {
  const char* filter;
  const char* level;     // as the page sends it
  const char* expected;  // the level text written, or "" for nothing
};

class JsLogFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(JsLogFilter, MapsThenFilters) {
  const auto& c = GetParam();
  auto out = captured(c.filter, "never",
                      [&] { EXPECT_TRUE(zc::commands::js_log(c.level, "boom").is_null()); });
  if (std::string_view(c.expected).empty()) {
    EXPECT_EQ(out, "");
  } else {
    EXPECT_NE(out.find(std::string("Z ") + c.expected + " zelmor_core::commands] [js] boom\n"),
              std::string::npos)
        << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsLogFilter,
    testing::Values(FilterCase{nullptr, "debug", "INFO "}, FilterCase{nullptr, "WARN", "INFO "},
                    FilterCase{nullptr, "", "INFO "}, FilterCase{nullptr, "warn", "WARN "},
                    FilterCase{nullptr, "error", "ERROR"}, FilterCase{"warn", "debug", ""},
                    FilterCase{"warn", "info", ""}, FilterCase{"warn", "error", "ERROR"},
                    FilterCase{"off", "error", ""},
                    FilterCase{"error,zelmor_core::commands=info", "info", "INFO "},
                    FilterCase{"info,zelmor_core=warn", "info", ""},
                    FilterCase{"info,zelmor_core::command=error", "info", "INFO "}));

TEST(Log, StyleVariable) {
  auto coloured = captured(nullptr, "always", [] { ZLOG_ERROR("t", "x"); });
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
  // Apart from the escape sequences the line is the same.
  std::string plain = std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), "");
  EXPECT_TRUE(std::regex_match(plain, std::regex(R"(\[\S+Z ERROR t\] x\n)"))) << plain;

  // stderr is captured into a file, not a terminal: automatic means no colour.
  for (const char* style : {"never", "auto", static_cast<const char*>(nullptr)}) {
    auto out = captured(nullptr, style, [] { ZLOG_ERROR("t", "x"); });
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << (style ? style : "unset");
  }
}

TEST(Log, InstallReadsTheEnvironmentOnlyOnce) {
  // configure() above counts as installed; install() must not undo it.
  zc::log::configure("error", "never");
  setenv("QUORVANTIS_LOG", "trace", 1);
  zc::log::install();
  unsetenv("QUORVANTIS_LOG");
  testing::internal::CaptureStderr();
  ZLOG_INFO("t", "hidden");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

TEST(Log, PairingTokensNeverReachALogLine) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : {Case{"zelmor-quorvantis://link?t=0123456789abcdef0123456789abcdef",
                      "zelmor-quorvantis://link?t=[token]"},
                 Case{"zelmor-quorvantis://link?src=app&t=abc&x=1",
                      "zelmor-quorvantis://link?src=app&t=[token]&x=1"},
                 Case{"zelmor-quorvantis://compare?q=ipad", "zelmor-quorvantis://compare?q=ipad"},
                 Case{"zelmor-quorvantis://watchlist", "zelmor-quorvantis://watchlist"},
                 Case{"x://a?tt=1&t", "x://a?tt=1&t=[token]"}})
    EXPECT_EQ(zelmor_core::log::redact_link(c.in), c.out);
}

}  // namespace
