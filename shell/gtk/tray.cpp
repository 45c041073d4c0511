/*
 * Shows one tray icon with a menu in two ways: a StatusNotifierItem exported on the session bus
 * with a dbusmenu copy of the menu, and on X11 a GtkStatusIcon for XEmbed trays, hidden while a
 * StatusNotifier host shows the item. Tray::make checks the menu items, builds the GTK menu, runs
 * the bus setup and then makes the icon. Clicks arrive from the bus through item_method or from
 * GTK through button_event and end in the callbacks of the TraySpec. Menu clicks reach the item's
 * handler from either menu, and TrayMenuItem::mark keeps both marks equal. The watcher name and
 * host flag in Sni decide which icon is visible. Widgets are touched on the main thread only.
 */
#include "shell/gtk/tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <fmt/format.h>

// GtkStatusIcon is deprecated in GTK 3, yet it is the one XEmbed tray API, and it reports clicks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::gtk {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A watcher that is given only a bus name, as here, looks for the item at this path, so the two
// must agree.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Both the menu server and the item's Menu property use this path; a host finds the menu by
// reading the property.
constexpr const char* kMenuPath = "/MenuBar";
// The limit for each bus call. Setup can make four blocking ones in a row (RequestName,
// GetNameOwner, the registration and the host query), so their waits add up to at most 4 × 5 s =
// 20 s.
constexpr int kBusTimeoutMs = 5000;

// GDBus answers from this description. A property added here also needs a branch in the property
// getter of start_status_notifier, whose fallback is an empty string and so fits type "s" alone.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Whether an XEmbed tray host (a system tray manager) holds the screen's tray selection.
bool xembed_host_present() {
  GdkDisplay* display = gdk_display_get_default();
  // The tray selection exists only on X11; on any other display there is no XEmbed host to look
  // for.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // Each X screen has its own tray selection: screen 0 gives "_NET_SYSTEM_TRAY_S0".
  std::string selection =
      fmt::format("_NET_SYSTEM_TRAY_S{}", gdk_x11_screen_get_screen_number(screen));
  Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

// The icon as the protocol's list of (width, height, ARGB bytes). An icon whose size does not fit
// its bytes gives an empty list, not an error.
GVariant* pixmaps(const Icon& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  auto argb = argb_pixmap(icon);
  if (!argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    // The "@" takes the finished byte array as it is and consumes its floating reference, so it
    // needs no unref here.
    g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height, bytes);
  }
  return g_variant_builder_end(&list);
}

GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// ---- menu items ------------------------------------------------------------------------------

TrayMenuItem::TrayMenuItem(std::shared_ptr<MainQueue> queue, Kind kind, std::string id,
                           std::string text, bool enabled, bool checked)
    : queue_(std::move(queue)), kind_(kind), id_(std::move(id)), text_(std::move(text)) {
  // Widgets may be made on the main thread only.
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
  // A new widget has a floating reference; sinking it makes this object an owner, so the widget
  // outlives its removal from a menu.
  g_object_ref_sink(widget_);
  gtk_widget_set_sensitive(widget_, enabled);
  gtk_widget_show(widget_);
  // Connected after the initial mark is set, so that setting it does not count as a click.
  // Separators keep no handler id, which the destructor tests for.
  if (kind_ != Kind::kSeparator)
    handler_id_ = g_signal_connect(widget_, "activate", G_CALLBACK(&TrayMenuItem::activated), this);
}

// The last owner may let go on another thread, so the widget's release goes through the queue. The
// closure holds copies of the pointers because this object can be gone when it runs; `self` serves
// only as the key to find the signal handlers and is not dereferenced.
TrayMenuItem::~TrayMenuItem() {
  GtkWidget* widget = widget_;
  unsigned long handler = handler_id_;
  DbusmenuMenuitem* exported = exported_;
  auto release = [widget, handler, exported, self = this] {
    ZELMOR_GTK_MAIN();
    // The menu may still hold the widget, so its handler, which carries this object's address,
    // must go first.
    if (handler != 0) g_signal_handler_disconnect(widget, handler);
    g_object_unref(widget);
    if (exported != nullptr) {
      g_signal_handlers_disconnect_by_data(exported, self);
      g_object_unref(exported);
    }
  };
  // After the loop has ended the widget goes with the process.
  queue_->run(std::move(release));
}

