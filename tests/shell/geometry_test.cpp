// The window-geometry file and the rule that puts a saved geometry back on the screen: what a
// damaged or stale file reads as, and where each window then goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/basic_app.hpp"
#include "shell/headless/app.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using shell::Placement;
using shell::ScreenArea;
using shell::WindowConfig;
using shell::WindowGeometry;

// As the product's windows are configured: a main window with a minimum size, a quick window
// of a fixed size, and a window that sets no limits.
const WindowConfig kMain{
    .label = "main", .width = 1080, .height = 720, .min_width = 760, .min_height = 520};
const WindowConfig kQuick{.label = "quick", .width = 600, .height = 460, .resizable = false};
// With no minimum of its own, this window shows the floor of 200 by 200 that place_window applies.
const WindowConfig kBare{.label = "bare", .width = 640, .height = 480};
const WindowConfig kCapped{
    .label = "capped", .width = 500, .height = 400, .max_width = 700, .max_height = 500};

// One screen with a panel along its bottom; two side by side, the primary on the left.
const std::vector<ScreenArea> kOne = {{0, 0, 1280, 994}};
// The second screen begins at column 1920 and is both narrower and lower than the first, so a
// result held to the wrong screen shows in the numbers.
const std::vector<ScreenArea> kTwo = {{0, 0, 1920, 1050}, {1920, 0, 1280, 1024}};
// Smaller than kMain's minimum in both directions, yet 40 columns and 20 rows larger than kQuick.
const std::vector<ScreenArea> kSmall = {{0, 0, 640, 480}};
const std::vector<ScreenArea> kNoneKnown;

Placement at(int x, int y, int width, int height) {
  return Placement{width, height, std::pair{x, y}};
}
// No position means that the window manager chooses one.
Placement placed_by_manager(int width, int height) {
  return Placement{width, height, std::nullopt};
}

