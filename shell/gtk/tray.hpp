// The tray icon of the GTK framework, shown where the desktop offers one:
//
// - a StatusNotifierItem on the session bus, the tray protocol of KDE, GNOME's AppIndicator
//   extension, XFCE, Cinnamon and the Wayland bars, used while a StatusNotifierWatcher is on
//   the bus; its menu is exported with libdbusmenu. The host's Activate (a left click) is the
//   left-button release, SecondaryActivate the middle one, ContextMenu the right one;
// - otherwise a GtkStatusIcon, the XEmbed icon of older trays (X11 only), which reports
//   clicks (button down and up) and double clicks and opens its GtkMenu itself.
//
// The tray follows the watcher: when one comes to the bus the item registers with it and the
// XEmbed icon steps back, when it leaves the XEmbed icon is shown again. `shown` tells whether
// any host shows the icon now. GTK offers no pointer enter, move or leave for either. A check
// item's mark is flipped by the menu before the menu handler runs. `on_menu_shown` runs just
// before a menu is shown, so that the menu can show the state of the moment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/tray.hpp"
#include "shell/gtk/main_thread.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace shell::gtk {

class TrayMenuItem final : public MenuItem {
 public:
  // Main thread.
  TrayMenuItem(std::shared_ptr<MainQueue> queue, Kind kind, std::string id, std::string text,
               bool enabled, bool checked);
  ~TrayMenuItem() override;

  Kind kind() const override { return kind_; }
  const std::string& id() const override { return id_; }
  std::string text() const override { return text_; }
  Result<bool> is_checked() override;
  Result<> set_checked(bool checked) override;

  // Main thread.
  GtkWidget* widget() const { return widget_; }
  bool enabled() const;
  bool checked() const;
  void on_activate(std::function<void()> handler);
  // The item's twin in the exported menu, kept in step with the widget; null for none.
  void attach(DbusmenuMenuitem* exported);
  // As the menu does on a click: a check item flips its mark, then the handler runs.
  void click();

 private:
  static void activated(GtkWidget* item, void* self);
  void mark(bool checked);

  std::shared_ptr<MainQueue> queue_;
  Kind kind_;
  std::string id_, text_;
  GtkWidget* widget_ = nullptr;
  DbusmenuMenuitem* exported_ = nullptr;
  unsigned long handler_id_ = 0;
  std::function<void()> handler_;
};

// The pixels of an icon as a pixbuf, or an error when they do not match its size. Main thread.
Result<GdkPixbuf*> make_pixbuf(const Icon& icon);
// The pixels as a StatusNotifierItem's pixmap: ARGB32 in network byte order.
std::vector<std::uint8_t> argb_pixmap(const Icon& icon);

class Tray {
 public:
  enum class Host { kNone, kStatusNotifier, kXEmbed };
  using AppSource = std::function<AppHandle()>;
  // Main thread. `note_user_time` hears the time of each click, for focus requests.
  static Result<std::unique_ptr<Tray>> make(TraySpec spec, AppSource app,
                                            std::function<void(std::uint32_t)> note_user_time);
  ~Tray();

  GtkStatusIcon* status_icon() const { return icon_; }  // null where there is no X11
  GtkWidget* menu() const { return menu_; }
  const std::vector<MenuItemHandle>& items() const { return spec_.menu; }
  // Which host shows the icon now.
  Host host() const;
  // The bus name of the StatusNotifierItem; empty without a session bus.
  const std::string& bus_name() const { return bus_name_; }

  // What a host's click or a menu's click does (also the test hooks' way in).
  void icon_event(const TrayIconEvent& event);
  void menu_shown();

 private:
  struct Sni;
  Tray() = default;
  static int button_event(GtkStatusIcon* icon, void* event, void* self);
  void popup(void* event);
  void start_status_notifier();
  void register_item(const std::string& watcher_owner);
  void registered(bool ok, const std::string& watcher_owner);
  void watcher_gone();
  void update_status_icon();

  TraySpec spec_;
  AppSource app_;
  std::function<void(std::uint32_t)> note_user_time_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string bus_name_;
  std::unique_ptr<Sni> sni_;
};

}  // namespace shell::gtk
