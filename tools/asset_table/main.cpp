// asset_table FOLDER FUNCTION OUTPUT: writes the C++ source of the embedded asset table of the
// pages in FOLDER, defining `shell::AssetTable FUNCTION()`, to OUTPUT.
#include <cstdio>

#include "tools/asset_table/asset_table.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FOLDER FUNCTION OUTPUT\n", argc > 0 ? argv[0] : "asset_table");
    return 2;
  }
  auto table = asset_table::scan(argv[1]);
  if (!table) {
    std::fprintf(stderr, "asset_table: %s\n", table.error().c_str());
    return 1;
  }
  auto source = asset_table::render(*table, argv[2]);
  if (!source) {
    std::fprintf(stderr, "asset_table: %s\n", source.error().c_str());
    return 1;
  }
  if (auto written = asset_table::write_if_changed(argv[3], *source); !written) {
    std::fprintf(stderr, "asset_table: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
