// The tray icon as the layers above describe it: its menu items, the icon's pointer events
// and what the icon is made with.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/config.hpp"
#include "shell/types.hpp"

namespace shell {

class MenuItem {
 public:
  enum class Kind { kNormal, kCheck, kSeparator };
  virtual ~MenuItem() = default;
  virtual Kind kind() const = 0;
  virtual const std::string& id() const = 0;
  virtual std::string text() const = 0;
  virtual Result<bool> is_checked() = 0;  // check items only
  virtual Result<> set_checked(bool checked) = 0;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kDown, kUp };

struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;  // kClick, kDoubleClick
  ButtonState state = ButtonState::kUp;     // kClick
  double x = 0, y = 0;                      // screen position
};

struct TraySpec {
  std::string id;
  Icon icon;
  std::string tooltip;
  std::vector<MenuItemHandle> menu;
  bool menu_on_left_click = false;
  std::function<void(const AppHandle&, const std::string& item_id)> on_menu;
  std::function<void(const AppHandle&, const TrayIconEvent&)> on_icon;
  // Just before the menu is shown, so that its items can show the state of the moment.
  std::function<void(const AppHandle&)> on_menu_shown;
};

}  // namespace shell
