// The Quorvantis executable, a launcher. While an instance of the program runs, a launch
// (a link from the desktop, say) hands its command line to that instance over the session
// bus, as GApplication does, and ends, having loaded nothing but GIO. Otherwise it loads the
// program itself (app/program.cpp, a library beside it) and runs it; the program makes the
// same single-instance check again, so two launches at once still make one instance.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/config/config.hpp"

namespace {

namespace config = quorvantis_lib::config;

// Whether the program's name is owned on the session bus, that is, an instance runs.
bool instance_runs(GDBusConnection* bus, const std::string& id) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Hands the command line to the running instance; its exit status, or none when no instance
// took it (it ended meanwhile).
std::optional<int> hand_over(int argc, char** argv) {
  const std::string id(config::kIdentifier);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return std::nullopt;
  std::optional<int> status;
  if (instance_runs(bus, id)) {
    GApplication* app = g_application_new(
        id.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                   G_APPLICATION_IS_LAUNCHER));
    if (g_application_register(app, nullptr, nullptr) && g_application_get_is_remote(app))
      status = g_application_run(app, argc, argv);
    g_object_unref(app);
  }
  g_object_unref(bus);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = hand_over(argc, argv)) return *status;

  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto dir = ec ? std::filesystem::path(".") : exe.parent_path();
  std::string error;
  for (const char* place : {".", QUORVANTIS_PROGRAM_DIR}) {
    auto lib = (dir / place / "libquorvantis_program.so").lexically_normal();
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      error += std::string("\n  ") + dlerror();
      continue;
    }
    using Main = void (*)(int, char**);
    auto run = reinterpret_cast<Main>(dlsym(handle, "quorvantis_program_main"));
    if (run == nullptr) {
      error += "\n  " + lib.string() + " has no entry";
      continue;
    }
    run(argc, argv);
  }
  std::fprintf(stderr, "%s cannot start: its program library was not found:%s\n",
               std::string(config::kProductName).c_str(), error.c_str());
  return 1;
}
