/*
 * Builds the tray icon with its menu and answers their events. Whether the program starts with the
 * OS is asked of startup and not remembered here; the check item only mirrors it, at build, before
 * the menu is shown and after a click on it. For that, build puts the item into the application's
 * shared state, where show_autostart finds it from outside the menu callbacks.
 */
#include "core/tray.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/names.hpp"
#include "core/startup.hpp"
#include "core/toast.hpp"
#include "core/windows.hpp"
#include "core/words.hpp"
#include "shell/application.hpp"
#include "shell/tray.hpp"

namespace zelmor_core::tray {

namespace {
// The check item, kept in the application's shared state for those who change the state.
struct AutostartItem {
  // Wrapped in a type of its own because the shared state is keyed by type and holds one value for
  // each.
  shell::MenuItemHandle item;
};

void refresh_autostart(const shell::AppHandle& app) {
  auto core = app->try_state<Core>();
  if (!core) return;
  // Read again: another tool may have changed the desktop's entry since the last look.
  if (auto on = startup::is_enabled(core->facilities, core->info.id)) show_autostart(app, *on);
}
}  // namespace

void show_autostart(const shell::AppHandle& app, bool on) {
  // Does nothing until build has stored the item, so callers need not know whether there is a
  // tray.
  if (auto held = app->try_state<AutostartItem>()) (void)held->item->set_checked(on);
}

// The item ids given here are the strings on_menu_event compares with, so the two must change
// together.
shell::Result<> build(const shell::AppHandle& app, const std::shared_ptr<Core>& core) {
  const ProductInfo& info = core->info;
  auto open = app->menu_item("open", fmt::format("Open {}", info.brand), true);
  if (!open) return std::unexpected(open.error());
  auto ext = app->menu_item("ext", "Get the browser extension", true);
  if (!ext) return std::unexpected(ext.error());
  auto test = app->menu_item("test", "Send a test notification", true);
  if (!test) return std::unexpected(test.error());

  // A failed read counts as off and does not stop the tray from being built; the mark is read
  // again when the menu opens.
  bool enabled = startup::is_enabled(core->facilities, info.id).value_or(false);
  auto autostart =
      app->check_menu_item("autostart", std::string(words::kStartWithOs), true, enabled);
  if (!autostart) return std::unexpected(autostart.error());

  auto quit = app->menu_item("quit", "Exit", true);
  if (!quit) return std::unexpected(quit.error());
  auto sep1 = app->separator();
  if (!sep1) return std::unexpected(sep1.error());
  auto sep2 = app->separator();
  if (!sep2) return std::unexpected(sep2.error());

  shell::TraySpec spec;
  spec.id = "main";
  spec.icon = app->config().default_icon;
  spec.tooltip = std::string(info.brand);
  spec.menu = {*open, *ext, *test, *sep1, *autostart, *sep2, *quit};
  // Leaves the left click to on_icon_event, which opens the main window.
  spec.menu_on_left_click = false;
  spec.on_menu = [check = *autostart](const shell::AppHandle& a, const std::string& id) {
    on_menu_event(check, a, id);
  };
  spec.on_icon = on_icon_event;
  spec.on_menu_shown = refresh_autostart;
  auto check = *autostart;
  if (auto made = app->create_tray(std::move(spec)); !made) return made;
  // Stored only once the tray exists, so show_autostart never touches the item of a tray that
  // failed. The store keeps the first value of a type, so a second build would not replace this
  // item.
  app->manage(std::make_shared<AutostartItem>(AutostartItem{check}));
  return {};
}

void on_menu_event(const shell::MenuItemHandle& autostart, const shell::AppHandle& app,
                   const std::string& id) {
  auto core = app->try_state<Core>();
  if (!core) return;
  if (id == "open") {
    show_main(app);
  } else if (id == "ext") {
    (void)app->open_url(join_url(core->info.base, names::web::kExtension));
  } else if (id == "test") {
    commands::test_toast(app, *core);
  } else if (id == "autostart") {
    // The item's mark is taken as the state the user wants, so it must already have flipped when
    // this runs. An unreadable mark counts as a request to turn autostart off.
    bool requested = autostart->is_checked().value_or(false);
    auto result = startup::set_enabled(core->facilities, core->info.id, requested);
    // On success the mark follows the state that startup answers, which need not be the one
    // requested. On failure it goes back: a failed request for on leaves the item unchecked.
    if (result) {
      (void)autostart->set_checked(*result);
    } else {
      ZLOG_WARN("zelmor_core::tray", "autostart: {}", result.error());
      (void)autostart->set_checked(!requested);
    }
  } else if (id == "quit") {
    app->exit(0);
  }
}

void on_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  // Acts on the release only, so that one click, which has a press and a release, opens the window
  // once.
  if (event.kind == shell::TrayIconEvent::Kind::kClick &&
      event.button == shell::MouseButton::kLeft && event.state == shell::ButtonState::kUp)
    show_main(app);
}

}  // namespace zelmor_core::tray
