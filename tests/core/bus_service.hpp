// A small D-Bus service for tests, on the session bus of the test's private session
// (`tests/shell/with_display.sh`): it owns a name, serves one object from introspection XML on a
// thread of its own, answers method calls through a handler and can emit signals.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace zelmor_core::testing {

// Calls are served on thread_, so the handler runs there too, and state it shares with the test
// thread needs its own locking. The constructor returns only once the name is owned or setup has
// failed, which means a client started afterwards can call at once. From then on emit() may be
// used until the object is destroyed.
class BusService {
 public:
  // Answers a call: the reply's value (a tuple, or null for none).
  using Handler = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

  // Blocks on the future until serve() has set the promise, which it does exactly once on
  // whichever path it takes: an empty string for success, otherwise the message to throw.
  BusService(std::string name, std::string path, const std::string& xml, Handler handler)
      : name_(std::move(name)), path_(std::move(path)), handler_(std::move(handler)) {
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    if (node_ == nullptr) throw std::runtime_error(error->message);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<std::string> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    auto problem = started.get();
    if (!problem.empty()) {
      // A throwing constructor never reaches the destructor, and destroying a std::thread that is
      // still joinable ends the program, so the thread is joined here first.
      stop();
      throw std::runtime_error(problem);
    }
  }
  // The thread and the registered object both keep this pointer, so the service must stay at one
  // address; declaring the copy constructor also suppresses the implicit moves.
  BusService(const BusService&) = delete;
  ~BusService() { stop(); }

  // With no destination given, the signal is broadcast. A floating parameters value is consumed by
  // the call.
  void emit(const char* interface, const char* signal, GVariant* parameters) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), interface, signal,
                                       parameters, &error)) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error(message);
    }
    // Emitting only queues the message; the flush waits until it has been written out to the bus.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  void serve(std::promise<std::string>& ready) {
    // GDBus dispatches method calls in the context that is the thread's default at registration,
    // so this must come before the object is registered.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      // A private connection, unlike the shared one from g_bus_get_sync, can be closed at the end
      // without disturbing other users in the process.
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (connection_ == nullptr) {
      ready.set_value(error ? error->message : "no session bus");
      g_clear_error(&error);
      return;
    }
    // The lambda captures nothing so that it converts to a C function pointer; the service arrives
    // through the user data instead.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          auto* s = static_cast<BusService*>(self);
          GVariant* reply = s->handler_(method, parameters);
          g_dbus_method_invocation_return_value(invocation, reply);
        },
        nullptr,
        nullptr,
        {}};
    // Only the first interface in the XML is served. Registering before requesting the name
    // ensures that whoever sees the name finds the object behind it.
    registration_ = g_dbus_connection_register_object(
        connection_, path_.c_str(), node_->interfaces[0], &vtable, this, nullptr, &error);
    if (registration_ == 0) {
      ready.set_value(error->message);
      g_clear_error(&error);
      return;
    }
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (owned == nullptr) {
      ready.set_value(error->message);
      g_clear_error(&error);
      return;
    }
    guint32 result = 0;
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
    // Without queueing, a name held by someone else gives another code, such as 3, and counts as
    // failure.
    if (result != 1 /* PRIMARY_OWNER */) {
      ready.set_value("the name " + name_ + " is taken");
      return;
    }
    ready.set_value("");
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(connection_, registration_);
    // Closing makes the bus release the name, so a later service can claim it.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  }

  void stop() {
    if (thread_.joinable()) {
      // The quit is queued as a source on the loop's context. Called directly, it could land
      // between the promise being set and g_main_loop_run, which would then run forever.
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      // The join comes before the releases below, since serve() uses the connection, loop and
      // context until it returns.
      thread_.join();
    }
    if (connection_) g_object_unref(connection_);
    connection_ = nullptr;
    if (loop_) g_main_loop_unref(loop_);
    loop_ = nullptr;
    if (context_) g_main_context_unref(context_);
    context_ = nullptr;
    if (node_) g_dbus_node_info_unref(node_);
    node_ = nullptr;
  }

  std::string name_, path_;
  Handler handler_;
  GDBusNodeInfo* node_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
};

}  // namespace zelmor_core::testing
