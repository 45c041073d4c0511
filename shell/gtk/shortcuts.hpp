// Global shortcuts on X11: the framework's accelerator syntax ("CmdOrCtrl+Shift+P") in GTK's
// ("<Control><Shift>p"), and passive grabs of the key on the root window with their press
// handlers.
//
// The grabs follow the keyboard: when the keymap changes, a shortcut whose key now sits
// elsewhere is grabbed there before its old grabs are let go, and one whose key and lock
// modifiers stay where they were keeps its grabs untouched. Releasing every grab and making it
// again on each change (what a plain key-binding library does) leaves a moment without one, and
// X raises such a change as soon as another keyboard device takes over: the first key of a
// second keyboard, or of a tool that types through XTEST, so the press of that same shortcut
// could fall into the gap and be lost.
//
// Presses only; a shortcut never hears its release.
#pragma once

#include <cstdint>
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
Result<std::string> gtk_accelerator(std::string_view accelerator);

// Whether this session can have global shortcuts: an X11 display (Wayland gives no program a
// key of its own).
bool global_shortcuts_supported();

// One passive grab: a key code with the exact modifier state it fires on.
struct KeyGrab {
  unsigned keycode = 0;
  unsigned modifiers = 0;
  auto operator<=>(const KeyGrab&) const = default;
};

// The grabs of a key with `modifiers`: one for each combination of the lock modifiers in
// `ignored` (Caps Lock, Num Lock, Scroll Lock), so that the shortcut fires whichever is on.
std::vector<KeyGrab> grabs_for(unsigned keycode, unsigned modifiers, unsigned ignored);

class Shortcuts {
 public:
  // The press handler is given the X server time of the press.
  using OnPress = std::function<void(std::uint32_t time)>;

  Shortcuts() = default;  // main thread
  Shortcuts(const Shortcuts&) = delete;
  ~Shortcuts();  // releases every grab

  // Main thread. The grab fails when another program holds the key combination.
  Result<> add(const std::string& accelerator, OnPress on_press);
  void clear();

 private:
  struct Binding {
    std::string accelerator;
    unsigned keyval = 0;
    unsigned modifiers = 0;  // real X modifiers
    std::vector<KeyGrab> grabs;
    OnPress on_press;
  };
  struct Hooks;  // the X event filter and the keymap's signal, in the source
  friend struct Hooks;
  void watch();
  void pressed(unsigned keycode, unsigned state, std::uint32_t time);
  void follow_keymap();

  std::vector<std::unique_ptr<Binding>> bindings_;
  unsigned ignored_ = 0;  // the lock modifiers of the current keymap
  unsigned long keymap_handler_ = 0;
  bool filtering_ = false;
};

}  // namespace shell::gtk
