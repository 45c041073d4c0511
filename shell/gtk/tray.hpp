// The tray icon of the GTK framework: a GtkStatusIcon with a GtkMenu of normal items, check
// items and separators.
//
// GtkStatusIcon rather than an AppIndicator, because an indicator reports no clicks on the icon
// and the program needs the left-button release to bring its main window back. The icon
// reports clicks (button down and up) and double clicks; GTK offers no pointer enter, move or
// leave for it. A right-button release opens the menu, and a left one too when the tray is
// set to show its menu on a left click. A check item's mark is flipped by the menu before the
// menu handler runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/gtk/main_thread.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GdkPixbuf GdkPixbuf;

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
  void on_activate(std::function<void()> handler);

 private:
  static void activated(GtkWidget* item, void* self);

  std::shared_ptr<MainQueue> queue_;
  Kind kind_;
  std::string id_, text_;
  GtkWidget* widget_ = nullptr;
  unsigned long handler_id_ = 0;
  std::function<void()> handler_;
};

// The pixels of an icon as a pixbuf, or an error when they do not match its size. Main thread.
Result<GdkPixbuf*> make_pixbuf(const Icon& icon);

class Tray {
 public:
  using AppSource = std::function<AppHandle()>;
  // Main thread. `note_user_time` hears the time of each click, for focus requests.
  static Result<std::unique_ptr<Tray>> make(TraySpec spec, AppSource app,
                                            std::function<void(std::uint32_t)> note_user_time);
  ~Tray();

  GtkStatusIcon* status_icon() const { return icon_; }
  GtkWidget* menu() const { return menu_; }
  const std::vector<MenuItemHandle>& items() const { return spec_.menu; }

 private:
  Tray() = default;
  static int button_event(GtkStatusIcon* icon, void* event, void* self);
  void popup(void* event);

  TraySpec spec_;
  AppSource app_;
  std::function<void(std::uint32_t)> note_user_time_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace shell::gtk