// The expected values follow from settling the size first and the position after it. A window of
// 900 by 600 saved at 1000,900 on the 1280 by 994 area would end at 1900,1500, so it moves to 1280
// - 900 = 380 and 994 - 600 = 394. A position is dropped only when the window touches no known
// screen.
TEST(PlaceWindow, KeepsEveryWindowUsableAndOnScreen) {
  struct Case {
    const char* name;
    // References are enough here and for the areas, since both name constants that outlive the
    // table.
    const WindowConfig& config;
    std::optional<WindowGeometry> saved;
    const std::vector<ScreenArea>& areas;
    Placement expected;
  };
  // Where limits clash, the configured minimum beats the screen: 760 by 520 stays on a 640 by 480
  // screen and goes to its corner, 0,0. A window across two screens belongs to the one holding
  // more of it: saved at x 1900 with width 900, it has 20 columns on the first and 880 on the
  // second, so it moves to 1920. With no screen known the position stays, while width 2 rises to
  // 760 and height 40000 falls to 32767.
  const std::vector<Case> cases = {
      {"nothing saved: the configured size", kMain, std::nullopt, kOne,
       placed_by_manager(1080, 720)},
      {"nothing saved on a small screen: the screen, not below the minimum", kMain, std::nullopt,
       kSmall, placed_by_manager(760, 520)},
      {"a saved geometry that fits is kept", kMain, WindowGeometry{40, 30, 900, 600}, kOne,
       at(40, 30, 900, 600)},
      {"huge: held to the work area", kMain, WindowGeometry{0, 0, 32767, 32767}, kOne,
       at(0, 0, 1280, 994)},
      {"huge and far away: the work area's size, placed by the manager", kMain,
       WindowGeometry{32767, 32767, 32767, 32767}, kOne, placed_by_manager(1280, 994)},
      {"tiny: the configured minimum", kMain, WindowGeometry{100, 80, 2, 2}, kOne,
       at(100, 80, 760, 520)},
      {"tiny without a configured minimum: still big enough to use", kBare,
       WindowGeometry{100, 80, 2, 2}, kOne, at(100, 80, 200, 200)},
      {"the configured maximum", kCapped, WindowGeometry{10, 10, 2000, 2000}, kOne,
       at(10, 10, 700, 500)},
      {"partly past the right and bottom edges: moved in whole", kMain,
       WindowGeometry{1000, 900, 900, 600}, kOne, at(380, 394, 900, 600)},
      {"partly above and left of the screen: moved in", kMain, WindowGeometry{-50, -20, 800, 600},
       kOne, at(0, 0, 800, 600)},
      {"off every monitor: the position is dropped", kMain, WindowGeometry{-30000, 5000, 900, 600},
       kOne, placed_by_manager(900, 600)},
      {"just past the last column: off screen", kMain, WindowGeometry{1280, 0, 900, 600}, kOne,
       placed_by_manager(900, 600)},
      {"fixed size: the saved size is ignored, the position kept", kQuick,
       WindowGeometry{100, 120, 2, 2}, kOne, at(100, 120, 600, 460)},
      {"fixed size, huge and off screen", kQuick, WindowGeometry{32767, 32767, 32767, 32767}, kOne,
       placed_by_manager(600, 460)},
      {"fixed size on a screen just bigger than itself: moved in whole", kQuick,
       WindowGeometry{300, 300, 600, 460}, kSmall, at(40, 20, 600, 460)},
      {"a minimum larger than the screen: at its corner", kMain, WindowGeometry{300, 300, 900, 600},
       kSmall, at(0, 0, 760, 520)},
      {"on the second monitor: kept there", kMain, WindowGeometry{2000, 100, 900, 600}, kTwo,
       at(2000, 100, 900, 600)},
      {"on the second monitor, larger than it: held to that monitor", kMain,
       WindowGeometry{1950, 50, 1500, 1100}, kTwo, at(1920, 0, 1280, 1024)},
      {"the second monitor gone: placed on the primary by the manager", kMain,
       WindowGeometry{2000, 100, 900, 600}, kOne, placed_by_manager(900, 600)},
      {"mostly on the second monitor, corner before it", kMain, WindowGeometry{1900, -40, 900, 600},
       kTwo, at(1920, 0, 900, 600)},
      {"no monitor known: only the configured limits", kMain, WindowGeometry{50, 60, 2, 40000},
       kNoneKnown, at(50, 60, 760, 32767)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::place_window(c.config, c.saved, c.areas), c.expected) << c.name;
  }
}

