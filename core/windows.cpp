/*
 * Shows, hides and focuses windows by label and carries routes from native code to the main page.
 * A route travels two ways: navigate stores it in the Core and also emits it as an event, and a
 * page that was not yet listening collects it through frontend_ready. An unknown label is ignored,
 * and window errors are dropped so that the remaining steps still run.
 */
#include "core/windows.hpp"

#include "core/core.hpp"
#include "core/log.hpp"
#include "core/names.hpp"
#include "shell/application.hpp"
#include "shell/window.hpp"

namespace zelmor_core {

void show_window(const shell::AppHandle& app, std::string_view label) {
  auto w = app->window(label);
  if (!w) return;
  (void)w->show();
  (void)w->unminimize();
  (void)w->set_focus();
}

void show_main(const shell::AppHandle& app) {
  auto w = app->window(names::window::kMain);
  if (!w) return;
  (void)w->unminimize();
  (void)w->show();
  (void)w->set_focus();
}

void toggle_window(const shell::AppHandle& app, std::string_view label) {
  auto w = app->window(label);
  if (!w) return;
  // A question that fails counts as no, so a window in doubt is brought forward instead of hidden.
  const bool visible = w->is_visible().value_or(false);
  const bool focused = visible && w->is_focused().value_or(false);
  ZLOG_DEBUG("zelmor_core", "toggle window {}: {}", label,
             !visible ? "hidden, so shown" : !focused ? "not focused, so focused" : "hidden");
  if (!visible || !focused) {
    show_window(app, label);
    return;
  }
  (void)w->hide();
}

void navigate(const shell::AppHandle& app, std::string route) {
  // Stored before the event goes out, so a page that starts up in between still finds the route.
  if (auto core = app->try_state<Core>()) core->pending_route.replace(route);
  show_main(app);
  (void)app->emit(names::event::kNavigate, Json(route));
}

std::string route_from_url(std::string_view url) {
  auto sep = url.find("://");
  std::string_view rest = sep == std::string_view::npos ? "" : url.substr(sep + 3);
  auto q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  std::string_view tail = q == std::string_view::npos ? "" : rest.substr(q);
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return "/" + std::string(path) + std::string(tail);
}

namespace commands {

Json window_show(const shell::AppHandle& app, std::string_view label) {
  // The main window goes through show_main, which unminimizes before it shows; show_window does it
  // the other way round.
  if (label == names::window::kMain) {
    show_main(app);
  } else {
    show_window(app, label);
  }
  return nullptr;
}

Json window_hide(const shell::AppHandle& app, std::string_view label) {
  if (auto w = app->window(label)) (void)w->hide();
  return nullptr;
}

Json frontend_ready(const shell::AppHandle& app) {
  auto core = app->try_state<Core>();
  if (!core) return nullptr;
  // Taking the route clears it, so a second call answers null unless navigate has stored another.
  auto route = core->pending_route.take();
  if (!route) return nullptr;
  return Json(*route);
}

}  // namespace commands
}  // namespace zelmor_core
