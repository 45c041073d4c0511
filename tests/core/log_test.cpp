/*
 * Checks the logger's line format, filters, colour and set-up, the log command used by the page,
 * and the redaction of links. The format and filter tests go through captured, which configures
 * the logger, runs a body and returns what reached stderr. That configuration belongs to the whole
 * process and outlasts the call, so a test sets it before it logs. The redaction tests need no
 * logger: they compare the result of redact_link with the text expected.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "core/log.hpp"
#include "tests/support/time_zone.hpp"

namespace zc = zelmor_core;

namespace {

// A null filter or style stands for one that is not set. The body must not capture stderr itself,
// since the test library allows one such capture at a time.
std::string captured(const char* filter, const char* style, auto&& body) {
  zc::log::configure(filter, style);
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

TEST(Log, LineLayout) {
  auto out = captured(nullptr, "never", [] { ZLOG_WARN("zelmor_core::jobs", "job {} ran", 7); });
  // regex_match has to cover the whole output, so an extra line fails too. Of the two spaces after
  // WARN, one pads the level and one separates it from the target.
  EXPECT_TRUE(std::regex_match(
      out,
      std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ WARN  zelmor_core::jobs\] job 7 ran\n)")))
      << out;
}

TEST(Log, LevelsArePaddedToFiveCharacters) {
  // The trace filter lets the DEBUG line through as well.
  auto out = captured("trace", "never", [] {
    ZLOG_ERROR("t", "e");
    ZLOG_INFO("t", "i");
    ZLOG_DEBUG("t", "d");
  });
  EXPECT_NE(out.find("Z ERROR t] e\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Z INFO  t] i\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Z DEBUG t] d\n"), std::string::npos) << out;
}

// The indent marks a line as part of the message above it, so a message with line breaks cannot
// look like several entries.
TEST(Log, MultiLineMessagesAreIndented) {
  auto out = captured(nullptr, "never", [] { ZLOG_INFO("t", "one\ntwo\nthree"); });
  EXPECT_TRUE(out.ends_with("] one\n    two\n    three\n")) << out;
}

TEST(Log, TimeIsUtcToTheSecond) {
  // A line stamped in local time would be hours off in these zones.
  for (const auto& [tz, east] : zc::testing::kTestZones) {
    zc::testing::ZoneScope zone(tz);
    // The line's own clock: time() reads a coarser one, which can still be in the last second.
    const auto now = [] {
      return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    };
    const std::time_t before = now();
    auto out = captured(nullptr, "never", [] { ZLOG_INFO("t", "x"); });
    const std::time_t after = now();
    // The bracket is at 0, the date and time fill 1 to 19 and the Z is at 20, which makes 21
    // characters. Asserting the size first keeps the index and substr inside the text.
    ASSERT_GE(out.size(), 21u) << tz << ": " << out;
    EXPECT_EQ(out[20], 'Z') << tz << ": " << out;
    std::tm stamp{};
    ASSERT_NE(strptime(out.substr(1, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &stamp), nullptr)
        << tz << ": " << out;
    const std::time_t written = timegm(&stamp);  // the stamp read as UTC
    // All three times are whole seconds, so a line written within the same second equals both
    // bounds.
    EXPECT_GE(written, before) << tz << ": " << out;
    EXPECT_LE(written, after) << tz << ": " << out;
  }
}

struct FilterCase {
  const char* filter;
  const char* level;     // as the page sends it
  // Padded to five characters as in the log line, hence the space in "INFO ".
  const char* expected;  // the level text written, or "" for nothing
};

class JsLogFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(JsLogFilter, MapsThenFilters) {
  const auto& c = GetParam();
  // js_log gives JSON null whether or not the filter lets the line through.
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

// Only the exact texts "warn" and "error" keep their level; "debug", "WARN" and an empty text
// become INFO. The filter then applies to the target zelmor_core::commands. An entry for that
// target or its parent overrides the general level, so zelmor_core=warn hides an INFO line.
// zelmor_core::command does not count as a parent, though the target's text starts with it.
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
  // "always" gives colour even though stderr is not a terminal here.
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
  // If install() read this, trace would replace error and the INFO line below would appear.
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
  // Only the value of a parameter named exactly t is replaced, and what follows it stays. The name
  // tt is left alone, while a t without a value gains the marker.
  for (auto c : {Case{"zelmor-quorvantis://link?t=0123456789abcdef0123456789abcdef",
                      "zelmor-quorvantis://link?t=[token]"},
                 Case{"zelmor-quorvantis://link?src=app&t=abc&x=1",
                      "zelmor-quorvantis://link?src=app&t=[token]&x=1"},
                 Case{"zelmor-quorvantis://compare?q=ipad", "zelmor-quorvantis://compare?q=ipad"},
                 Case{"zelmor-quorvantis://watchlist", "zelmor-quorvantis://watchlist"},
                 Case{"x://a?tt=1&t", "x://a?tt=1&t=[token]"}})
    EXPECT_EQ(zelmor_core::log::redact_link(c.in), c.out);
}

// A reader that decodes the link (the program, a browser, the service) finds the token in
// each of these spellings, so none of its characters may be logged.
TEST(Log, PairingTokensInAnySpellingNeverReachALogLine) {
  constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string t(kToken);
  const std::string link = "zelmor-quorvantis://link";
  // A plain t parameter loses just its value. When encoding or another separator hides the name or
  // splits the value, everything after the mark that opens the parameters goes. %253F shows why
  // one decoding is not enough: %25 becomes %, which leaves %3F, and that becomes a question mark.
  const std::vector<Case> cases = {
      {link + "%3Ft%3D" + t, link + "?[redacted]"},
      {link + "%3ft%3d" + t, link + "?[redacted]"},
      {link + "?%74=" + t, link + "?[redacted]"},
      {link + "?%54=" + t, link + "?[redacted]"},
      {link + "?T=" + t, link + "?t=[token]"},
      {link + "?src=app&%74=" + t + "&x=1", link + "?[redacted]"},
      {link + "?src=app%26t%3D" + t, link + "?[redacted]"},
      {link + ";t=" + t, link + ";[redacted]"},
      {link + "?src=app;t=" + t, link + "?[redacted]"},
      {link + "#t=" + t, link + "#[redacted]"},
      {link + "?q=a#t=" + t, link + "?[redacted]"},
      {link + "%253Ft%253D" + t, link + "?[redacted]"},
      {link + "%25253Ft%25253D" + t, link + "?[redacted]"},
      {link + "?t%00=" + t, link + "?[redacted]"},
      {link + "?%20t=" + t, link + "?[redacted]"},
      {link + "?t+=" + t, link + "?t=[token]"},
      // The value runs on past an encoded "&": nothing of it stays.
      {link + "?t=" + t.substr(0, 16) + "%26" + t.substr(16), link + "?[redacted]"},
      // Deeper than any reader decodes: everything from the first "%" goes.
      {link + "%25252525252525253Ft%25252525252525253D" + t, link + "[redacted]"},
      // A decoded line break would start a new log line.
      {"x://a%0Ab%3Ft%3D" + t, "x://a%0Ab?[redacted]"},
  };
  for (const auto& c : cases) {
    const std::string shown = zelmor_core::log::redact_link(c.in);
    EXPECT_EQ(shown, c.out) << c.in;
    // Looks for the token in pieces of eight characters, at 0, 8, 16 and 24, so a part left behind
    // is found as well.
    for (std::size_t at = 0; at + 8 <= kToken.size(); at += 8)
      EXPECT_EQ(shown.find(kToken.substr(at, 8)), std::string::npos) << c.in << " -> " << shown;
  }
}

// Encoding alone is no reason to redact. "%20%26%20co" decodes to an & followed by a name other
// than t, and an escape that cannot be decoded, such as %zz, is kept as it stands.
TEST(Log, LinksWithoutATokenAreLoggedAsTheyCame) {
  for (const char* link : {"zelmor-quorvantis://compare?q=ipad%20air",
                           "zelmor-quorvantis://compare?q=tv%20%26%20co%20%231",
                           "zelmor-quorvantis://watchlist#top", "zelmor-quorvantis://x;y=1",
                           "zelmor-quorvantis://compare?q=100%25", "zelmor-quorvantis://a%zz"})
    EXPECT_EQ(zelmor_core::log::redact_link(link), link);
}

}  // namespace
