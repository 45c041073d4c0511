#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

// GtkStatusIcon is deprecated in GTK 3, yet it is the one tray API that reports clicks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::gtk {

// ---- menu items ------------------------------------------------------------------------------

TrayMenuItem::TrayMenuItem(std::shared_ptr<MainQueue> queue, Kind kind, std::string id,
                           std::string text, bool enabled, bool checked)
    : queue_(std::move(queue)), kind_(kind), id_(std::move(id)), text_(std::move(text)) {
  ZELMOR_GTK_MAIN();
  switch (kind_) {
    case Kind::kNormal:
      widget_ = gtk_menu_item_new_with_label(text_.c_str());
      break;
    case Kind::kCheck:
      widget_ = gtk_check_menu_item_new_with_label(text_.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
      break;
    case Kind::kSeparator:
      widget_ = gtk_separator_menu_item_new();
      break;
  }
  g_object_ref_sink(widget_);
  gtk_widget_set_sensitive(widget_, enabled);
  gtk_widget_show(widget_);
  if (kind_ != Kind::kSeparator)
    handler_id_ = g_signal_connect(widget_, "activate", G_CALLBACK(&TrayMenuItem::activated), this);
}

TrayMenuItem::~TrayMenuItem() {
  GtkWidget* widget = widget_;
  unsigned long handler = handler_id_;
  auto release = [widget, handler] {
    ZELMOR_GTK_MAIN();
    if (handler != 0) g_signal_handler_disconnect(widget, handler);
    g_object_unref(widget);
  };
  // After the loop has ended the widget goes with the process.
  queue_->run(std::move(release));
}

void TrayMenuItem::activated(GtkWidget*, void* self) {
  auto* item = static_cast<TrayMenuItem*>(self);
  if (item->handler_) item->handler_();
}

void TrayMenuItem::on_activate(std::function<void()> handler) {
  ZELMOR_GTK_MAIN();
  handler_ = std::move(handler);
}

Result<bool> TrayMenuItem::is_checked() {
  if (kind_ != Kind::kCheck) return std::unexpected(std::string("not a check item"));
  return queue_->call([this]() -> Result<bool> {
    ZELMOR_GTK_MAIN();
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_)) != FALSE;
  });
}

Result<> TrayMenuItem::set_checked(bool checked) {
  if (kind_ != Kind::kCheck) return std::unexpected(std::string("not a check item"));
  return queue_->call([this, checked]() -> Result<> {
    ZELMOR_GTK_MAIN();
    // Setting the mark activates the item; that is not a click, so the handler must not hear it.
    g_signal_handler_block(widget_, handler_id_);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
    g_signal_handler_unblock(widget_, handler_id_);
    return {};
  });
}

// ---- icon --------------------------------------------------------------------------------------

Result<GdkPixbuf*> make_pixbuf(const Icon& icon) {
  ZELMOR_GTK_MAIN();
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return std::unexpected(fmt::format("the icon's {} bytes do not make {}×{} RGBA pixels",
                                       icon.rgba.size(), icon.width, icon.height));
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// ---- tray
// ----------------------------------------------------------------------------------------

Result<std::unique_ptr<Tray>> Tray::make(TraySpec spec, AppSource app,
                                         std::function<void(std::uint32_t)> note_user_time) {
  ZELMOR_GTK_MAIN();
  auto pixbuf = make_pixbuf(spec.icon);
  if (!pixbuf) return std::unexpected("the tray icon cannot be made: " + pixbuf.error());
  for (const auto& item : spec.menu) {
    auto* gtk_item = dynamic_cast<TrayMenuItem*>(item.get());
    if (gtk_item == nullptr)
      return std::unexpected(fmt::format("menu item {} was not made by this app", item->id()));
    if (gtk_widget_get_parent(gtk_item->widget()) != nullptr)
      return std::unexpected(fmt::format("menu item {} is in another menu already", item->id()));
  }

  std::unique_ptr<Tray> tray(new Tray());
  tray->spec_ = std::move(spec);
  tray->app_ = std::move(app);
  tray->note_user_time_ = std::move(note_user_time);
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : tray->spec_.menu) {
    auto* gtk_item = static_cast<TrayMenuItem*>(item.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), gtk_item->widget());
    if (item->kind() == MenuItem::Kind::kSeparator) continue;
    Tray* self = tray.get();
    gtk_item->on_activate([self, id = item->id()] {
      auto handle = self->app_();
      if (handle && self->spec_.on_menu) self->spec_.on_menu(handle, id);
    });
  }

  tray->icon_ = gtk_status_icon_new_from_pixbuf(*pixbuf);
  g_object_unref(*pixbuf);
  gtk_status_icon_set_tooltip_text(tray->icon_, tray->spec_.tooltip.c_str());
  gtk_status_icon_set_title(tray->icon_, tray->spec_.tooltip.c_str());
  if (!tray->spec_.id.empty()) gtk_status_icon_set_name(tray->icon_, tray->spec_.id.c_str());
  g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(&Tray::button_event), tray.get());
  g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(&Tray::button_event),
                   tray.get());
  gtk_status_icon_set_visible(tray->icon_, TRUE);
  return tray;
}

Tray::~Tray() {
  ZELMOR_GTK_MAIN();
  if (icon_ != nullptr) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  for (const auto& item : spec_.menu) {
    auto* gtk_item = static_cast<TrayMenuItem*>(item.get());
    gtk_item->on_activate(nullptr);
    if (menu_ != nullptr) gtk_container_remove(GTK_CONTAINER(menu_), gtk_item->widget());
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

int Tray::button_event(GtkStatusIcon*, void* raw, void* data) {
  auto* self = static_cast<Tray*>(data);
  auto* event = static_cast<GdkEventButton*>(raw);
  if (event->type == GDK_3BUTTON_PRESS) return TRUE;
  self->note_user_time_(event->time);

  TrayIconEvent out;
  out.x = event->x_root;
  out.y = event->y_root;
  switch (event->button) {
    case GDK_BUTTON_PRIMARY:
      out.button = MouseButton::kLeft;
      break;
    case GDK_BUTTON_SECONDARY:
      out.button = MouseButton::kRight;
      break;
    case GDK_BUTTON_MIDDLE:
      out.button = MouseButton::kMiddle;
      break;
    default:
      return TRUE;  // extra buttons mean nothing to the tray
  }
  if (event->type == GDK_2BUTTON_PRESS) {
    out.kind = TrayIconEvent::Kind::kDoubleClick;
  } else {
    out.kind = TrayIconEvent::Kind::kClick;
    out.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::kUp : ButtonState::kDown;
  }
  if (self->spec_.on_icon) {
    if (auto handle = self->app_()) self->spec_.on_icon(handle, out);
  }
  bool opens_menu = event->type == GDK_BUTTON_RELEASE &&
                    (out.button == MouseButton::kRight ||
                     (out.button == MouseButton::kLeft && self->spec_.menu_on_left_click));
  if (opens_menu) self->popup(event);
  // Handled here: the icon's own activate and popup-menu signals would repeat it.
  return TRUE;
}

void Tray::popup(void* raw) {
  auto* event = static_cast<GdkEventButton*>(raw);
  if (spec_.menu.empty()) return;
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, 0,
                 event->time);
}

}  // namespace shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
