// A StatusNotifier host for the end-to-end tests, on the session bus: it owns
// org.kde.StatusNotifierWatcher, takes the items that register, reads what a panel would
// show of them (title, id, icon, menu) and clicks them as a panel does, speaking the
// protocol and the dbusmenu interface as a desktop's tray host would.
//
// It reads commands on standard input, one a line, and writes what it sees on standard
// output, one fact a line:
//   ready                               once it owns the watcher's name
//   registered SERVICE                  an item registered
//   item title=T id=I icon=WxH menu=P   the item's properties
//   menu LABEL|LABEL|…                  the menu after AboutToShow, "-" for a separator,
//                                       "[x] " or "[ ] " before a check item's label
//   done COMMAND                        a command was carried out; "failed COMMAND: why" if not
// Commands: "activate" (a left click), "secondary" (a middle click), "menu" (reads the menu),
// "click LABEL" (clicks that menu item), "quit".
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description before it calls the handlers, so
// watcher_method can unpack its string without testing the type. A method or property added here
// also needs a branch in the handlers below, which otherwise treat it as their default case.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// State shared by the D-Bus handlers and the command reader. Both run on the main loop's thread,
// so no lock is needed. Commands act on the item that registered last.
struct Host {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  std::string item_name;  // the bus name the item registered with
  // Stays in use when an item registers with a bus name; an item that registers with an object
  // path replaces it.
  std::string item_path = "/StatusNotifierItem";
  std::string menu_path;
  std::vector<std::string> items;
};

Host host;

// Standard output is fully buffered when it is a pipe, so without the flush a test waiting for a
// line would not see it in time.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Blocks for up to 10 seconds for the answer. The caller owns the returned value and must unref
// it; on failure the reason is printed and null returned.
GVariant* item_property(const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      host.bus, host.item_name.c_str(), host.item_path.c_str(), "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    say(std::string("failed property ") + name + ": " + error->message);
    g_error_free(error);
    return nullptr;
  }
  GVariant* value = nullptr;
  // Unpacking "v" gives a reference of its own, so the value outlives the reply released next.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string string_property(const char* name) {
  GVariant* v = item_property(name);
  if (v == nullptr) return "";
  // Object paths are accepted beside plain strings because an item may publish its menu as one. A
  // value of another type becomes an empty string, since g_variant_get_string may not be called on
  // it.
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "";
  g_variant_unref(v);
  return out;
}

// Besides printing the facts, this stores the menu path that read_menu and the click command use,
// so it has to run before either of them.
void describe_item() {
  std::string title = string_property("Title");
  std::string id = string_property("Id");
  host.menu_path = string_property("Menu");
  std::string icon = "none";
  if (GVariant* pixmaps = item_property("IconPixmap")) {
    // Only the first pixmap is measured. An empty list, or data of the wrong length, leaves the
    // icon as "none": a 22x22 icon needs 22 * 22 * 4 = 1936 bytes. The cast makes the
    // multiplication run in gsize rather than in int.
    if (g_variant_n_children(pixmaps) > 0) {
      gint w = 0, h = 0;
      GVariant* bytes = nullptr;
      g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
      // The pixels must be there, four bytes each.
      if (g_variant_n_children(bytes) == static_cast<gsize>(w) * h * 4)
        icon = std::to_string(w) + "x" + std::to_string(h);
      g_variant_unref(bytes);
    }
    g_variant_unref(pixmaps);
  }
  say("item title=" + title + " id=" + id + " icon=" + icon + " menu=" + host.menu_path);
}

void watcher_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // The service is a bus name, or an object path on the caller's connection.
    host.item_name = service[0] == '/' ? sender : service;
    if (service[0] == '/') host.item_path = service;
    host.items.push_back(host.item_name);
    // The reply goes out before describe_item makes its blocking calls to the same program. An
    // item that waits for its registration to return could not answer them, and both sides would
    // sit until the time-out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(host.bus, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", host.item_name.c_str()), nullptr);
    say("registered " + host.item_name);
    describe_item();
    return;
  }
  // Registering a host gets an empty reply and changes nothing, as this program is itself the
  // host.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The remaining declared property is the list of items. The builder is given the full type "as",
  // so it yields a valid empty array before an item registers.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& i : host.items) g_variant_builder_add(&list, "s", i.c_str());
  return g_variant_builder_end(&list);
}

