// desktop_entry_exec TEMPLATE PLACEHOLDER EXECUTABLE FIELD_CODE OUTPUT: writes the desktop entry
// TEMPLATE to OUTPUT with each PLACEHOLDER replaced by the Exec value that names EXECUTABLE
// (then FIELD_CODE, which may be empty), written by the same code as the entries the program
// writes itself. The install rules run it with the executable's path in the install's prefix.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/gtk/desktop_entry.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s TEMPLATE PLACEHOLDER EXECUTABLE FIELD_CODE OUTPUT\n",
                 argc > 0 ? argv[0] : "desktop_entry_exec");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "desktop_entry_exec: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto entry = shell::gtk::fill_exec(text, argv[2], argv[3], argv[4]);
  if (!entry) {
    std::fprintf(stderr, "desktop_entry_exec: %s\n", entry.error().c_str());
    return 1;
  }
  if (auto written = shell::gtk::write_file_if_changed(argv[5], *entry); !written) {
    std::fprintf(stderr, "desktop_entry_exec: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