void TrayMenuItem::activated(GtkWidget*, void* self) {
  // Runs for a click in the GTK menu; clicks in the exported menu come through click() instead.
  auto* item = static_cast<TrayMenuItem*>(self);
  // The GTK menu flipped the widget's mark; the exported twin follows.
  if (item->kind_ == Kind::kCheck) item->mark(item->checked());
  if (item->handler_) item->handler_();
}

void TrayMenuItem::on_activate(std::function<void()> handler) {
  ZELMOR_GTK_MAIN();
  handler_ = std::move(handler);
}

bool TrayMenuItem::enabled() const {
  ZELMOR_GTK_MAIN();
  // This is the effective state: a widget inside an insensitive parent counts as disabled too.
  return gtk_widget_is_sensitive(widget_) != FALSE;
}

bool TrayMenuItem::checked() const {
  ZELMOR_GTK_MAIN();
  // The kind is tested first because the cast is valid for check items alone; other kinds answer
  // false.
  return kind_ == Kind::kCheck && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_));
}

// Sets the mark on the widget and on its exported twin, without calling the handler. For check
// items only. When the widget already has this mark, GTK does nothing and only the twin is brought
// up to date, which is what activated() relies on.
void TrayMenuItem::mark(bool checked) {
  ZELMOR_GTK_MAIN();
  // Setting the mark activates the item; that is not a click, so the handler must not hear it.
  g_signal_handler_block(widget_, handler_id_);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
  g_signal_handler_unblock(widget_, handler_id_);
  if (exported_ != nullptr)
    dbusmenu_menuitem_property_set_int(exported_, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

// Ties the item to its twin in the exported menu, or unties it when given null. The item holds its
// own reference to the twin. Label, enabled state and mark are copied at this moment; later only
// the mark is kept in step, by mark().
void TrayMenuItem::attach(DbusmenuMenuitem* exported) {
  ZELMOR_GTK_MAIN();
  if (exported_ != nullptr) {
    // Drops the click handler that start_status_notifier connected with this item as its data;
    // otherwise the old twin could still call it.
    g_signal_handlers_disconnect_by_data(exported_, this);
    g_object_unref(exported_);
  }
  exported_ = exported != nullptr ? DBUSMENU_MENUITEM(g_object_ref(exported)) : nullptr;
  if (exported_ == nullptr) return;
  if (kind_ == Kind::kSeparator) {
    dbusmenu_menuitem_property_set(exported_, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    return;
  }
  dbusmenu_menuitem_property_set(exported_, DBUSMENU_MENUITEM_PROP_LABEL, text_.c_str());
  dbusmenu_menuitem_property_set_bool(exported_, DBUSMENU_MENUITEM_PROP_ENABLED, enabled());
  if (kind_ == Kind::kCheck) {
    dbusmenu_menuitem_property_set(exported_, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                   DBUSMENU_MENUITEM_TOGGLE_CHECK);
    // The widget already has this mark, so this only writes the toggle state to the new twin.
    mark(checked());
  }
}

// A click in the exported menu. The host does not touch the GTK widget, so a check item is flipped
// here; mark() keeps the flip silent, and the handler is then called exactly once and sees the new
// mark, as with a GTK click.
void TrayMenuItem::click() {
  ZELMOR_GTK_MAIN();
  if (kind_ == Kind::kSeparator) return;
  if (kind_ == Kind::kCheck) mark(!checked());
  if (handler_) handler_();
}

// For callers on other threads: the kind is fixed at construction and can be read here, while the
// widget is read on the main thread through the queue.
Result<bool> TrayMenuItem::is_checked() {
  if (kind_ != Kind::kCheck) return std::unexpected(std::string("not a check item"));
  return queue_->call([this]() -> Result<bool> { return checked(); });
}

// Goes through mark(), so a change made by the program is not reported to the handler as a click.
Result<> TrayMenuItem::set_checked(bool checked) {
  if (kind_ != Kind::kCheck) return std::unexpected(std::string("not a check item"));
  return queue_->call([this, checked]() -> Result<> {
    mark(checked);
    return {};
  });
}

// ---- icon --------------------------------------------------------------------------------------

Result<GdkPixbuf*> make_pixbuf(const Icon& icon) {
  // Gives the caller a reference to release.
  ZELMOR_GTK_MAIN();
  // The bytes must be exactly width × height × 4: a 22×22 icon needs 1936. The cast comes first so
  // that the product is computed in size_t and not in int.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return std::unexpected(fmt::format("the icon's {} bytes do not make {}×{} RGBA pixels",
                                       icon.rgba.size(), icon.width, icon.height));
  // GBytes copies the pixels and the pixbuf keeps the GBytes, so the result does not depend on the
  // Icon staying alive.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// Reorders RGBA into the protocol's ARGB byte order: the pixel 10 20 30 FF becomes FF 10 20 30. A
// size that does not fit gives an empty vector, which also keeps the loop's i + 3 in range.
std::vector<std::uint8_t> argb_pixmap(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return {};
  std::vector<std::uint8_t> out(icon.rgba.size());
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 3];
    out[i + 1] = icon.rgba[i];
    out[i + 2] = icon.rgba[i + 1];
    out[i + 3] = icon.rgba[i + 2];
  }
  return out;
}