// The menu's items: (id, shown text) in order.
std::vector<std::pair<gint, std::string>> read_menu() {
  std::vector<std::pair<gint, std::string>> out;
  GError* error = nullptr;
  // Gives the program a chance to update its menu before the layout is read. A failure here is
  // ignored, but the error must be cleared because the next call needs a null one.
  GVariant* shown =
      g_dbus_connection_call_sync(host.bus, host.item_name.c_str(), host.menu_path.c_str(),
                                  "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (shown != nullptr) g_variant_unref(shown);
  g_clear_error(&error);
  const gchar* none[] = {nullptr};
  // Asks for the tree from root item 0, at unlimited depth and with no filter on properties.
  GVariant* layout = g_dbus_connection_call_sync(
      host.bus, host.item_name.c_str(), host.menu_path.c_str(), "com.canonical.dbusmenu",
      "GetLayout", g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (layout == nullptr) {
    say(std::string("failed menu: ") + error->message);
    g_error_free(error);
    return out;
  }
  // In the reply, index 1 is the root node, itself a triple of id, properties and children. Only
  // the root's direct children are listed; entries of submenus are not.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    // The "&s" lookups below lend pointers into props, so the text is built up as a copy before
    // props is released.
    const gchar* type = nullptr;
    const gchar* label = nullptr;
    const gchar* toggle = nullptr;
    gint state = 0;
    std::string text;
    if (g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0) {
      text = "-";
    } else {
      if (g_variant_lookup(props, "toggle-type", "&s", &toggle))
        text = g_variant_lookup(props, "toggle-state", "i", &state) && state == 1 ? "[x] " : "[ ] ";
      if (g_variant_lookup(props, "label", "&s", &label)) text += label;
    }
    out.emplace_back(id, text);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return out;
}

void run(const std::string& line) {
  // Every command but quit talks to the item, so it fails early while there is no bus name to
  // call.
  if (host.item_name.empty() && line != "quit") {
    say("failed " + line + ": no item has registered");
    return;
  }
  // Shared by call_item and the click's own call. One command makes at most one of these calls, so
  // the pointer is still null when it is passed, and the check at the end covers them all.
  GError* error = nullptr;
  auto call_item = [&](const char* method) {
    GVariant* r = g_dbus_connection_call_sync(host.bus, host.item_name.c_str(),
                                              host.item_path.c_str(), "org.kde.StatusNotifierItem",
                                              method, g_variant_new("(ii)", 10, 10), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (r != nullptr) g_variant_unref(r);
  };
  if (line == "activate") {
    call_item("Activate");
  } else if (line == "secondary") {
    call_item("SecondaryActivate");
  } else if (line == "menu") {
    std::string text;
    // Entries are joined with a bar: "Open", "-" and "[x] Mute" print as "menu Open|-|[x] Mute".
    for (const auto& [id, label] : read_menu()) text += (text.empty() ? "" : "|") + label;
    say("menu " + text);
  } else if (line.starts_with("click ")) {
    std::string wanted = line.substr(6);
    gint found = -1;
    // The menu is read afresh for each click, so the id belongs to the current layout. The
    // four-character check mark is cut off first, which lets "click Mute" match "[x] Mute" in
    // either state. When labels repeat, the last one wins.
    for (const auto& [id, label] : read_menu()) {
      std::string bare = label.starts_with("[") ? label.substr(4) : label;
      if (bare == wanted) found = id;
    }
    if (found < 0) {
      say("failed " + line + ": no such item");
      return;
    }
    GVariant* r = g_dbus_connection_call_sync(
        host.bus, host.item_name.c_str(), host.menu_path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", found, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (r != nullptr) g_variant_unref(r);
  } else if (line == "quit") {
    g_main_loop_quit(host.loop);
    return;
  } else {
    say("failed " + line + ": no such command");
    return;
  }
  if (error != nullptr) {
    // The program may end on Exit before it answers: that is no failure of the click.
    say("failed " + line + ": " + error->message);
    g_error_free(error);
    return;
  }
  say("done " + line);
}

// Input arrives in chunks that need not match lines, so the unfinished tail waits in pending for
// the next call. Reading "men" and then "u\nquit\n" runs menu and then quit. End of input or a
// read error stops the loop like quit does, so the host does not outlive the test that feeds it.
gboolean on_input(gint fd, GIOCondition, gpointer) {
  static std::string pending;
  char buffer[512];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    g_main_loop_quit(host.loop);
    return G_SOURCE_REMOVE;
  }
  pending.append(buffer, static_cast<std::size_t>(n));
  for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (!line.empty()) run(line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  host.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (host.bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 2;
  }
  host.loop = g_main_loop_new(nullptr, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&watcher_method, &watcher_property, nullptr, {}};
  // The object is registered before the name is requested, so an item that reacts to the name
  // appearing finds the watcher already there to call.
  g_dbus_connection_register_object(host.bus, "/StatusNotifierWatcher", node->interfaces[0],
                                    &vtable, nullptr, nullptr, &error);
  g_bus_own_name_on_connection(
      host.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "the watcher's name is taken\n");
        std::exit(2);
      },
      nullptr, nullptr);
  // Standard input is served by the same loop as D-Bus, so a command and a registration are never
  // handled at the same time; while a command blocks, registrations wait.
  g_unix_fd_add(0, G_IO_IN, on_input, nullptr);
  g_main_loop_run(host.loop);
  return 0;
}
