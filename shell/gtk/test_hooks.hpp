// Test hooks of the GTK framework, built into development builds only (ZELMOR_DEV_BUILD):
// a script that QUORVANTIS_TEST_SCRIPT names, run in each window's page after every load of
// one of the program's own pages, and the "test-tray" application action that clicks the
// tray's menu items and raises its icon events as a real click would. Their usage is
// described at the top of shell/gtk/app.hpp. Everything here runs on the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/types.hpp"

typedef struct _GApplication GApplication;

namespace shell::gtk {
class App;
class Window;
}  // namespace shell::gtk

namespace shell::gtk::test_hooks {

// Once the application is the primary instance and before its loop runs: adds the
// "test-tray" action and reads the test script, if one is named.
void install(const std::shared_ptr<App>& app, GApplication* application);

// For each window as it is made: runs the test script after each load of its page.
void watch(App& app, Window& window);

// For each event handed to a window's page: kept for the test script's helper.
void delivered(Window& window, std::string_view event, const Json& payload);

// For each command a window's page calls: counted for the test script's helper.
void called(Window& window, std::string_view command);

// What "test-tray" does with its argument: a menu item's id activates that item;
// "icon:BUTTON-STATE" (BUTTON: left, right, middle; STATE: down, up, double) raises that
// button event on the tray icon.
Result<> tray_action(App& app, std::string_view what);

}  // namespace shell::gtk::test_hooks