// Gives each test a data folder and a headless app of its own, so that load_geometry and
// save_geometry work on a real file which the test can write and read directly.
class GeometryFile : public testing::Test {
 protected:
  void SetUp() override {
    // Set before the app is made, so that the app's data path falls under home_ whether it is
    // worked out then or at the first load.
    setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    shell::Config config;
    config.product_name = "Geometry Test";
    config.identifier = "com.zelmor.geometrytest";
    app_ = shell::headless::App::make(config);
    // An output stream does not create folders; without this, write would fail silently and the
    // cases that expect an empty map would pass for the wrong reason.
    std::filesystem::create_directories(home_ / config.identifier);
    file_ = home_ / config.identifier / std::string(shell::kWindowStateFile);
  }
  // Truncating lets each case replace the one before. The temporary stream closes at the end of
  // the statement, so the app then reads the complete text.
  void write(const std::string& text) { std::ofstream(file_, std::ios::trunc) << text; }
  std::string read() const {
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared first and therefore destroyed last, after the app that works inside it.
  zelmor_core::testing::TempDir home_;
  std::shared_ptr<shell::headless::App> app_;
  std::filesystem::path file_;
};

// This operator is in the test's unnamed namespace, where the lookup from inside EXPECT_EQ does
// not find it. The comparison below is therefore written out within EXPECT_TRUE.
bool operator==(const WindowGeometry& a, const WindowGeometry& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Damage counts at two levels: a text that is not a JSON object gives an empty map, while a bad
// entry is dropped alone and its sound neighbour stays.
TEST_F(GeometryFile, AnUnusableFileOrEntryIsLeftOut) {
  const WindowGeometry good{10, 20, 900, 600};
  // The same values as good, in the file's form; the two must change together.
  const std::string good_entry = R"({"x":10,"y":20,"width":900,"height":600})";
  struct Case {
    const char* name;
    std::string text;
    shell::GeometryMap expected;
  };
  // Bad numbers drop the entry and are not rounded or clamped. The position -4294967286 is 10 -
  // 2^32, which would read as a plausible 10 if cut to 32 bits. The limits are tested from both
  // sides: 32767 is accepted and 32768 refused as a width, 1 accepted and 0 refused as a size.
  // Loading does not apply a window's configured minimum; place_window does that later.
  const std::vector<Case> cases = {
      {"not JSON", "{\"main\": {\"x\": 1", {}},
      {"empty", "", {}},
      {"an array", "[" + good_entry + "]", {}},
      {"a number", "42", {}},
      {"an entry that is not an object",
       R"({"main": [10, 20, 900, 600], "quick": )" + good_entry + "}",
       {{"quick", good}}},
      {"a number as text",
       R"({"main": {"x":"10","y":20,"width":900,"height":600}, "quick": )" + good_entry + "}",
       {{"quick", good}}},
      {"a fraction", R"({"main": {"x":10,"y":20,"width":900.5,"height":600}})", {}},
      {"null and a missing key",
       R"({"main": {"x":null,"y":20,"width":900,"height":600}, "quick": {"x":1,"y":2,"width":3}})",
       {}},
      {"zero and negative sizes",
       R"({"main": {"x":10,"y":20,"width":0,"height":600}, "quick": {"x":1,"y":2,"width":300,"height":-5}})",
       {}},
      {"a size past what a window can have",
       R"({"main": {"x":0,"y":0,"width":32768,"height":600}})",
       {}},
      // 2^32 + 900 would read as 900 if cut down to an int.
      {"a size past the range of int",
       R"({"main": {"x":0,"y":0,"width":4294968196,"height":600}})",
       {}},
      {"a position past the range of int",
       R"({"main": {"x":-4294967286,"y":0,"width":900,"height":600}})",
       {}},
      {"a position far past the screen",
       R"({"main": {"x":40000,"y":0,"width":900,"height":600}})",
       {}},
      {"the largest values a window can have",
       R"({"main": {"x":-32767,"y":32767,"width":32767,"height":1}})",
       {{"main", WindowGeometry{-32767, 32767, 32767, 1}}}},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto loaded = app_->load_geometry();
    // The loop below looks only at expected labels, so the size is what reveals an entry that
    // should have been left out.
    EXPECT_EQ(loaded.size(), c.expected.size()) << c.name;
    for (const auto& [label, g] : c.expected) {
      // Stops before the indexing below, which would insert a default entry for a missing label.
      ASSERT_TRUE(loaded.contains(label)) << c.name << ": " << label;
      EXPECT_TRUE(loaded[label] == g) << c.name << ": " << label;
    }
  }
}

TEST_F(GeometryFile, WhatIsLeftOutIsGoneAtTheNextSave) {
  // Here "main" has a width of 2^32 + 900 and "other" is not an object, so "quick" alone survives
  // the load.
  write(R"({"main": {"x":10,"y":20,"width":4294968196,"height":600},
            "quick": {"x":1,"y":2,"width":300,"height":200}, "other": "x"})");
  // The map just loaded is saved unchanged, and the save replaces the file's content instead of
  // merging into it.
  ASSERT_TRUE(app_->save_geometry(app_->load_geometry()));
  // Both sides are parsed, so spacing and key order in the written file do not matter.
  EXPECT_EQ(shell::Json::parse(read()),
            shell::Json::parse(R"({"quick":{"x":1,"y":2,"width":300,"height":200}})"));
}

}  // namespace
