// The tray icon and its menu: reopen the main window, the extension page, a test
// notification, start with the OS (the one check item), exit. The check item shows the state
// of the moment: it is read again whenever the menu is about to be shown, and the pages'
// reads and changes of the state set it too (`show_autostart`).
#pragma once

#include <memory>
#include <string>

#include "core/core.hpp"
#include "shell/types.hpp"

namespace zelmor_core::tray {

// Builds the menu and the icon; the first failing step's error.
shell::Result<> build(const shell::AppHandle& app, const std::shared_ptr<Core>& core);

void on_menu_event(const shell::MenuItemHandle& autostart, const shell::AppHandle& app,
                   const std::string& id);
void on_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

// Sets the "autostart" check mark, when the tray is built (from any thread).
void show_autostart(const shell::AppHandle& app, bool on);

}  // namespace zelmor_core::tray