// ---- the StatusNotifierItem ----------------------------------------------------------------

struct Tray::Sni {
  // A reference of its own, released last in ~Tray because the other handles are undone through
  // it.
  GDBusConnection* bus = nullptr;
  // Cancels the calls of register_item that are still under way when the tray goes.
  GCancellable* cancellable = nullptr;
  // An id of 0 here and below means that the step was not reached or failed, and ~Tray skips it.
  guint object_id = 0;
  guint watch_id = 0;
  guint host_signal_id = 0;
  DbusmenuServer* server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  // Empty means not registered. The appearance callback compares it with the new owner, so that
  // one watcher is not registered with twice.
  std::string registered_with;  // the watcher's unique name, while registered with it
  // Counts only together with a non-empty registered_with: a watcher can run without any host that
  // draws icons.
  bool host_registered = false;
};

namespace {

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  // The Tray registered itself as the data, and ~Tray unregisters the object, so the pointer holds
  // for the length of the call.
  auto* tray = static_cast<Tray*>(data);
  TrayIconEvent event;
  // Scroll carries (int, string), which the "(ii)" format below does not fit.
  if (g_strcmp0(method, "Scroll") != 0) {
    gint x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    event.x = x;
    event.y = y;
  }
  // Answered first: what the click does (a window shown, a menu popped up) must not keep the
  // host waiting.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "Activate") == 0) {
    event.button = MouseButton::kLeft;
  } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
    event.button = MouseButton::kMiddle;
  } else if (g_strcmp0(method, "ContextMenu") == 0) {
    event.button = MouseButton::kRight;
  } else {
    // Scroll has its reply already and is otherwise ignored.
    return;
  }
  // The protocol reports a finished click, not a press and a release, so it is passed on as a
  // release. Tray::icon_event also needs that state to open the menu on a right click.
  event.kind = TrayIconEvent::Kind::kClick;
  event.state = ButtonState::kUp;
  tray->icon_event(event);
}

}  // namespace

