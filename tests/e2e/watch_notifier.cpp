// watch_notifier: a desktop notification server for the end-to-end tests, on the session bus
// of the test's private session. It owns org.freedesktop.Notifications, prints one line per
// notification it is sent, and clicks one when a test asks, the way a desktop shell does
// when the user clicks a notification's body: the signal ActionInvoked with the action, then
// NotificationClosed (reason 2, dismissed by the user).
//
//   stdout   "ready" once the name is owned, then for each notification
//            "notify ID<TAB>APP<TAB>SUMMARY<TAB>BODY<TAB>ACTIONS" (actions joined by ",")
//   click    gdbus call --session --dest org.freedesktop.Notifications
//              --object-path /org/freedesktop/Notifications
//              --method com.zelmor.test.Notifier.Click ID default
//
// It runs until SIGTERM or SIGINT.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "tests/support/notifications_interface.hpp"

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The service's interface, and one of the test's own through which it clicks a notification.
const std::string kXml = std::string("<node>") + zelmor_core::testing::kNotificationsInterfaceXml +
                         R"(
  <interface name="com.zelmor.test.Notifier">
    <method name="Click"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

struct Server {
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint32 last_id = 0;
};

// Tabs and line breaks of a text would break the one-line record.
std::string flat(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

void emit(GDBusConnection* bus, const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, signal, parameters, nullptr);
}

void on_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* server = static_cast<Server*>(data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "watch-notifier", "zelmor", "1", "1.2"));
  } else if (name == "Notify") {
    const gchar* app = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    std::string list;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) {
      if (!list.empty()) list += ',';
      list += action;
    }
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    const guint32 id = replaces != 0 ? replaces : ++server->last_id;
    std::printf("notify %u\t%s\t%s\t%s\t%s\n", id, flat(app).c_str(), flat(summary).c_str(),
                flat(body).c_str(), list.c_str());
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    emit(bus, "NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else if (name == "Click") {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const std::string what = action;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    emit(bus, "ActionInvoked", g_variant_new("(us)", id, what.c_str()));
    emit(bus, "NotificationClosed", g_variant_new("(uu)", id, 2u));
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    std::printf("clicked %u %s\n", id, what.c_str());
    std::fflush(stdout);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* server = static_cast<Server*>(data);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  for (GDBusInterfaceInfo** i = server->node->interfaces; *i != nullptr; ++i) {
    GError* error = nullptr;
    if (g_dbus_connection_register_object(bus, kPath, *i, &vtable, server, nullptr, &error) == 0) {
      std::fprintf(stderr, "watch_notifier: %s\n", error->message);
      g_error_free(error);
      g_main_loop_quit(server->loop);
    }
  }
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  std::fprintf(stderr, "watch_notifier: the name %s is taken or the bus is gone\n", kName);
  g_main_loop_quit(static_cast<Server*>(data)->loop);
}

gboolean on_signal(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  Server server;
  GError* error = nullptr;
  server.node = g_dbus_node_info_new_for_xml(kXml.c_str(), &error);
  if (server.node == nullptr) {
    std::fprintf(stderr, "watch_notifier: %s\n", error->message);
    return 2;
  }
  server.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, server.loop);
  g_unix_signal_add(SIGINT, on_signal, server.loop);
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                     on_bus, on_name, on_name_lost, &server, nullptr);
  g_main_loop_run(server.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(server.loop);
  g_dbus_node_info_unref(server.node);
  return 0;
}
