/*
 * Registers system-wide shortcuts on X11 by grabbing keys on the root window. The accelerator text
 * becomes a GTK accelerator, then a key symbol and real modifier bits, then a keycode, and finally
 * one grab for each combination of lock modifiers. Key presses come back through a GDK filter,
 * which compares them with the stored bindings after removing those same lock bits. When the
 * keymap changes, the lock bits and each binding's grabs are worked out again. Clearing releases
 * the grabs and detaches both callbacks, which hold a plain pointer to the object.
 */
#include "shell/gtk/shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "shell/diagnostics.hpp"
#include "shell/gtk/main_thread.hpp"

namespace shell::gtk {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Gives the key symbol name that GTK parses, or nothing for an unknown key. Single letters and
// digits are handled first; everything else is looked up without regard to case.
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
  // Function keys run from 1 to 24: "f12" gives "F12", while "f0" and "f25" fall through to no
  // key. A lone "f" was already taken as a letter above.
  if (name.size() >= 2 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(c); })) {
    int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return fmt::format("F{}", n);
  }
  return std::nullopt;
}

}  // namespace

// Turns, for example, "Ctrl+Shift+K" into "<Control><Shift>k". Here "CmdOrCtrl" means Control,
// while "Cmd" alone means Super.
Result<std::string> gtk_accelerator(std::string_view accelerator) {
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
    // "Ctrl++" loses its last two characters and leaves "Ctrl" as the head. A lone "+" has just
    // one to lose, hence the minimum.
    head = accelerator.substr(0, accelerator.size() - std::min<std::size_t>(2, accelerator.size()));
  } else if (auto plus = accelerator.rfind('+'); plus != std::string_view::npos) {
    key = accelerator.substr(plus + 1);
    head = accelerator.substr(0, plus);
  } else {
    key = accelerator;
  }
  std::vector<std::string_view> parts;
  // The bound includes the head's own length so that an empty last part is still collected.
  // "Ctrl++K" has the head "Ctrl+", which splits into "Ctrl" and "", and the empty part is then
  // refused as a modifier.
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
    // Aliases of one modifier collapse: "CmdOrCtrl+Ctrl+K" gives "<Control>k".
    if (modifiers.find(it->second) == std::string::npos) modifiers += it->second;
  }
  if (key == "+") key = "plus";
  if (key.empty()) return bad("it names no key");
  // Catches "Ctrl+Shift", where the last word is taken as the key.
  if (kModifiers.contains(lower(key))) return bad("it names no key after its modifiers");
  auto name = key_name(key);
  if (!name) return bad(fmt::format("\"{}\" is not a key", key));
  return modifiers + *name;
}

bool global_shortcuts_supported() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

// X matches a grab against the exact modifier state, so a shortcut grabbed once would stop working
// while Num Lock is on. This lists every subset of the ignored bits on top of the wanted ones.
// With Control (4) wanted and Caps Lock (2) and Mod2 (16) ignored, the states are 4, 6, 20 and 22.
std::vector<KeyGrab> grabs_for(unsigned keycode, unsigned modifiers, unsigned ignored) {
  // A bit that is both wanted and ignored must not vary, or the same grab would appear twice.
  ignored &= ~modifiers;
  std::vector<unsigned> bits;
  for (unsigned bit = 1; bit <= ignored; bit <<= 1)
    if ((ignored & bit) != 0) bits.push_back(bit);
  std::vector<KeyGrab> grabs;
  for (unsigned subset = 0; subset < (1u << bits.size()); ++subset) {
    unsigned extra = 0;
    for (std::size_t i = 0; i < bits.size(); ++i)
      if ((subset & (1u << i)) != 0) extra |= bits[i];
    grabs.push_back({keycode, modifiers | extra});
  }
  // The order matters: without() passes these lists to std::set_difference, which needs sorted
  // input.
  std::sort(grabs.begin(), grabs.end());
  return grabs;
}

