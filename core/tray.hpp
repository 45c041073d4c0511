// The tray icon and its menu: reopen the main window, the extension page, a test
// notification, start with the OS (the one check item), exit.
#pragma once

#include <memory>
#include <string>

#include "core/core.hpp"
#include "shell/app.hpp"

namespace zelmor_core::tray {

// Builds the menu and the icon; the first failing step's error.
shell::Result<> build(const shell::AppHandle& app, const std::shared_ptr<Core>& core);

void on_menu_event(const shell::MenuItemHandle& autostart, const shell::AppHandle& app,
                   const std::string& id);
void on_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

}  // namespace zelmor_core::tray
