#include "shell/gtk/shortcuts.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "shell/gtk/main_thread.hpp"

namespace shell::gtk {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> key_name(std::string_view key) {
  if (key.size() == 1) {
    auto c = static_cast<unsigned char>(key[0]);
    // Lower case: an upper-case keysym would also ask for Shift.
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    if (std::isdigit(c)) return std::string(key);
  }
  static const std::map<std::string, std::string> kNamed = {
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"plus", "plus"},
      {"minus", "minus"},
      {"-", "minus"},
      {"=", "equal"},
      {"equal", "equal"},
      {",", "comma"},
      {"comma", "comma"},
      {".", "period"},
      {"period", "period"},
      {"/", "slash"},
      {"slash", "slash"},
      {"\\", "backslash"},
      {"backslash", "backslash"},
      {";", "semicolon"},
      {"semicolon", "semicolon"},
      {"'", "apostrophe"},
      {"quote", "apostrophe"},
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"`", "grave"},
      {"backquote", "grave"},
      {"printscreen", "Print"},
  };
  auto name = lower(key);
  if (auto it = kNamed.find(name); it != kNamed.end()) return it->second;
  if (name.size() >= 2 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(c); })) {
    int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return fmt::format("F{}", n);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> keybinder_accelerator(std::string_view accelerator) {
  static const std::map<std::string, std::string> kModifiers = {
      {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
      {"ctrl", "<Control>"},      {"control", "<Control>"},
      {"shift", "<Shift>"},       {"alt", "<Alt>"},
      {"option", "<Alt>"},        {"super", "<Super>"},
      {"meta", "<Super>"},        {"cmd", "<Super>"},
      {"command", "<Super>"},
  };
  auto bad = [&](std::string_view why) {
    return std::unexpected(fmt::format("the shortcut \"{}\" is not valid: {}", accelerator, why));
  };
  if (accelerator.empty()) return bad("it is empty");
  // The key follows the last "+", which is itself the key in "Ctrl++".
  std::string_view head, key;
  if (accelerator == "+" || accelerator.ends_with("++")) {
    key = "+";
    head = accelerator.substr(0, accelerator.size() - std::min<std::size_t>(2, accelerator.size()));
  } else if (auto plus = accelerator.rfind('+'); plus != std::string_view::npos) {
    key = accelerator.substr(plus + 1);
    head = accelerator.substr(0, plus);
  } else {
    key = accelerator;
  }
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; !head.empty() && start <= head.size();) {
    std::size_t plus = head.find('+', start);
    parts.push_back(head.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string modifiers;
  for (auto part : parts) {
    auto it = kModifiers.find(lower(part));
    if (it == kModifiers.end()) return bad(fmt::format("\"{}\" is not a modifier", part));
    if (modifiers.find(it->second) == std::string::npos) modifiers += it->second;
  }
  if (key == "+") key = "plus";
  if (key.empty()) return bad("it names no key");
  if (kModifiers.contains(lower(key))) return bad("it names no key after its modifiers");
  auto name = key_name(key);
  if (!name) return bad(fmt::format("\"{}\" is not a key", key));
  return modifiers + *name;
}

Shortcuts::~Shortcuts() {
  clear();
}

void Shortcuts::pressed(const char*, void* binding) {
  auto* b = static_cast<Binding*>(binding);
  if (b->on_press) b->on_press();
}

Result<> Shortcuts::add(const std::string& accelerator, std::function<void()> on_press) {
  ZELMOR_GTK_MAIN();
  if (!keybinder_supported())
    return std::unexpected(std::string(
        "global shortcuts need an X11 session; this Wayland session gives no program a key of "
        "its own (the quick window opens from the Quick button of the main window)"));
  auto keystring = keybinder_accelerator(accelerator);
  if (!keystring) return std::unexpected(keystring.error());
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(keystring->c_str(), &keyval, &mods);
  if (keyval == 0)
    return std::unexpected(
        fmt::format("the shortcut \"{}\" is not valid: no such key", accelerator));
  auto binding = std::make_unique<Binding>(Binding{*keystring, std::move(on_press)});
  if (!keybinder_bind(keystring->c_str(), &Shortcuts::pressed, binding.get()))
    return std::unexpected(fmt::format(
        "the shortcut {} could not be registered: another program may be using it", accelerator));
  bindings_.push_back(std::move(binding));
  return {};
}

void Shortcuts::clear() {
  if (bindings_.empty()) return;
  ZELMOR_GTK_MAIN();
  for (const auto& b : bindings_) keybinder_unbind(b->keystring.c_str(), &Shortcuts::pressed);
  bindings_.clear();
}

}  // namespace shell::gtk