// Every step may fail and leave the tray working with the XEmbed icon. The order matters: the item
// object and its menu are exported before the watcher learns the name, because a host may read
// them as soon as it hears of the item.
void Tray::start_status_notifier() {
  ZELMOR_GTK_MAIN();
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;  // no session bus: the XEmbed icon alone
  }
  sni_ = std::make_unique<Sni>();
  sni_->bus = bus;
  sni_->cancellable = g_cancellable_new();

  // Parsed once and kept for the life of the process, as the registered objects refer to it.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      &item_method,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
         gpointer data) -> GVariant* {
        auto* tray = static_cast<Tray*>(data);
        const TraySpec& spec = tray->spec_;
        // The program name wins over the spec's id, which is used only when no program name is
        // set.
        const std::string id = g_get_prgname() != nullptr ? g_get_prgname() : spec.id;
        std::string_view n(name);
        if (n == "Category") return g_variant_new_string("ApplicationStatus");
        if (n == "Id") return g_variant_new_string(id.c_str());
        if (n == "Title") return g_variant_new_string(spec.tooltip.c_str());
        if (n == "Status") return g_variant_new_string("Active");
        if (n == "WindowId") return g_variant_new_int32(0);
        if (n == "IconPixmap") return pixmaps(spec.icon);
        if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
        if (n == "ToolTip")
          return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), spec.tooltip.c_str(), "");
        if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (n == "Menu") return g_variant_new_object_path(kMenuPath);
        return g_variant_new_string("");  // the icon names and the movie: none
      },
      nullptr,
      {}};
  sni_->object_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable,
                                                      this, nullptr, &error);
  // sni_ stays, with no watcher registered, so update_status_icon leaves the XEmbed icon shown and
  // ~Tray releases what was made.
  if (sni_->object_id == 0) {
    g_clear_error(&error);
    return;
  }

  // The name the item is known by: the one the protocol suggests, else the connection's own.
  bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name_.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  // Stays 0 when the call fails, so a failure takes the same way as a refused name: the
  // connection's unique name is used.
  guint32 reply = 0;
  if (owned != nullptr) {
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
  }
  g_clear_error(&error);
  if (reply != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */)
    bus_name_ = g_dbus_connection_get_unique_name(bus);

  sni_->server = dbusmenu_server_new(kMenuPath);
  sni_->root = dbusmenu_menuitem_new();
  for (const auto& item : spec_.menu) {
    auto* gtk_item = static_cast<TrayMenuItem*>(item.get());
    DbusmenuMenuitem* child = dbusmenu_menuitem_new();
    // The item and the root each take a reference of their own, so the one made here is released
    // at the end of the loop.
    gtk_item->attach(child);
    dbusmenu_menuitem_child_append(sni_->root, child);
    if (item->kind() != MenuItem::Kind::kSeparator)
      g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem*, guint time, gpointer data) {
                         auto* item = static_cast<TrayMenuItem*>(data);
                         (void)time;
                         item->click();
                       }),
                       gtk_item);
    g_object_unref(child);
  }
  // Lets the program bring its items up to date before the host opens the menu.
  g_signal_connect(sni_->root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                   G_CALLBACK(+[](DbusmenuMenuitem*, gpointer self) -> gboolean {
                     static_cast<Tray*>(self)->menu_shown();
                     return FALSE;
                   }),
                   this);
  dbusmenu_server_set_root(sni_->server, sni_->root);

  sni_->host_signal_id = g_dbus_connection_signal_subscribe(
      bus, nullptr, kWatcher, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
         gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        // Other signals of the watcher also arrive here; they change no flag, so the update after
        // them does nothing.
        if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0)
          tray->sni_->host_registered = true;
        else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0)
          tray->sni_->host_registered = false;
        tray->update_status_icon();
      },
      this, nullptr);

  // A watcher on the bus now is registered with at once, so that the setup step knows where
  // the icon is; one that comes (or comes back) later through the name's watch.
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
      nullptr, nullptr);
  // No owner means that no watcher is running yet; the name watch below registers when one comes.
  if (owner != nullptr) {
    const gchar* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    std::string watcher_owner = unique;
    g_variant_unref(owner);
    GVariant* done = g_dbus_connection_call_sync(
        bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
        nullptr, nullptr);
    if (done != nullptr) g_variant_unref(done);
    // The icon does not exist yet at this point, so only the Sni state changes; Tray::make applies
    // it once the icon is made.
    registered(done != nullptr, watcher_owner);
  }
  sni_->watch_id = g_bus_watch_name_on_connection(
      bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        // The watch also reports a watcher that is already there. The blocking call above has then
        // usually stored this owner, and the item is not registered again; if that call failed,
        // this is the second try.
        if (tray->sni_->registered_with != owner) tray->register_item(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<Tray*>(self)->watcher_gone();
      },
      this, nullptr);
}

// Registers without blocking, as it runs from the main loop. The owner's name is copied into
// Pending, since the callback's string need not last until the reply.
void Tray::register_item(const std::string& watcher_owner) {
  struct Pending {
    Tray* tray;
    std::string owner;
  };
  g_dbus_connection_call(
      sni_->bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
      sni_->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owns the Pending on every way out, the cancelled one included.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* done = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (done != nullptr) g_variant_unref(done);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // A cancelled call means that ~Tray has run, so pending->tray must not be touched.
        if (!cancelled) pending->tray->registered(done != nullptr, pending->owner);
      },
      new Pending{this, watcher_owner});
}

// A refused registration changes nothing, and the XEmbed icon stays. After a successful one the
// watcher is asked whether a host is there, which decides if the XEmbed icon can be hidden.
void Tray::registered(bool ok, const std::string& watcher_owner) {
  if (!ok) return;
  sni_->registered_with = watcher_owner;
  GVariant* value = g_dbus_connection_call_sync(
      sni_->bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
  // A watcher that does not say is taken at its word that it shows items.
  sni_->host_registered = true;
  if (value != nullptr) {
    GVariant* inner = nullptr;
    g_variant_get(value, "(v)", &inner);
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN))
      sni_->host_registered = g_variant_get_boolean(inner);
    g_variant_unref(inner);
    g_variant_unref(value);
  }
  update_status_icon();
}

