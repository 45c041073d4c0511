// The program behind the launcher (app/main.cpp): the product on the GTK framework with the
// Linux facilities (both chosen here, the one place that names them), in a library of its own that
// the launcher loads only when no instance of the program runs yet, so that a second launch never
// loads GTK, WebKit and their libraries.
#include <string>
#include <vector>

#include "app/lib.hpp"
#include "core/sys/linux/platform.hpp"
#include "shell/gtk/app.hpp"

extern "C" __attribute__((visibility("default"))) [[noreturn]] void quorvantis_program_main(
    int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  shell::gtk::Platform platform;
  quorvantis_lib::run(platform, zelmor_core::sys::linux_platform(),
                      std::move(args));  // ends the process
}