namespace {

// The eight modifier bits of the X protocol. An event's state also carries pointer buttons, and
// GDK's masks carry virtual modifiers; this mask removes both.
constexpr unsigned kRealModifiers =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

Display* x_display() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

::Window x_root() {
  return DefaultRootWindow(x_display());
}

GdkKeymap* keymap() {
  return gdk_keymap_get_for_display(gdk_display_get_default());
}

// Caps Lock, and whichever modifiers the keymap gives Num Lock and Scroll Lock.
unsigned lock_modifiers() {
  // A lock key that the keymap binds to no modifier contributes 0 here.
  Display* display = x_display();
  return (LockMask | XkbKeysymToModifiers(display, XK_Num_Lock) |
          XkbKeysymToModifiers(display, XK_Scroll_Lock)) &
         kRealModifiers;
}

// The key that gives `keyval` on the first level of the first group (else anywhere), or 0.
unsigned keycode_of(unsigned keyval) {
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  unsigned found = 0;
  if (gdk_keymap_get_entries_for_keyval(keymap(), keyval, &keys, &n)) {
    // The fallback when no entry sits on the first level of the first group: whichever key the
    // keymap lists first.
    found = keys[0].keycode;
    for (gint i = 0; i < n; ++i) {
      if (keys[i].group == 0 && keys[i].level == 0) {
        found = keys[i].keycode;
        break;
      }
    }
    g_free(keys);
  }
  return found;
}

// Grabs or releases each of `grabs`; for a grab, answers whether the server gave every one.
bool change_grabs(const std::vector<KeyGrab>& grabs, bool grab) {
  GdkDisplay* display = gdk_display_get_default();
  // A key held by another client raises an X error, which would normally end the program. The trap
  // collects such errors, and popping it waits for the server, so the result covers all the
  // requests above. It cannot tell which grab failed.
  gdk_x11_display_error_trap_push(display);
  for (const auto& g : grabs) {
    if (grab) {
      XGrabKey(x_display(), static_cast<int>(g.keycode), g.modifiers, x_root(), False,
               GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(x_display(), static_cast<int>(g.keycode), g.modifiers, x_root());
    }
  }
  return gdk_x11_display_error_trap_pop(display) == 0;
}

// The grabs in the first list that are missing from the second. Both must be sorted.
std::vector<KeyGrab> without(const std::vector<KeyGrab>& from, const std::vector<KeyGrab>& these) {
  std::vector<KeyGrab> out;
  std::set_difference(from.begin(), from.end(), these.begin(), these.end(),
                      std::back_inserter(out));
  return out;
}

}  // namespace

struct Shortcuts::Hooks {
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    const auto* event = static_cast<XEvent*>(xevent);
    if (event->type == KeyPress)
      static_cast<Shortcuts*>(self)->pressed(event->xkey.keycode, event->xkey.state,
                                             static_cast<std::uint32_t>(event->xkey.time));
    // The event is only observed; GDK goes on handling it as usual.
    return GDK_FILTER_CONTINUE;
  }
  static void on_keys_changed(GdkKeymap*, gpointer self) {
    static_cast<Shortcuts*>(self)->follow_keymap();
  }
};

// Runs its setup once until clear() resets the flag. It also fills the ignored lock bits, which
// add() needs before it works out its grabs.
void Shortcuts::watch() {
  if (filtering_) return;
  filtering_ = true;
  ignored_ = lock_modifiers();
  gdk_window_add_filter(gdk_get_default_root_window(), &Hooks::on_x_event, this);
  keymap_handler_ =
      g_signal_connect(keymap(), "keys-changed", G_CALLBACK(&Hooks::on_keys_changed), this);
}