void Tray::watcher_gone() {
  // With the name cleared and the flag down, the XEmbed icon comes back until a watcher appears
  // again.
  sni_->registered_with.clear();
  sni_->host_registered = false;
  update_status_icon();
}

void Tray::update_status_icon() {
  // Null during the bus setup and on displays other than X11.
  if (icon_ == nullptr) return;
  const bool sni = sni_ && !sni_->registered_with.empty() && sni_->host_registered;
  // Visibility must be the opposite of `sni`, so equal values mean it is wrong: visible with a
  // host is hidden, hidden without one is shown. When it is right already, GTK is not called.
  if (gtk_status_icon_get_visible(icon_) == sni) gtk_status_icon_set_visible(icon_, !sni);
}

Tray::Host Tray::host() const {
  ZELMOR_GTK_MAIN();
  if (sni_ && !sni_->registered_with.empty() && sni_->host_registered) return Host::kStatusNotifier;
  // Embedding finishes some time after the icon is shown, so a tray manager on the screen also
  // counts; otherwise a question right after make() would find no host.
  if (icon_ != nullptr && gtk_status_icon_get_visible(icon_) &&
      (gtk_status_icon_is_embedded(icon_) || xembed_host_present()))
    return Host::kXEmbed;
  return Host::kNone;
}

// ---- tray
// ----------------------------------------------------------------------------------------

Result<std::unique_ptr<Tray>> Tray::make(TraySpec spec, AppSource app,
                                         std::function<void(std::uint32_t)> note_user_time) {
  // All checks come before the Tray is built, so a refusal leaves the menu items unchanged.
  // note_user_time must hold a function, as button_event calls it without a test.
  ZELMOR_GTK_MAIN();
  auto pixbuf = make_pixbuf(spec.icon);
  if (!pixbuf) return std::unexpected("the tray icon cannot be made: " + pixbuf.error());
  for (const auto& item : spec.menu) {
    auto* gtk_item = dynamic_cast<TrayMenuItem*>(item.get());
    if (gtk_item == nullptr) {
      g_object_unref(*pixbuf);
      return std::unexpected(fmt::format("menu item {} was not made by this app", item->id()));
    }
    // A GTK widget can have one parent only, so an item must have left its former menu.
    if (gtk_widget_get_parent(gtk_item->widget()) != nullptr) {
      g_object_unref(*pixbuf);
      return std::unexpected(fmt::format("menu item {} is in another menu already", item->id()));
    }
  }

  std::unique_ptr<Tray> tray(new Tray());
  tray->spec_ = std::move(spec);
  tray->app_ = std::move(app);
  tray->note_user_time_ = std::move(note_user_time);
  tray->menu_ = gtk_menu_new();
  // The menu is attached to no widget, so the tray itself must own it.
  g_object_ref_sink(tray->menu_);
  for (const auto& item : tray->spec_.menu) {
    auto* gtk_item = static_cast<TrayMenuItem*>(item.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), gtk_item->widget());
    if (item->kind() == MenuItem::Kind::kSeparator) continue;
    // The handler keeps a plain pointer to the tray; ~Tray clears it, because an item can live on
    // after its tray.
    Tray* self = tray.get();
    gtk_item->on_activate([self, id = item->id()] {
      // The app is asked for at each click and may be gone by then, in which case the click is
      // dropped.
      auto handle = self->app_();
      if (handle && self->spec_.on_menu) self->spec_.on_menu(handle, id);
    });
  }

  tray->start_status_notifier();

  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    tray->icon_ = gtk_status_icon_new_from_pixbuf(*pixbuf);
    // Hidden while it is set up, so that it does not appear before its tooltip, name and handlers
    // are in place.
    gtk_status_icon_set_visible(tray->icon_, FALSE);
    gtk_status_icon_set_tooltip_text(tray->icon_, tray->spec_.tooltip.c_str());
    gtk_status_icon_set_title(tray->icon_, tray->spec_.tooltip.c_str());
    if (!tray->spec_.id.empty()) gtk_status_icon_set_name(tray->icon_, tray->spec_.id.c_str());
    g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(&Tray::button_event),
                     tray.get());
    g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(&Tray::button_event),
                     tray.get());
    // Shown unless a StatusNotifier host shows the item already; it embeds itself in an
    // XEmbed tray that is there now or comes later.
    gtk_status_icon_set_visible(tray->icon_, TRUE);
    tray->update_status_icon();
  }
  // The status icon has its own reference by now.
  g_object_unref(*pixbuf);
  return tray;
}

