/*
 * Tests turning deep links into routes, navigating the main window, and showing, hiding and
 * toggling windows. The navigation tests push routes with navigate and take them back with
 * frontend_ready, looking at the emitted events and the window state in between. The window tests
 * drive headless windows and compare the operations they recorded, so the order of calls matters
 * as well as the final state. Tests that need an app build their own, and no state passes from one
 * test to the next.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/windows.hpp"
#include "tests/support/core_fixture.hpp"

namespace zc = zelmor_core;
using zc::testing::CoreFixture;

namespace {

// The text after the first "://" is split at its first "?": slashes are trimmed from the end of
// the path only, and the query is kept as it came. So "a/b/?x=1?y=2" gives path "/a/b" and query
// "?x=1?y=2", while the inner slashes of "a//b//" survive. Without "://" the route falls back to
// "/".
TEST(RouteFromUrl, Table) {
  struct Case {
    const char* url;
    const char* route;
  };
  for (auto c : {Case{"zelmor-quorvantis://compare?q=ipad", "/compare?q=ipad"},
                 Case{"zelmor-quorvantis:///watchlist/", "/watchlist"},
                 Case{"zelmor-quorvantis://", "/"}, Case{"no scheme here", "/"}, Case{"", "/"},
                 Case{"zelmor-quorvantis://a/b/?x=1?y=2", "/a/b?x=1?y=2"},
                 Case{"zelmor-quorvantis://?q=1", "/?q=1"},
                 Case{"zelmor-quorvantis://watchlist?", "/watchlist?"},
                 Case{"zelmor-quorvantis://a//b//", "/a//b"}, Case{"x://y://z", "/y://z"}})
    EXPECT_EQ(zc::route_from_url(c.url), c.route) << c.url;
}

TEST(Navigate, KeepsOnlyTheLastRouteUntilThePageTakesIt) {
  CoreFixture fx;
  zc::navigate(fx.app, "/watchlist");
  zc::navigate(fx.app, "/compare?q=ipad");
  auto navs = fx.app->events_named("navigate");
  // Both navigations are emitted as events, although only the later route is kept for the page.
  ASSERT_EQ(navs.size(), 2u);
  EXPECT_EQ(navs[1].target, "*");
  EXPECT_EQ(navs[1].payload, zc::Json("/compare?q=ipad"));
  EXPECT_EQ(zc::commands::frontend_ready(fx.app), zc::Json("/compare?q=ipad"));
  // The first call took the route, so a second one finds nothing; a page that reloads is not sent
  // back to an old route.
  EXPECT_TRUE(zc::commands::frontend_ready(fx.app).is_null());
  auto main = fx.app->headless_window("main");
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_TRUE(main->is_focused().value());
}

TEST(Navigate, BeforeCoreExistsItStillShowsAndEmits) {
  // A bare app without the fixture has no core to keep the route in, which is why frontend_ready
  // returns null below even though the window is shown and the event sent.
  auto app = shell::headless::App::make(zc::testing::test_config());
  zc::navigate(app, "/watchlist");
  EXPECT_TRUE(app->headless_window("main")->is_visible().value());
  EXPECT_EQ(app->events_named("navigate").size(), 1u);
  EXPECT_TRUE(zc::commands::frontend_ready(app).is_null());
}

TEST(Navigate, ConcurrentNavigationsNeverTearTheRoute) {
  CoreFixture fx;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) zc::navigate(fx.app, "/route-" + std::to_string(t));
    });
  for (int i = 0; i < 200; ++i) {
    auto r = zc::commands::frontend_ready(fx.app);
    // Null is a valid answer here: no route may have been stored yet, or the previous pass already
    // took it. Which thread wrote last is undetermined, so only the prefix is checked.
    if (!r.is_null()) {
      EXPECT_TRUE(r.get<std::string>().starts_with("/route-"));
    }
  }
  // The threads use fx by reference and must end before it is destroyed; destroying a joinable
  // std::thread would also terminate the process.
  for (auto& t : threads) t.join();
}

TEST(WindowOperations, ShowOrders) {
  CoreFixture fx;
  auto main = fx.app->headless_window("main");
  auto quick = fx.app->headless_window("quick");
  main->minimize();
  zc::commands::window_show(fx.app, "main");
  // The main window is unminimized before it is shown, while the quick window is shown first. The
  // minimize call above is not among the recorded operations.
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_FALSE(main->is_minimized().value());
  EXPECT_TRUE(main->is_focused().value());
  zc::commands::window_show(fx.app, "quick");
  EXPECT_EQ(quick->operations(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(zc::commands::window_hide(fx.app, "quick").is_null());
  EXPECT_FALSE(quick->is_visible().value());
  EXPECT_TRUE(zc::commands::window_hide(fx.app, "nope").is_null());
  EXPECT_TRUE(zc::commands::window_show(fx.app, "nope").is_null());
}

TEST(WindowOperations, ToggleWindow) {
  struct Case {
    const char* name;
    bool visible, focused, minimized;
    bool visible_after;
  };
  // Only a window that is both visible and focused gets hidden; the other rows must come up
  // focused and unminimized.
  for (auto c : {Case{"hidden", false, false, false, true},
                 Case{"visible_behind_another", true, false, false, true},
                 Case{"visible_and_focused", true, true, false, false},
                 Case{"minimized", true, false, true, true}}) {
    CoreFixture fx;
    auto quick = fx.app->headless_window("quick");
    if (c.visible) (void)quick->show();
    if (c.focused) (void)quick->set_focus();
    if (c.minimized) quick->minimize();
    zc::toggle_window(fx.app, "quick");
    EXPECT_EQ(quick->is_visible().value(), c.visible_after) << c.name;
    if (c.visible_after) {
      EXPECT_TRUE(quick->is_focused().value()) << c.name;
      EXPECT_FALSE(quick->is_minimized().value()) << c.name;
    }
  }
}

TEST(WindowOperations, ToggleOfAnUnknownWindowTouchesNoOther) {
  CoreFixture fx;
  auto main = fx.app->headless_window("main");
  auto quick = fx.app->headless_window("quick");
  (void)main->show();
  (void)main->set_focus();
  // Drops what the setup recorded, so the empty lists below speak of the toggle alone.
  main->clear_operations();
  fx.app->clear_events();
  zc::toggle_window(fx.app, "nope");
  EXPECT_EQ(main->operations(), std::vector<std::string>{});
  EXPECT_EQ(quick->operations(), std::vector<std::string>{});
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_TRUE(main->is_focused().value());
  EXPECT_FALSE(quick->is_visible().value());
  EXPECT_TRUE(fx.app->events().empty());
}

TEST(WindowOperations, ToggleOfAWindowThatCannotAnswer) {
  // A window that cannot say whether it is shown and focused (it is gone, or its loop has
  // ended) is asked to come up, never hidden; its errors end nothing.
  for (bool was_visible : {false, true}) {
    CoreFixture fx;
    auto quick = fx.app->headless_window("quick");
    if (was_visible) {
      (void)quick->show();
      (void)quick->set_focus();
    }
    quick->close();
    quick->clear_operations();
    zc::toggle_window(fx.app, "quick");
    EXPECT_EQ(quick->operations(), (std::vector<std::string>{"show", "unminimize", "set_focus"}))
        << "was visible: " << was_visible;
    // This tests whether the query yields a value at all, not whether the window is hidden: a
    // closed window gives none.
    EXPECT_FALSE(quick->is_visible()) << "was visible: " << was_visible;
    EXPECT_EQ(fx.app->headless_window("main")->operations(), std::vector<std::string>{});
  }
}

}  // namespace
