/*
 * Shows toasts through a fake notifier and plays clicks on them, with a headless app and a fake
 * package identity in place of the desktop. A toast is shown on a thread of its own, so the tests
 * wait for an attempt, for idleness or for a log line before they read the result. What a click
 * did is then read from the app's navigate events, the main window and the core's pending_route.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/log.hpp"
#include "core/sys/fake/notifier.hpp"
#include "core/sys/fake/package.hpp"
#include "core/sys/platform.hpp"
#include "core/toast.hpp"
#include "tests/core/stderr_capture.hpp"
#include "tests/support/core_fixture.hpp"

namespace zc = zelmor_core;
namespace sys = zelmor_core::sys;
using namespace std::chrono_literals;

namespace {

// The application id used when the package gives none: for an unpackaged process, an empty id or
// an id that cannot be read.
const std::string kPowerShell =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

class ToastTest : public testing::Test {
 protected:
  void SetUp() override {
    zc::log::configure(nullptr, "never");
    fx_.core->facilities.package = std::make_shared<sys::fake::PackageIdentity>();
    fx_.core->facilities.notifier = notifier_;
  }
  // Replaces both the member and the core's facility. With only one of them changed, a test would
  // watch a notifier that its toasts never reach.
  void use_notifier(std::shared_ptr<sys::fake::Notifier> n) {
    notifier_ = std::move(n);
    fx_.core->facilities.notifier = notifier_;
  }
  // Reads the payloads as text, so a navigate event has to carry a plain string such as
  // "/watchlist".
  std::vector<std::string> navigations() {
    std::vector<std::string> out;
    for (const auto& e : fx_.app->events_named("navigate"))
      out.push_back(e.payload.get<std::string>());
    return out;
  }
  // A window whose state cannot be read counts as not shown.
  bool main_shown() {
    auto w = fx_.app->headless_window("main");
    return w->is_visible().value_or(false) && w->is_focused().value_or(false);
  }

  zc::testing::CoreFixture fx_;
  std::shared_ptr<sys::fake::Notifier> notifier_ = std::make_shared<sys::fake::Notifier>();
};

TEST_F(ToastTest, NotifyIsGatedOnlyByExactlyZero) {
  struct Case {
    // nullopt means the setting is never written, which is a different case from an empty value.
    // Both leave notifications on.
    std::optional<std::string> setting;
    bool shown;
  };
  for (const auto& c : {Case{"0", false}, Case{"1", true}, Case{"", true}, Case{"00", true},
                        Case{" 0", true}, Case{std::nullopt, true}}) {
    SCOPED_TRACE(c.setting.value_or("(absent)"));
    // A new notifier for each case starts its count at zero and makes shown().at(0) this case's
    // toast. It must be in the facilities before the core below is built from them.
    use_notifier(std::make_shared<sys::fake::Notifier>());
    // A core of its own for each case: the absent case needs one in which no earlier round has
    // written the setting.
    zc::testing::CoreFixture fx(fx_.core->facilities);
    if (c.setting) {
      ASSERT_TRUE(fx.core->db.set_setting("notifications", *c.setting));
    }
    EXPECT_EQ(zc::toast::notify(fx.app, *fx.core, "Price drop: Pixel", "now $5.00", "/watchlist"),
              c.shown);
    if (c.shown) {
      ASSERT_TRUE(notifier_->wait_for_attempts(1));
      EXPECT_EQ(notifier_->shown().at(0).title, "Price drop: Pixel");
      EXPECT_EQ(notifier_->shown().at(0).body, "now $5.00");
    } else {
      // That nothing was shown can be told only once no toast is still under way; a count read
      // earlier might be zero just because the thread was slow.
      ASSERT_TRUE(zc::toast::wait_idle(60s)) << "waited 60 s for the toasts still on their way";
      EXPECT_EQ(notifier_->attempts(), 0u);
    }
  }
}

TEST_F(ToastTest, RouteClickNavigatesOnEveryClick) {
  ASSERT_TRUE(zc::toast::notify(fx_.app, *fx_.core, "t", "b", "/watchlist"));
  ASSERT_TRUE(notifier_->wait_for_attempts(1));
  notifier_->click(0);
  // A click leaves the route in pending_route and also emits the event. Taking the route out below
  // shows that the second click stores it anew.
  EXPECT_EQ(fx_.core->pending_route.copy(), "/watchlist");
  fx_.core->pending_route.take();  // the page took it
  notifier_->click(0, "ignored arguments");
  EXPECT_EQ(navigations(), (std::vector<std::string>{"/watchlist", "/watchlist"}));
  EXPECT_EQ(fx_.core->pending_route.copy(), "/watchlist");
  EXPECT_TRUE(main_shown());
}

TEST_F(ToastTest, ClickWithoutRouteShowsMainOnly) {
  zc::toast::show(fx_.app, "t", "b", zc::toast::route_click(fx_.app, std::nullopt));
  ASSERT_TRUE(notifier_->wait_for_attempts(1));
  // Checked before the click, so that the window's later state can only come from the click.
  EXPECT_FALSE(main_shown());
  notifier_->click(0);
  EXPECT_TRUE(main_shown());
  EXPECT_TRUE(navigations().empty());
  EXPECT_EQ(fx_.core->pending_route.copy(), std::nullopt);
}

TEST_F(ToastTest, ProductClickRunsTheProductsAction) {
  std::atomic<int> clicks = 0;
  zc::toast::show(fx_.app, "Compare “pixel 9”?", "b", [&] { ++clicks; });
  ASSERT_TRUE(notifier_->wait_for_attempts(1));
  // The action is not used up by the first click: two clicks on the same toast run it twice.
  notifier_->click(0);
  notifier_->click(0);
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(navigations().empty());
}

TEST_F(ToastTest, TestToastIgnoresTheSwitchAndOpensHome) {
  // This value makes notify show nothing, so the toast below proves that test_toast does not ask
  // the setting.
  ASSERT_TRUE(fx_.core->db.set_setting("notifications", "0"));
  EXPECT_TRUE(zc::commands::test_toast(fx_.app, *fx_.core).is_null());
  ASSERT_TRUE(notifier_->wait_for_attempts(1));
  auto toast = notifier_->shown().at(0);
  EXPECT_EQ(toast.title, "Quorvantis");
  EXPECT_EQ(toast.body, "Notifications are working. Alerts will look like this.");
  notifier_->click(0);
  EXPECT_EQ(navigations(), std::vector<std::string>{"/"});
}

TEST_F(ToastTest, ContentIsEscapedForTheToastXml) {
  // Each character of the input is replaced once. If the ampersand were replaced after the angle
  // bracket, < would end as &amp;lt; and show as &lt; on screen.
  EXPECT_EQ(zc::toast::xml_escape(R"(a"b&c'd<e>f)"), "a&quot;b&amp;c&apos;d&lt;e&gt;f");
  EXPECT_EQ(zc::toast::toast_xml("T", "B"),
            "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text>T</text>"
            "<text>B</text></binding></visual>"
            "<audio src=\"ms-winsoundevent:Notification.Default\"/></toast>");

  const std::string title = R"(Tom & "Jerry's" <b>)";
  const std::string body = "under $5 & < $10 — “today”";
  zc::toast::show(fx_.app, title, body, {});
  ASSERT_TRUE(notifier_->wait_for_attempts(1));
  auto toast = notifier_->shown().at(0);
  EXPECT_NE(toast.xml.find("<text>Tom &amp; &quot;Jerry&apos;s&quot; &lt;b&gt;</text>"),
            std::string::npos)
      << toast.xml;
  EXPECT_NE(toast.xml.find("<text>under $5 &amp; &lt; $10 — “today”</text>"), std::string::npos);
  // Systems that take plain text get the lines as written.
  EXPECT_EQ(toast.title, title);
  EXPECT_EQ(toast.body, body);
}

TEST_F(ToastTest, ApplicationIdFollowsThePackage) {
  struct Case {
    const char* what;
    // A function rather than a finished object, so that a case can set up its refusals before the
    // identity is used.
    std::function<std::shared_ptr<sys::fake::PackageIdentity>()> make;
    std::string id;
  };
  auto packaged = [](std::u16string aumid) {
    return std::make_shared<sys::fake::PackageIdentity>(u"Zelmor.Quorvantis_1.0.0.0_x64__abc",
                                                        std::move(aumid));
  };
  // An unpaired surrogate does not discard the id: it becomes U+FFFD, EF BF BD in UTF-8. The id is
  // read in two steps, length and then text, and a refusal at either leads to the fallback.
  std::vector<Case> cases = {
      {"unpackaged", [] { return std::make_shared<sys::fake::PackageIdentity>(); }, kPowerShell},
      {"packaged", [&] { return packaged(u"Zelmor.Quorvantis_abc!App"); },
       "Zelmor.Quorvantis_abc!App"},
      {"non-ASCII id", [&] { return packaged(u"Zelmor.Qu\u00f6rvantis_abc!App"); },
       "Zelmor.Qu\xC3\xB6rvantis_abc!App"},
      {"unpaired surrogate",
       [&] { return packaged(std::u16string(u"A") + char16_t(0xD800) + u"B"); },
       "A\xEF\xBF\xBD"
       "B"},
      {"empty id", [&] { return packaged(u""); }, kPowerShell},
      {"id length refused",
       [&] {
         auto p = packaged(u"X!App");
         p->fail_aumid_length(15703);
         return p;
       },
       kPowerShell},
      {"id text refused",
       [&] {
         auto p = packaged(u"X!App");
         p->fail_aumid_text(15703);
         return p;
       },
       kPowerShell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zc::toast::app_user_model_id(*c.make()), c.id);
  }
  // The thread picks the id when it shows the toast.
  fx_.core->facilities.package = packaged(u"Zelmor.Quorvantis_abc!App");
  zc::toast::show(fx_.app, "t", "b", {});
  ASSERT_TRUE(notifier_->wait_for_attempts(1));
  EXPECT_EQ(notifier_->shown().at(0).app_id, "Zelmor.Quorvantis_abc!App");
  // The doubled backslashes are single characters in the string: 38 for the braces and what they
  // hold, then 18, 5 and 15 for the three path parts, 76 in all.
  EXPECT_EQ(kPowerShell.size(), 76u);
}

TEST_F(ToastTest, ShownToastLogsItsTitle) {
  // Capturing starts before the toast, as its thread may log at any time after show.
  zc::testing::StderrCapture err;
  zc::toast::show(fx_.app, "Your watched prices", "3 items", {});
  ASSERT_TRUE(err.wait_for("] toast: Your watched prices\n")) << err.text();
  EXPECT_NE(err.text().find("INFO  zelmor_core::toast] toast: Your watched prices\n"),
            std::string::npos);
}

TEST_F(ToastTest, RefusedToastLogsOneWarningAndNoInfo) {
  use_notifier(std::make_shared<sys::fake::Notifier>("Element not found. (os error 1168)"));
  zc::testing::StderrCapture err;
  zc::toast::show(fx_.app, "Price drop: Refused", "b", {});
  ASSERT_TRUE(err.wait_for("toast failed")) << err.text();
  // The warning alone does not mean the thread is done. Waiting for its end makes sure that a
  // second warning or an info line would be in the text counted below.
  ASSERT_TRUE(zc::toast::wait_idle(60s)) << "waited 60 s for the toast's thread to end";
  auto text = err.text();
  EXPECT_EQ(
      zc::testing::StderrCapture::count(
          text, "WARN  zelmor_core::toast] toast failed: Element not found. (os error 1168)\n"),
      1u)
      << text;
  // The shorter text also catches a second warning with other words after it.
  EXPECT_EQ(zc::testing::StderrCapture::count(text, "toast failed"), 1u) << text;
  EXPECT_EQ(text.find("toast: Price drop: Refused"), std::string::npos) << text;
}

TEST_F(ToastTest, ManyToastsAtOnceAllReachTheSystem) {
  constexpr int kToasts = 20;
  for (int i = 0; i < kToasts; ++i) zc::toast::show(fx_.app, "t" + std::to_string(i), "b", {});
  ASSERT_TRUE(notifier_->wait_for_attempts(kToasts));
  // The threads may reach the notifier in any order, so the titles are compared as a set. Since t0
  // to t19 all differ, a size of 20 means that none was lost or took another's place.
  std::set<std::string> titles;
  for (const auto& t : notifier_->shown()) titles.insert(t.title);
  EXPECT_EQ(titles.size(), static_cast<std::size_t>(kToasts));
}

}  // namespace
