// Global shortcuts through keybinder: the framework's accelerator syntax ("CmdOrCtrl+Shift+P")
// in keybinder's ("<Control><Shift>p"), and the grabs with their press handlers.
//
// keybinder reports key presses only; a shortcut never hears its release.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.hpp"

namespace shell::gtk {

// "CmdOrCtrl+Shift+P" → "<Control><Shift>p". Modifiers (any letter case): CmdOrCtrl,
// CommandOrControl, Ctrl, Control, Shift, Alt, Option, Super, Meta, Cmd, Command; then one key:
// a letter, a digit, F1–F24, or a named key such as Space, Enter, Escape, Up, PageDown, Plus.
Result<std::string> keybinder_accelerator(std::string_view accelerator);

class Shortcuts {
 public:
  Shortcuts() = default;
  Shortcuts(const Shortcuts&) = delete;
  ~Shortcuts();  // releases every grab

  // Main thread. The grab fails when another program holds the key combination.
  Result<> add(const std::string& accelerator, std::function<void()> on_press);
  void clear();

 private:
  struct Binding {
    std::string keystring;
    std::function<void()> on_press;
  };
  static void pressed(const char* keystring, void* binding);
  std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace shell::gtk