// Cuts every way back into this object before its parts are freed: first the bus calls, watches
// and signals, then the icon's handlers, and last the menu items' handlers.
Tray::~Tray() {
  ZELMOR_GTK_MAIN();
  if (sni_) {
    // A registration under way then ends as cancelled, and its callback frees its Pending without
    // using the tray.
    g_cancellable_cancel(sni_->cancellable);
    if (sni_->watch_id != 0) g_bus_unwatch_name(sni_->watch_id);
    if (sni_->host_signal_id != 0)
      g_dbus_connection_signal_unsubscribe(sni_->bus, sni_->host_signal_id);
    if (sni_->object_id != 0) g_dbus_connection_unregister_object(sni_->bus, sni_->object_id);
    if (sni_->root != nullptr) g_signal_handlers_disconnect_by_data(sni_->root, this);
    // Disconnects the click handlers and drops the items' references to their twins before the
    // exported menu goes.
    for (const auto& item : spec_.menu) static_cast<TrayMenuItem*>(item.get())->attach(nullptr);
    if (sni_->server != nullptr) g_object_unref(sni_->server);
    if (sni_->root != nullptr) g_object_unref(sni_->root);
    g_object_unref(sni_->cancellable);
    g_object_unref(sni_->bus);
  }
  if (icon_ != nullptr) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  for (const auto& item : spec_.menu) {
    auto* gtk_item = static_cast<TrayMenuItem*>(item.get());
    gtk_item->on_activate(nullptr);
    // Taken out before the menu is destroyed, since destroying a container destroys its children
    // too. The items keep usable widgets without a parent, which make() requires of the next tray.
    if (menu_ != nullptr) gtk_container_remove(GTK_CONTAINER(menu_), gtk_item->widget());
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

// Takes events that do not come from the GTK icon. The program hears the event first; only then
// may the menu open.
void Tray::icon_event(const TrayIconEvent& event) {
  ZELMOR_GTK_MAIN();
  if (spec_.on_icon) {
    if (auto handle = app_()) spec_.on_icon(handle, event);
  }
  // A host that asks for the context menu itself: the menu comes up at the pointer (X11).
  if (event.kind == TrayIconEvent::Kind::kClick && event.state == ButtonState::kUp &&
      event.button == MouseButton::kRight && host() == Host::kStatusNotifier &&
      !spec_.menu.empty()) {
    // Called before the menu appears, so that changes the program makes to its items are seen at
    // once.
    menu_shown();
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr);
  }
}

// Every way of opening the menu comes through here: the exported menu's signal, icon_event and
// popup.
void Tray::menu_shown() {
  ZELMOR_GTK_MAIN();
  if (!spec_.on_menu_shown) return;
  if (auto handle = app_()) spec_.on_menu_shown(handle);
}

// Handles presses and releases alike. GDK reports a double click as press, release, press, double
// press, release, so the program hears down, up, down, a double click and up.
int Tray::button_event(GtkStatusIcon*, void* raw, void* data) {
  auto* self = static_cast<Tray*>(data);
  auto* event = static_cast<GdkEventButton*>(raw);
  // A triple press comes on top of the ordinary press and has no counterpart in TrayIconEvent.
  if (event->type == GDK_3BUTTON_PRESS) return TRUE;
  // Noted before any callback runs, so that a window the program shows in answer can carry the
  // time of this click.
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
  // The menu opens on release: for the right button always, for the left only with
  // menu_on_left_click. The callback above has already heard the same release.
  bool opens_menu = event->type == GDK_BUTTON_RELEASE &&
                    (out.button == MouseButton::kRight ||
                     (out.button == MouseButton::kLeft && self->spec_.menu_on_left_click));
  if (opens_menu) self->popup(event);
  // Handled here: the icon's own activate and popup-menu signals would repeat it.
  return TRUE;
}

void Tray::popup(void* raw) {
  auto* event = static_cast<GdkEventButton*>(raw);
  // An empty menu is not opened, and the program is not told that it was.
  if (spec_.menu.empty()) return;
  menu_shown();
  // Button 0, because a release opens the menu and no button is held. The event's time lets X
  // order the menu's grab among other input.
  gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, 0,
                 event->time);
}

}  // namespace shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
