// The Quorvantis executable: the product on the GTK framework with the Linux facilities.
#include <string>
#include <vector>

#include "app/lib.hpp"
#include "shell/gtk/app.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  shell::gtk::Platform platform;
  quorvantis_lib::run(platform, std::move(args));
}
