/*
 * Turns a thread's continuous keep-awake flags into at most one inhibitor cookie for that thread.
 * set_thread_execution_state compares what is wanted with the thread-local `held` and calls
 * inhibit or uninhibit only where they differ; a non-null `held.bus` is the sign that a cookie is
 * held. D-Bus failures end in the debug log and do not reach the caller.
 */
#include "core/sys/linux/execution_state.hpp"

#include <gio/gio.h>

#include <optional>

#include "core/log.hpp"

namespace zelmor_core::sys::linux_impl {

namespace {

constexpr std::string_view kTarget = "zelmor_core::sys";
constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kReason = "keep-awake is on";

// What the calling thread holds. The inhibitor lasts as long as the bus connection it was
// asked on, so the connection is kept with the cookie.
struct Held {
  std::uint32_t flags = kEsContinuous;
  GDBusConnection* bus = nullptr;
  std::uint32_t cookie = 0;
  // Points at a string literal, so it is never freed.
  const char* object_path = nullptr;
};
thread_local Held held;

void inhibit(const std::string& app_name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    ZLOG_DEBUG(kTarget, "no session bus for the idle inhibitor: {}", error->message);
    g_error_free(error);
    return;
  }
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    // Each try can block the calling thread for 5000 ms, so two silent paths cost up to ten
    // seconds.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, path, kService, "Inhibit", g_variant_new("(ss)", app_name.c_str(), kReason),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &held.cookie);
      g_variant_unref(reply);
      // Our reference to the connection moves into `held` here; when no path answers, it is
      // dropped after the loop.
      held.bus = bus;
      held.object_path = path;
      return;
    }
    ZLOG_DEBUG(kTarget, "idle inhibitor at {}: {}", path, error->message);
    // If nobody owns the service name, the other path cannot answer either.
    bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    // GLib needs `error` to be null again before the next call can fill it.
    g_clear_error(&error);
    if (absent) break;
  }
  g_object_unref(bus);
}

void uninhibit() {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      held.bus, kService, held.object_path, kService, "UnInhibit",
      g_variant_new("(u)", held.cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    ZLOG_DEBUG(kTarget, "idle inhibitor release: {}", error->message);
    g_error_free(error);
  }
  // `held` is emptied even when the release call failed, so the next request asks for a new
  // cookie.
  g_object_unref(held.bus);
  held.bus = nullptr;
  held.object_path = nullptr;
}

}  // namespace

std::uint32_t ExecutionState::set_thread_execution_state(std::uint32_t flags) {
  std::uint32_t previous = held.flags;
  // Without ES_CONTINUOUS a request only nudges the idle timers once; nothing is held.
  if ((flags & kEsContinuous) == 0) return previous;
  bool wanted = (flags & (kEsSystemRequired | kEsDisplayRequired)) != 0;
  // After a failed inhibit `held.bus` is still null, so the next continuous request tries again.
  // While a cookie is held, going from system to display only changes the remembered flags.
  if (wanted && held.bus == nullptr) inhibit(app_name_);
  if (!wanted && held.bus != nullptr) uninhibit();
  held.flags = flags;
  return previous;
}

}  // namespace zelmor_core::sys::linux_impl
