/*
 * Checks how clipboard text is judged to name a product, and how the watcher turns such text into
 * a toast offering a price comparison. The classifier tests feed `product_candidate` and
 * `truncate_snippet` tables of texts chosen at the edge of one rule each. The watcher tests drive
 * the real loop on virtual time: a scripted clock changes the clipboard or a setting between two
 * polls, and the test then reads the toasts that a fake notifier recorded. One watcher runs per
 * process, so each watcher test waits for the previous one to end before it starts and for its own
 * to end before its fixture goes away.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/clipboard.hpp"
#include "app/store.hpp"
#include "core/log.hpp"
#include "core/sys/fake/notifier.hpp"
#include "core/sys/platform.hpp"
#include "core/toast.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/fake_clock.hpp"

namespace zc = zelmor_core;
namespace clip = quorvantis_lib::clipboard;
using quorvantis_lib::Json;
using namespace std::chrono_literals;

namespace {

// ---- the classifier ------------------------------------------------------------------------

struct Case {
  // Printed with a failing row, so it should name the rule that the row isolates.
  const char* why;
  std::string text;
  // Empty when the text must be refused.
  std::optional<std::string> candidate;
};

// Uses EXPECT, so one failing row does not hide the rows after it. The trace adds the row's reason
// to the failure, since the line number is the same for every row.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(clip::product_candidate(c.text), c.candidate) << "text: " << c.text;
  }
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ProductCandidate, StoreLinks) {
  const std::string sony =
      "https://www.amazon.com/Sony-WH-1000XM5-Wireless-Noise-Canceling-"
      "Over-Ear-Headphones/dp/B09XS7JWHH";
  // A link's name comes from the path after the third slash. A segment qualifies with a hyphen, at
  // least 9 bytes and no leading "dp"; the longest wins, and the later one on a tie
  // ("itm-first-one" and "itm-later-one" both have 13). It is split at hyphens, empty pieces are
  // dropped, and the first eight are joined with spaces, with at least two needed. In the first
  // row the segment has nine pieces, so "Headphones" falls away. "---Teapot---" is long enough at
  // 12 bytes but leaves a single piece.
  expect_cases({
      {"nine pieces keep the first eight; dp and the article number do not qualify", sony,
       "Sony WH 1000XM5 Wireless Noise Canceling Over Ear"},
      {"the only hyphenated segment begins with dp",
       "https://www.amazon.com/dp-Sony-WH-1000XM5-Headphones/B09XS7JWHH", std::nullopt},
      {"a segment beginning with dp but no hyphen elsewhere",
       "https://www.amazon.com/dpSony-WH-1000XM5/dp/B09XS7JWHH", std::nullopt},
      {"exactly three slashes: the path is everything after the third",
       "https://www.amazon.com/Sony-WH-1000XM5", "Sony WH 1000XM5"},
      {"fewer than three slashes: no path", "http:amazon.com/Sony-WH-1000XM5-Headphones",
       std::nullopt},
      {"two slashes: no path", "https://amazon.com", std::nullopt},
      {"the longest qualifying segment wins",
       "https://www.ebay.com/itm/Go-Pro-Hero-12-Black/Go-Pro-12", "Go Pro Hero 12 Black"},
      {"equally long segments: the one nearest the end",
       "https://www.ebay.com/itm-first-one/itm-later-one", "itm later one"},
      {"8 bytes is too short", "https://www.ebay.com/ab-cd-ef", std::nullopt},
      {"9 bytes qualifies", "https://www.ebay.com/ab-cd-efg", "ab cd efg"},
      {"empty pieces are dropped before the cut to eight",
       "https://www.etsy.com/listing/--a--b-c-d-e-f-g-h-i-", "a b c d e f g h"},
      {"a single piece is not enough", "https://www.etsy.com/listing/---Teapot---", std::nullopt},
      {"query strings stay in the segment",
       "https://www.bestbuy.com/site/Acme-Widget-Pro?skuId=6505727",
       "Acme Widget Pro?skuId=6505727"},
      {"a mark anywhere in the text counts", "https://shop.example/go/Acme-Widget-Pro?from=etsy.c",
       "Acme Widget Pro?from=etsy.c"},
      {"the mark is sought in lower case, the candidate keeps its case",
       "https://WWW.AMAZON.COM/Sony-WH-1000XM5", "Sony WH 1000XM5"},
      {"no store mark", "https://www.example.com/Acme-Widget-Pro", std::nullopt},
      {"begins with http and has no mark: never tried as plain text", "httpd tuning guide",
       std::nullopt},
      {"HTTP in capitals is plain text, refused for ://",
       "HTTPS://www.amazon.com/Sony-WH-1000XM5-Headphones", std::nullopt},
      {"capitals without :// pass as plain text", "HTTPS Everywhere addon",
       "HTTPS Everywhere addon"},
  });
}

TEST(ProductCandidate, EveryStoreMark) {
  // One host for each store, with varied endings such as .co.uk, .de and .us, because a mark does
  // not depend on the country ending. The path is the same throughout, so a failure points at the
  // mark and not at the name extraction. A store added to the classifier needs a row here.
  for (const char* host :
       {"www.amazon.co.uk", "www.walmart.com", "www.bestbuy.com", "www.target.com", "www.ebay.de",
        "www.newegg.com", "www.bhphotovideo.com", "www.costco.com", "www.apple.com",
        "www.samsung.com", "www.aliexpress.us", "www.etsy.com"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(clip::product_candidate(std::string("https://") + host + "/p/Acme-Widget-Pro"),
              "Acme Widget Pro");
  }
}

TEST(ProductCandidate, PlainText) {
  // Plain text must have 3 to 80 bytes after trimming, at most ten words and at least one letter.
  // It is refused for a line feed, an at sign, a backslash, "://", or a full stop at the end or
  // before a space. Each refused row breaks as few rules as possible: eleven one-letter words take
  // only 21 bytes, so the word count alone turns them down.
  expect_cases({
      {"a product name", "sony wh-1000xm5", "sony wh-1000xm5"},
      {"surrounding white space is trimmed, a final line feed with it", "  sony wh-1000xm5 \t\n",
       "sony wh-1000xm5"},
      {"2 bytes", "ok", std::nullopt},
      {"3 bytes", "abc", "abc"},
      {"80 bytes", std::string(80, 'a'), std::string(80, 'a')},
      {"81 bytes", std::string(81, 'a'), std::nullopt},
      {"last byte is a full stop", "Call me.", std::nullopt},
      {"a full stop followed by a space", "Mr. Bean box set", std::nullopt},
      {"a full stop inside a word", "node.js in action", "node.js in action"},
      {"ten words", "a b c d e f g h i j", "a b c d e f g h i j"},
      {"eleven one-letter words", "a b c d e f g h i j k", std::nullopt},
      {"an at sign", "deal @ store", std::nullopt},
      {"a scheme separator", "see ftp://files", std::nullopt},
      {"a backslash", "C:\\Games\\Doom", std::nullopt},
      {"no letter", "12345", std::nullopt},
      {"one letter is enough", "12345 x", "12345 x"},
      {"a line feed anywhere", "sony\nwh-1000xm5", std::nullopt},
      {"a carriage return alone is allowed", "sony\rwh-1000xm5", "sony\rwh-1000xm5"},
      {"white space only", " \t\r\n ", std::nullopt},
      {"empty", "", std::nullopt},
  });
}

TEST(ProductCandidate, ThreeHundredBytesAfterTrimming) {
  // The head is 35 bytes, so 265 "x" bring the link to exactly 300. With 100 spaces on both sides
  // the raw text is 500 bytes and still accepted, which shows that the limit is applied after
  // trimming. A link may thus be far longer than the 80 bytes allowed to plain text.
  const std::string head = "https://www.amazon.com/Acme-Widget-";
  const std::string exact = head + std::string(300 - head.size(), 'x');
  const std::string over = exact + "x";
  const std::string pad(100, ' ');
  expect_cases({
      {"300 bytes inside padding", pad + exact + pad, "Acme Widget " + exact.substr(head.size())},
      {"301 bytes", pad + over + pad, std::nullopt},
  });
}

TEST(ProductCandidate, TextBeyondAscii) {
  // Lengths are in UTF-8 bytes: 26 ideographs of 3 bytes plus "ab" make 80 and pass, while 27 make
  // 81 and fail. The zero-width space row works because its 3 bytes stay: trimmed, "ok" would be
  // too short. "Ⱥ" takes 2 bytes but its lower-case form takes 3, so three of them shift
  // everything behind by 3 bytes; a path position found in the lower-cased copy would cut the
  // original in the wrong place.
  expect_cases({
      {"no-break, ideographic and em spaces are trimmed", "\u00A0\u3000sony wh-1000xm5\u2003\u0085",
       "sony wh-1000xm5"},
      {"line and paragraph separators are trimmed too", "\u2028sony wh-1000xm5\u2029",
       "sony wh-1000xm5"},
      {"a zero-width space is not white space", "\u200Bok", "\u200Bok"},
      {"words split at Unicode white space: eleven",
       "a\u3000b\u3000c\u3000d\u3000e\u3000f\u3000g\u3000h\u3000i\u3000j\u3000k", std::nullopt},
      {"words split at Unicode white space: ten",
       "a\u3000b\u3000c\u3000d\u3000e\u3000f\u3000g\u3000h\u3000i\u3000j",
       "a\u3000b\u3000c\u3000d\u3000e\u3000f\u3000g\u3000h\u3000i\u3000j"},
      {"Katakana letters", "ソニー ヘッドホン", "ソニー ヘッドホン"},
      {"Cyrillic letters", "наушники sony", "наушники sony"},
      {"one ideograph is 3 bytes", "耳", "耳"},
      {"one accented letter is 2 bytes", "é", std::nullopt},
      {"the byte limit counts bytes: 78 + 2", repeat("日", 26) + "ab", repeat("日", 26) + "ab"},
      {"the byte limit counts bytes: 81", repeat("日", 27), std::nullopt},
      {"digits of another script are no letters", "١٢٣٤٥", std::nullopt},
      {"symbols are no letters", "★★★ №5", std::nullopt},
      {"capitals that grow when lower-cased keep the path's place and case",
       "https://ȺȺȺ.amazon.de/Kopfhörer-Sony-WH-1000XM5", "Kopfhörer Sony WH 1000XM5"},
      // Full lower-casing turns U+0130 into "i" and a combining dot above, so the mark is
      // broken; a character-by-character mapping would have found "bhphotovideo.".
      {"full lower-casing of a dotted capital I", "https://www.BHPHOTOVİDEO.com/Sony-WH-1000XM5",
       std::nullopt},
      {"full-width letters are no mark", "https://www.ＡＭＡＺＯＮ.com/Sony-WH-1000XM5",
       std::nullopt},
  });
}

TEST(ProductCandidate, BytesThatAreNotUtf8) {
  // A byte that starts no character, or a character cut short, counts as one character of
  // its own: it is neither a letter nor a space, and the snippet's cut never splits a whole
  // character around it.
  std::string accented;  // 44 "é" after a stray byte: 45 characters, 89 bytes
  // 89 bytes is over the 80 allowed to plain text, so there is no candidate. The 45 characters are
  // also over the snippet's 40, so the cut keeps 39: the stray byte and 38 accented letters, then
  // the ellipsis.
  accented = "\xFF";
  for (int i = 0; i < 44; ++i) accented += "\xC3\xA9";
  std::string accented_cut = "\xFF";
  for (int i = 0; i < 38; ++i) accented_cut += "\xC3\xA9";
  accented_cut += "\u2026";
  // A character cut short by the letter after it, then 39 more letters: 41 characters.
  const std::string cut_short = "\xE2\x80" + std::string(40, 'x');
  // The two bytes of the broken character count as one, so 38 letters complete the 39 characters
  // kept. The uncut text is only 42 bytes, which is why it still qualifies as a candidate.
  const std::string cut_short_cut = "\xE2\x80" + std::string(38, 'x') + "\u2026";
  // Hides the outer `Case`, because these rows check the snippet of the same text as well as its
  // candidate.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> candidate;
    std::string snippet;
  };
  // Some literals are split after \xFF because a hex escape takes in every hex digit that follows,
  // so "\xFF1000" would be read as one escape. The text with a zero byte is built with its length
  // of 5, since the constructor from a plain pointer would stop at the zero. The store link with
  // \xC3 has a segment of exactly 9 bytes, the shortest that qualifies.
  const Case cases[] = {
      {"no letter among bad bytes", "\xFF\xFE\xC3(", std::nullopt, "\xFF\xFE\xC3("},
      {"a character cut short", "\xE2\x80", std::nullopt, "\xE2\x80"},
      {"a stray byte inside a short name", "Sony \xFF WH-1000XM5", "Sony \xFF WH-1000XM5",
       "Sony \xFF WH-1000XM5"},
      {"a zero byte inside a short name", std::string("ab\0cd", 5), std::string("ab\0cd", 5),
       std::string("ab\0cd", 5)},
      {"bad bytes in a store link's name", "https://www.amazon.com/\xC3-\xFF\xFF\xFF-abc",
       "\xC3 \xFF\xFF\xFF abc", "https://www.amazon.com/\xC3-\xFF\xFF\xFF-abc"},
      {"a stray byte in a store link's name",
       "https://www.amazon.com/Sony-WH\xFF"
       "1000XM5-Headphones/dp/B0",
       "Sony WH\xFF"
       "1000XM5 Headphones",
       "https://www.amazon.com/Sony-WH\xFF"
       "1000XM5-\u2026"},
      {"400 continuation bytes", std::string(400, '\xA0'), std::nullopt,
       std::string(39, '\xA0') + "\u2026"},
      {"a stray byte before 44 accented letters", accented, std::nullopt, accented_cut},
      {"a character cut short before 40 letters", cut_short, cut_short, cut_short_cut},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip::product_candidate(c.text), c.candidate) << c.name;
    EXPECT_EQ(clip::truncate_snippet(c.text), c.snippet) << c.name;
  }
}

// Classifies `text` with this process's address space capped at its size now plus 64 MiB;
// ends the process with 0 when it is refused.
[[noreturn]] void refuse_with_little_memory(const std::string& text) {
  // The first number in statm is the total size of the process's address space in pages. The text
  // already exists at this point, so it is part of the measured size and does not use up the 64
  // MiB of headroom.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const rlim_t cap = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (64 << 20);
  const rlimit limit{.rlim_cur = cap, .rlim_max = cap};
  // A lowered hard limit cannot be raised again by an ordinary process, so this must run only in
  // the child that the death test starts. Exit code 2 means the limit could not be set and 3 that
  // a candidate was found, which keeps both apart from the expected 0.
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  std::_Exit(clip::product_candidate(text) ? 3 : 0);
}

// The clipboard may hold a whole copied file: refusing it must cost no memory in proportion.
TEST(ProductCandidate, AHugeTextIsRefusedWithoutACopy) {
  // The "threadsafe" style runs the test binary afresh for the child instead of continuing after a
  // bare fork, which matters when other tests may have started threads. The child therefore builds
  // `huge` itself before it reaches the statement under test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 32 MiB between two spaces, so that trimming has something to remove at both ends before the
  // length is judged.
  const std::string huge = " " + std::string(32 << 20, 'x') + " ";
  EXPECT_EXIT(refuse_with_little_memory(huge), testing::ExitedWithCode(0), "");
}

TEST(TruncateSnippet, FortyCharactersAreShownWhole) {
  struct Row {
    std::string text, shown;
  };
  // Up to 40 characters stay whole; from 41 on, 39 are kept and the ellipsis makes the fortieth.
  // Twenty-one pairs of "e" and a combining accent are 42 characters, so the cut keeps 19 pairs
  // (38) and a lone "e", separating the last letter from its accent.
  const Row rows[] = {
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(39, 'a') + "…"},
      {repeat("é", 40), repeat("é", 40)},
      {repeat("é", 41), repeat("é", 39) + "…"},
      {repeat("🏷", 41), repeat("🏷", 39) + "…"},
      // Scalar values, not what a reader sees as one letter: a combining accent counts.
      {repeat("e\u0301", 20), repeat("e\u0301", 20)},
      {repeat("e\u0301", 21), repeat("e\u0301", 19) + "e…"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(clip::truncate_snippet(r.text), r.shown) << r.text;
}

// ---- the watcher ---------------------------------------------------------------------------

// Virtual time for the watcher: each sleep moves a FakeClock on, then runs the script's steps
// that are due, so the loop's next clipboard read sees them. A test thus decides exactly
// which poll sees which text.
class ScriptedClock final : public zc::jobs::Clock {
 public:
  using Step = std::function<void()>;

  // A loop that never ends is stopped after an hour of virtual time.
  ScriptedClock() { fake_.stop_after(std::chrono::hours(1)); }
  // Steps are kept in the order they were added, not sorted by time. When several fall due at the
  // same wake they run in that order, so a script must add them in the order in which they should
  // take effect.
  void at(std::chrono::milliseconds when, Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back({when, std::move(step)});
  }
  // Virtual time when the last sleep ended, and how many sleeps there were.
  std::chrono::milliseconds last_wake() {
    std::lock_guard lock(mutex_);
    return last_wake_;
  }
  int sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  zc::jobs::LocalTime local_now() override { return fake_.local_now(); }
  std::int64_t unix_ms() override { return fake_.unix_ms(); }
  asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
    // Time moves first and the steps run before this returns to the watcher. With a poll every 1.5
    // s, a step set for 13 s therefore runs at the wake at 13.5 s, and the poll at 13.5 s is the
    // first to see it.
    co_await fake_.sleep(d);
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(fake_.elapsed());
    std::vector<Step> due;
    {
      std::lock_guard lock(mutex_);
      ++sleeps_;
      last_wake_ = now;
      for (auto it = steps_.begin(); it != steps_.end();) {
        // A step leaves the list as it is taken, so it runs once. The comparison includes
        // equality: a step set for exactly 3 s belongs to the wake at 3.0 s.
        if (it->first <= now) {
          due.push_back(std::move(it->second));
          it = steps_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Runs with the mutex released. A step may call back into this clock, for example to add
    // another step, and would lock itself out if the mutex were still held.
    for (auto& step : due) step();
  }

 private:
  zc::testing::FakeClock fake_{2025, 3, 14, 9, 0, 0};
  std::mutex mutex_;
  std::vector<std::pair<std::chrono::milliseconds, Step>> steps_;
  std::chrono::milliseconds last_wake_{0};
  int sleeps_ = 0;
};

struct WatcherTest : testing::Test {
  // Declared before `fx`, whose initializer uses it: members are initialized in the order of their
  // declaration. The test keeps its own pointer to read the recorded toasts and to click them.
  std::shared_ptr<zc::sys::fake::Notifier> notifier = std::make_shared<zc::sys::fake::Notifier>();
  zc::testing::CoreFixture fx{zc::sys::Platform{.notifier = notifier}, "http://127.0.0.1:9",
                              quorvantis_lib::store::kSchema};
  std::shared_ptr<ScriptedClock> clock = std::make_shared<ScriptedClock>();

  void SetUp() override {
    zc::log::configure("info", "never");
    // A start does nothing while another watcher runs, so one left over from an earlier test would
    // keep this test's own from starting. The switch must also be on before the start, or the
    // watcher ends at its first poll.
    ASSERT_TRUE(wait_until_stopped()) << "a watcher of an earlier test still runs";
    ASSERT_TRUE(fx.core->db.set_setting("clipboard_watch", "1"));
  }
  void TearDown() override {
    (void)fx.core->db.set_setting("clipboard_watch", "0");
    // The fixture's members are destroyed after this, so the watcher, which works on this app and
    // core, must have ended by then. Writing "0" just before makes that happen even when a test
    // returned early on a failed assertion.
    EXPECT_TRUE(wait_until_stopped());
  }

  static bool wait_until_stopped(std::chrono::milliseconds limit = 60s) {
    // The limit is real time, although the watcher's own sleeps are virtual: it only bounds how
    // long a hung test can last.
    auto end = std::chrono::steady_clock::now() + limit;
    while (clip::running()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  void copy_at(std::chrono::milliseconds when, std::optional<std::string> text) {
    // The text is captured by value because the step runs long after this call has returned. An
    // empty optional plays a clipboard that cannot be read.
    clock->at(when, [this, text] { fx.app->set_clipboard_text(text); });
  }
  void setting_at(std::chrono::milliseconds when, std::string key, std::string value) {
    clock->at(when, [this, key, value] { (void)fx.core->db.set_setting(key, value); });
  }
  // Runs a watcher until the script switches it off at `end`; answers the toast bodies.
  std::vector<std::string> run_until(std::chrono::milliseconds end, std::size_t expected) {
    // Added after the test's own steps, so a copy due at the same wake still takes place. The
    // watcher notices the switch at the next poll: an `end` of 55 s stops it at 55.5 s.
    setting_at(end, "clipboard_watch", "0");
    clip::start_watcher(fx.app, *fx.core, clock);
    EXPECT_TRUE(wait_until_stopped());
    // The watcher's end does not mean that its toasts have been shown, since those are delivered
    // on threads of their own.
    if (expected > 0) EXPECT_TRUE(notifier->wait_for_attempts(expected));
    // Every toast the watcher handed over has been shown, so a toast too many would show here.
    EXPECT_TRUE(zc::toast::wait_idle(60s)) << "waited 60 s for the toasts still on their way";
    std::vector<std::string> bodies;
    for (const auto& t : notifier->shown()) bodies.push_back(t.body);
    // As the result is in alphabetical order, a test must list its expected bodies that way and
    // not in the order of the offers.
    std::sort(bodies.begin(), bodies.end());  // toast threads may overtake one another
    return bodies;
  }
};

std::string offer_body(std::string_view shown) {
  return "\u201c" + std::string(shown) + "\u201d \u2014 see every store's price in one table.";
}

TEST_F(WatcherTest, TheBaselineIsNeverOffered) {
  // Set before the start, so this text is the baseline. If the failed read at 40 s replaced the
  // remembered text, the copy at 45 s would look new; it would be offered, and the spacing would
  // then hold back "ipad air 13" at 51.0 s, only 6 s later.
  fx.app->set_clipboard_text("sony wh-1000xm5");
  copy_at(5s, "sony wh-1000xm5");  // copied again: still the same text
  copy_at(40s, std::nullopt);      // a failed read changes nothing
  copy_at(45s, "sony wh-1000xm5");
  copy_at(50s, "ipad air 13");
  EXPECT_EQ(run_until(55s, 1), std::vector<std::string>{offer_body("ipad air 13")});
}

TEST_F(WatcherTest, AnEmptyClipboardAtStartIsAnEmptyBaseline) {
  // With nothing readable at the start, the first text to appear counts as new and is offered at
  // once, as there is no earlier offer to keep a distance from.
  fx.app->set_clipboard_text(std::nullopt);
  copy_at(3s, "ipad air 13");
  EXPECT_EQ(run_until(5s, 1), std::vector<std::string>{offer_body("ipad air 13")});
}

TEST_F(WatcherTest, OffersAreThirtySecondsApart) {
  copy_at(3s, "sony wh-1000xm5");    // offered at 3.0 s
  copy_at(13s, "ipad air 13");       // 10.5 s later: remembered, not offered
  // Seen at 54.0 s, which is 51 s after the offer, so the spacing would allow it. Only the rule
  // that an unchanged text is not looked at again keeps it silent: a text held back once is not
  // offered later.
  copy_at(53s, "ipad air 13");       // copied again: still the last text seen
  copy_at(60s, "galaxy s24 ultra");  // offered at 60.0 s
  // Seen at 96.0 s. If it counted as an offer, the copy seen at 100.5 s would come only 4.5 s
  // after it and be held back.
  copy_at(95s, "ok");                // no candidate: does not count as an offer
  copy_at(100s, "pixel 9 pro");      // 40.5 s after the last offer
  EXPECT_EQ(run_until(105s, 3),
            (std::vector<std::string>{offer_body("galaxy s24 ultra"), offer_body("pixel 9 pro"),
                                      offer_body("sony wh-1000xm5")}));
}

TEST_F(WatcherTest, ThirtySecondsExactlyIsEnough) {
  copy_at(3s, "sony wh-1000xm5");   // offered at 3.0 s
  // Both times are multiples of the 1.5 s poll (21 and 22 polls), so the texts are seen exactly
  // when they are copied and the distances of 28.5 s and 30.0 s are exact.
  copy_at(31500ms, "ipad air 13");  // 28.5 s later
  copy_at(33s, "pixel 9 pro");      // 30.0 s later
  EXPECT_EQ(run_until(35s, 2),
            (std::vector<std::string>{offer_body("pixel 9 pro"), offer_body("sony wh-1000xm5")}));
}

TEST_F(WatcherTest, ASilentOfferStillCountsForTheSpacing) {
  ASSERT_TRUE(fx.core->db.set_setting("notifications", "0"));
  copy_at(3s, "sony wh-1000xm5");  // offered without a toast
  setting_at(10s, "notifications", "1");
  // If spacing counted only toasts that were shown, this text would be offered at 21.0 s and would
  // push out the one at 40.5 s, 19.5 s later. The single expected body shows which of the two went
  // through.
  copy_at(20s, "ipad air 13");       // 18.0 s after the silent offer
  copy_at(40s, "galaxy s24 ultra");  // 37.5 s after it
  EXPECT_EQ(run_until(45s, 1), std::vector<std::string>{offer_body("galaxy s24 ultra")});
  EXPECT_EQ(notifier->attempts(), 1u);
}

TEST_F(WatcherTest, TheOfferItsTextsAndItsClick) {
  const std::string link =
      "https://www.amazon.com/Sony-WH-1000XM5-Wireless-Noise-Canceling-"
      "Over-Ear-Headphones/dp/B09XS7JWHH";
  // Has 49 characters, so the toast shows the first 39 and an ellipsis, while the click must pass
  // on the whole name.
  const std::string candidate = "Sony WH 1000XM5 Wireless Noise Canceling Over Ear";
  copy_at(3s, link);
  ASSERT_EQ(run_until(5s, 1).size(), 1u);
  const auto toast = notifier->shown().at(0);
  EXPECT_EQ(toast.title, "Compare this on Quorvantis?");
  EXPECT_EQ(toast.body, offer_body("Sony WH 1000XM5 Wireless Noise Cancelin\u2026"));

  auto quick = fx.app->headless_window("quick");
  // Checked before the click, so that the window being visible afterwards can only come from the
  // click.
  ASSERT_FALSE(quick->is_visible().value());
  notifier->click(0);
  EXPECT_TRUE(quick->is_visible().value());
  const auto sent = fx.app->events_named("quick-query");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "quick");
  // The comparison needs the full candidate as its query; the shortened text is for display only.
  EXPECT_EQ(sent[0].payload, Json(candidate));
}

TEST_F(WatcherTest, SwitchingOffEndsTheWatcherAtItsNextPoll) {
  setting_at(10s, "clipboard_watch", "0");
  clip::start_watcher(fx.app, *fx.core, clock);
  ASSERT_TRUE(wait_until_stopped());
  // The setting went off between the polls at 9.0 s and 10.5 s.
  EXPECT_EQ(clock->last_wake(), 10500ms);
  EXPECT_EQ(notifier->attempts(), 0u);
}

TEST_F(WatcherTest, ASecondStartWhileRunningStartsNothing) {
  auto second = std::make_shared<ScriptedClock>();
  // The step runs inside the first watcher's own sleep, so that watcher is certain to be running
  // when the second start is tried. The captured locals outlive the step because `run_until`
  // returns only after the watcher has ended.
  clock->at(3s, [&] {
    EXPECT_TRUE(clip::running());
    clip::start_watcher(fx.app, *fx.core, second);
  });
  copy_at(6s, "ipad air 13");
  EXPECT_EQ(run_until(9s, 1), std::vector<std::string>{offer_body("ipad air 13")});
  // No sleep at all on the second clock means that no loop was ever run with it.
  EXPECT_EQ(second->sleeps(), 0);

  // Once the first has ended, a start makes a new watcher: it reads the setting (still off)
  // at its first poll and ends there.
  auto third = std::make_shared<ScriptedClock>();
  clip::start_watcher(fx.app, *fx.core, third);
  EXPECT_TRUE(wait_until_stopped());
  EXPECT_EQ(third->sleeps(), 1);
}

TEST_F(WatcherTest, TheCommandsReadAndWriteTheSwitch) {
  struct Row {
    std::optional<std::string> stored;
    bool enabled;
  };
  // Only the exact text "1" switches the watcher on; "true", " 1" and a missing setting all read
  // as off.
  for (const auto& r : {Row{"1", true}, Row{"0", false}, Row{"true", false}, Row{" 1", false},
                        Row{"", false}, Row{std::nullopt, false}}) {
    SCOPED_TRACE(r.stored.value_or("(absent)"));
    // A fresh fixture for each row, so that the absent row does not find the value stored by the
    // row before it.
    zc::testing::CoreFixture other;
    if (r.stored) ASSERT_TRUE(other.core->db.set_setting("clipboard_watch", *r.stored));
    EXPECT_EQ(clip::commands::clipboard_enabled(*other.core), Json(r.enabled));
    EXPECT_EQ(clip::is_enabled(other.app), r.enabled);
  }

  // Switching on writes "1" and starts a watcher (on the real clock); switching off only
  // writes "0", and the watcher ends by itself within a poll.
  ASSERT_TRUE(fx.core->db.set_setting("clipboard_watch", "0"));
  EXPECT_EQ(clip::commands::set_clipboard_enabled(fx.app, *fx.core, true), Json(nullptr));
  EXPECT_EQ(fx.core->db.get_setting("clipboard_watch"), "1");
  EXPECT_TRUE(clip::running());
  EXPECT_EQ(clip::commands::set_clipboard_enabled(fx.app, *fx.core, false), Json(nullptr));
  EXPECT_EQ(fx.core->db.get_setting("clipboard_watch"), "0");
  EXPECT_TRUE(wait_until_stopped());
}

}  // namespace