void Shortcuts::pressed(unsigned keycode, unsigned state, std::uint32_t time) {
  // With Control held and Num Lock on Mod2, the state 4 + 16 = 20 is reduced to 4, which equals
  // the binding's own modifiers.
  const unsigned modifiers = state & kRealModifiers & ~ignored_;
  for (const auto& b : bindings_) {
    // A binding without grabs has no key on the current layout, so it is skipped before its first
    // grab is read.
    if (b->grabs.empty() || b->grabs.front().keycode != keycode || b->modifiers != modifiers)
      continue;
    if (b->on_press) b->on_press(time);
    return;
  }
}

void Shortcuts::follow_keymap() {
  ZELMOR_GTK_MAIN();
  ignored_ = lock_modifiers();
  for (const auto& b : bindings_) {
    const unsigned keycode = keycode_of(b->keyval);
    // A key that the new layout lacks leaves an empty list, so the old grabs are released but the
    // binding stays and can return with a later layout. A changed lock modifier alters the list
    // even when the keycode is the same.
    auto now = keycode == 0 ? std::vector<KeyGrab>{} : grabs_for(keycode, b->modifiers, ignored_);
    if (now == b->grabs) continue;  // nothing moved: the grabs stay as they are
    // The new grabs first, then the old ones go: there is never a moment without one.
    if (!change_grabs(without(now, b->grabs), true))
      diagnose(Severity::kWarning,
               fmt::format("the shortcut {} could not follow the keyboard's new layout: another "
                           "program may be using it",
                           b->accelerator));
    change_grabs(without(b->grabs, now), false);
    b->grabs = std::move(now);
  }
}

// Needed because the filter and the signal handler would otherwise call into a destroyed object.
Shortcuts::~Shortcuts() {
  clear();
}

Result<> Shortcuts::add(const std::string& accelerator, OnPress on_press) {
  ZELMOR_GTK_MAIN();
  if (!global_shortcuts_supported())
    return std::unexpected(std::string(
        "global shortcuts need an X11 session; this Wayland session gives no program a key of "
        "its own (the quick window opens from the Quick button of the main window)"));
  auto keystring = gtk_accelerator(accelerator);
  if (!keystring) return std::unexpected(keystring.error());
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(keystring->c_str(), &keyval, &mods);
  if (keyval == 0)
    return std::unexpected(
        fmt::format("the shortcut \"{}\" is not valid: no such key", accelerator));
  // Super and the like are virtual modifiers: the keymap says which real one each is.
  gdk_keymap_map_virtual_modifiers(keymap(), &mods);
  watch();
  auto binding = std::make_unique<Binding>(Binding{
      accelerator, keyval, static_cast<unsigned>(mods) & kRealModifiers, {}, std::move(on_press)});
  const unsigned keycode = keycode_of(keyval);
  if (keycode == 0)
    return std::unexpected(fmt::format(
        "the shortcut {} could not be registered: no key of this keyboard gives it", accelerator));
  auto grabs = grabs_for(keycode, binding->modifiers, ignored_);
  // All or nothing: if one lock combination is refused, the others are released too, so the
  // shortcut never works only in some lock states. The binding is stored only after full success.
  if (!change_grabs(grabs, true)) {
    change_grabs(grabs, false);  // the combinations the server did give
    return std::unexpected(fmt::format(
        "the shortcut {} could not be registered: another program may be using it", accelerator));
  }
  binding->grabs = std::move(grabs);
  bindings_.push_back(std::move(binding));
  return {};
}

void Shortcuts::clear() {
  // An object that never began watching returns here, without the thread check or any call to GDK.
  // The flag is tested as well because a failed add() can leave the filter installed with no
  // bindings.
  if (!filtering_ && bindings_.empty()) return;
  ZELMOR_GTK_MAIN();
  for (const auto& b : bindings_) change_grabs(b->grabs, false);
  bindings_.clear();
  if (filtering_) {
    gdk_window_remove_filter(gdk_get_default_root_window(), &Hooks::on_x_event, this);
    g_signal_handler_disconnect(keymap(), keymap_handler_);
    filtering_ = false;
  }
}

}  // namespace shell::gtk
