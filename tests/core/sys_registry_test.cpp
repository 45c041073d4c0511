/*
 * Checks the registry at three levels: the in-memory tree with its JSON form, the behaviour that
 * the fake and the file-backed store must share, and what only the file store has to handle. The
 * shared tests run once per store through the Registry interface, so both must return the same
 * results and error texts. The file tests cover a new instance reading old content, corrupt files,
 * several writers at once and a folder that cannot be made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/sys/error.hpp"
#include "core/sys/fake/registry.hpp"
#include "core/sys/linux/registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace sys = zelmor_core::sys;
namespace fs = std::filesystem;
using sys::Hive;

namespace {

constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The stores give Windows' wording on Linux too, and tests compare the whole text, so any change
// of wording breaks them.
const std::string kNotFound = "The system cannot find the file specified. (os error 2)";

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Text values come back as stored: `%HOME%` is not expanded, and the strings of a multi-string are
// joined with a newline. A number is an error and is not converted to "1".
TEST(RegistryValue, ReadAsText) {
  EXPECT_EQ(sys::value_text(sys::Value::sz("a")), "a");
  EXPECT_EQ(sys::value_text(sys::Value::expand_sz("%HOME%\\x")), "%HOME%\\x");
  EXPECT_EQ(sys::value_text(sys::Value::multi_sz({"a", "b"})), "a\nb");
  EXPECT_EQ(sys::value_text(sys::Value::dword_value(1)).error(),
            "Data of this type is not supported. (os error 1630)");
}

// create_key() returns whether the key is new, so the same path in other letter case gives false.
// set_value() on a missing key is refused and does not create it. The two hives are separate
// trees.
TEST(RegistryTree, NamesIgnoreCaseAndParentsExist) {
  sys::RegistryTree tree;
  EXPECT_TRUE(tree.create_key(Hive::kCurrentUser, kRun));
  EXPECT_FALSE(
      tree.create_key(Hive::kCurrentUser, "SOFTWARE\\microsoft\\WINDOWS\\currentversion\\run"));
  EXPECT_TRUE(tree.has_key(Hive::kCurrentUser, "software\\Microsoft"));
  EXPECT_FALSE(tree.has_key(Hive::kLocalMachine, kRun));
  ASSERT_TRUE(tree.set_value(Hive::kCurrentUser, kRun, "Zelmor_Example", sys::Value::sz("x")));
  ASSERT_NE(tree.find_value(Hive::kCurrentUser, kRun, "zelmor_example"), nullptr);
  EXPECT_FALSE(tree.set_value(Hive::kCurrentUser, "Software\\Missing", "v", sys::Value::sz("")));
  EXPECT_TRUE(tree.delete_value(Hive::kCurrentUser, kRun, "ZELMOR_EXAMPLE"));
  EXPECT_FALSE(tree.delete_value(Hive::kCurrentUser, kRun, "Zelmor_Example"));
}

TEST(RegistryTree, JsonRoundTripKeepsTypesAndSpelling) {
  sys::RegistryTree tree;
  tree.create_key(Hive::kLocalMachine, "SOFTWARE\\App Paths\\chrome.exe");
  // The empty name is a valid value name and must survive the round trip like the others.
  tree.set_value(Hive::kLocalMachine, "SOFTWARE\\App Paths\\chrome.exe", "",
                 sys::Value::sz("\"C:\\Chrome\\chrome.exe\""));
  tree.create_key(Hive::kCurrentUser, "Software\\T");
  // The largest 32-bit value, which would come back as -1 or be refused if it went through a
  // signed 32-bit number.
  tree.set_value(Hive::kCurrentUser, "Software\\T", "Dw", sys::Value::dword_value(0xFFFFFFFFu));
  // The empty second string must be kept: a list of two may not come back as a list of one.
  tree.set_value(Hive::kCurrentUser, "Software\\T", "Multi", sys::Value::multi_sz({"a", ""}));
  tree.set_value(Hive::kCurrentUser, "Software\\T", "Exp", sys::Value::expand_sz("%X%"));
  auto back = sys::RegistryTree::from_json(tree.to_json());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->to_json(), tree.to_json());
  EXPECT_EQ(*back->find_value(Hive::kCurrentUser, "software\\t", "dw"),
            sys::Value::dword_value(0xFFFFFFFFu));
  // JSON doubles the backslash, so the key Software\T appears in the text with two. The capitals
  // show that the spelling is stored as given, although lookups ignore case.
  EXPECT_NE(tree.to_json().dump().find("\"Software\\\\T\""), std::string::npos);
}

TEST(RegistryTree, MalformedJsonIsRefused) {
  // Each text is valid JSON with one thing wrong: the root or a hive is an array, a string value
  // holds a number, a type is not supported, or a list holds a number. 4294967296 is one more than
  // a 32-bit value can hold, and -1 is below its range; neither may wrap around.
  for (const char* text : {
           R"([])",
           R"({"HKEY_CURRENT_USER": []})",
           R"({"HKEY_CURRENT_USER": {"K": {"v": {"type": "REG_SZ", "data": 1}}}})",
           R"({"HKEY_CURRENT_USER": {"K": {"v": {"type": "REG_DWORD", "data": 4294967296}}}})",
           R"({"HKEY_CURRENT_USER": {"K": {"v": {"type": "REG_DWORD", "data": -1}}}})",
           R"({"HKEY_CURRENT_USER": {"K": {"v": {"type": "REG_BINARY", "data": ""}}}})",
           R"({"HKEY_CURRENT_USER": {"K": {"v": {"type": "REG_MULTI_SZ", "data": [1]}}}})",
       }) {
    EXPECT_FALSE(sys::RegistryTree::from_json(zelmor_core::Json::parse(text))) << text;
  }
}

// The fake and the file store answer alike, so tests written against one hold for the other.
class RegistryContract : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The parameter is a const char*, so it is turned into a view to compare the characters rather
    // than the pointers.
    if (std::string_view(GetParam()) == "fake") {
      registry_ = std::make_shared<sys::fake::Registry>();
    } else {
      // The folder "zelmor" does not exist yet, so the store must create it at its first write.
      registry_ = std::make_shared<sys::linux_impl::Registry>(dir_ / "zelmor" / "registry.json");
    }
  }
  // Declared before registry_, so it is destroyed after it: the folder outlasts the store that
  // uses it.
  zelmor_core::testing::TempDir dir_;
  std::shared_ptr<sys::Registry> registry_;
};

// A missing key and a missing value give the same error. On the file store the first open also
// happens before any file exists, and that must count as a missing key, not as a failure to read.
TEST_P(RegistryContract, MissingKeysAndValuesAreFileNotFound) {
  auto missing = registry_->open_key(Hive::kCurrentUser, kRun, sys::Access::kRead);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNotFound);

  auto key = registry_->create_key(Hive::kCurrentUser, kRun);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ((*key)->get_value("Zelmor_x").error(), kNotFound);
  EXPECT_EQ((*key)->delete_value("Zelmor_x").error(), kNotFound);
  // Creating a key creates its parents, and the key now opens for reading.
  EXPECT_TRUE(registry_->open_key(Hive::kCurrentUser, "Software\\Microsoft", sys::Access::kRead));
  EXPECT_TRUE(registry_->open_key(Hive::kCurrentUser, kRun, sys::Access::kRead));
  EXPECT_FALSE(registry_->open_key(Hive::kLocalMachine, kRun, sys::Access::kRead));
}

TEST_P(RegistryContract, WriteReadDeleteThroughSeparateKeys) {
  auto writer = registry_->create_key(Hive::kCurrentUser, kRun);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->set_value("Zelmor_x", sys::Value::sz("\"/opt/q\" --minimized")));
  ASSERT_TRUE((*writer)->set_value("Count", sys::Value::dword_value(7)));

  // A second key object on the same path must see what the first wrote, under names in other
  // letter case.
  auto reader = registry_->open_key(Hive::kCurrentUser, kRun, sys::Access::kRead);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->get_value("ZELMOR_X"), sys::Value::sz("\"/opt/q\" --minimized"));
  EXPECT_EQ((*reader)->get_value("count"), sys::Value::dword_value(7));

  ASSERT_TRUE((*writer)->delete_value("zelmor_x"));
  // The reader was opened before the deletion and still has to notice it, so a key may not answer
  // from a copy made when it was opened.
  EXPECT_EQ((*reader)->get_value("Zelmor_x").error(), kNotFound);
}

TEST_P(RegistryContract, KeyOpenedForReadingCannotWrite) {
  ASSERT_TRUE(registry_->create_key(Hive::kCurrentUser, kRun));
  auto reader = registry_->open_key(Hive::kCurrentUser, kRun, sys::Access::kRead);
  ASSERT_TRUE(reader);
  const std::string denied = "Access is denied. (os error 5)";
  EXPECT_EQ((*reader)->set_value("v", sys::Value::sz("x")).error(), denied);
  // "v" does not exist, yet the answer is access denied and not file not found: the right to write
  // is checked first.
  EXPECT_EQ((*reader)->delete_value("v").error(), denied);
  auto full = registry_->open_key(Hive::kCurrentUser, kRun, sys::Access::kAllAccess);
  ASSERT_TRUE(full);
  EXPECT_TRUE((*full)->set_value("v", sys::Value::sz("x")));
}

INSTANTIATE_TEST_SUITE_P(Stores, RegistryContract, testing::Values("fake", "file"));

// fail_open() also makes create_key() fail for that key. fail_writes() lets keys be created and
// fails only when a value is written, so a test can choose the step that breaks.
TEST(FakeRegistry, FailuresOnRequest) {
  sys::fake::Registry reg;
  reg.fail_open(Hive::kCurrentUser, kRun, sys::kErrorAccessDenied);
  EXPECT_EQ(reg.create_key(Hive::kCurrentUser, kRun).error(), "Access is denied. (os error 5)");
  sys::fake::Registry other;
  other.fail_writes(sys::kErrorAccessDenied);
  auto key = other.create_key(Hive::kCurrentUser, kRun);
  ASSERT_TRUE(key);
  EXPECT_FALSE((*key)->set_value("v", sys::Value::sz("x")));
}

class FileRegistry : public testing::Test {
 protected:
  zelmor_core::testing::TempDir dir_;
  fs::path file_ = dir_ / "cfg" / "zelmor" / "registry.json";
};

// The first store is destroyed before the second opens, so the value can only come from the file.
// The lock file stays beside it by design; a third name would be a leftover.
TEST_F(FileRegistry, ContentSurvivesANewInstanceAndNoTemporaryFileIsLeft) {
  {
    sys::linux_impl::Registry reg(file_);
    auto key = reg.create_key(Hive::kCurrentUser, kRun);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set_value("Zelmor_x", sys::Value::multi_sz({"one", "two"})));
  }
  sys::linux_impl::Registry again(file_);
  auto key = again.open_key(Hive::kCurrentUser, "software\\microsoft\\windows\\currentversion\\run",
                            sys::Access::kRead);
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)->get_value("Zelmor_x"), sys::Value::multi_sz({"one", "two"}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file_.parent_path()))
    names.push_back(e.path().filename().string());
  // The order of a directory listing is not specified, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.json", "registry.json.lock"}));
  // The file must be readable and writable by its owner and by nobody else, whatever the umask.
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileRegistry, ReadsFailOnACorruptFileAndTheNextWriteSetsItAside) {
  fs::create_directories(file_.parent_path());
  const std::string garbage = R"({"HKEY_CURRENT_USER": {"Software": )";  // cut short
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the store reads it.
  std::ofstream(file_) << garbage;
  sys::linux_impl::Registry reg(file_);
  // Reading reports the corruption and leaves the file in place; only the write below moves it
  // aside and starts afresh.
  EXPECT_EQ(reg.open_key(Hive::kCurrentUser, "Software", sys::Access::kRead).error(),
            "The configuration registry database is corrupt. (os error 1009)");

  auto key = reg.create_key(Hive::kCurrentUser, kRun);
  ASSERT_TRUE(key) << key.error();
  ASSERT_TRUE((*key)->set_value("Zelmor_x", sys::Value::sz("on")));
  EXPECT_EQ((*key)->get_value("Zelmor_x"), sys::Value::sz("on"));

  std::vector<fs::path> aside;
  // The end of the name is not fixed, so the test matches the prefix. It wants one such file with
  // the old bytes unchanged: two writes follow the corruption, and the second must not set
  // anything aside.
  for (const auto& e : fs::directory_iterator(file_.parent_path()))
    if (e.path().filename().string().starts_with("registry.json.corrupt-")) aside.push_back(e);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), garbage);
}

// This parses as JSON but the value has no "data". It must give the same error as a file cut
// short, not an empty registry or a missing value.
TEST_F(FileRegistry, WellFormedJsonOfTheWrongShapeCountsAsCorrupt) {
  fs::create_directories(file_.parent_path());
  std::ofstream(file_) << R"({"HKEY_CURRENT_USER": {"K": {"v": {"type": "REG_SZ"}}}})";
  sys::linux_impl::Registry reg(file_);
  EXPECT_EQ(reg.open_key(Hive::kCurrentUser, "K", sys::Access::kRead).error(),
            "The configuration registry database is corrupt. (os error 1009)");
}

// Six threads write 25 values each into one file, 150 in all. Every write has to read the file,
// change it and store it as one step under a lock that works between separate stores; otherwise
// one writer would overwrite what another had just added.
TEST_F(FileRegistry, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 6, kEach = 25;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop changes it while the threads run. An ASSERT in
    // here leaves only this lambda, so the other writers carry on.
    threads.emplace_back([&, w] {
      // Each writer has a store of its own, as separate processes would.
      sys::linux_impl::Registry reg(file_);
      for (int i = 0; i < kEach; ++i) {
        auto key = reg.create_key(Hive::kCurrentUser, "Software\\W" + std::to_string(w));
        ASSERT_TRUE(key) << key.error();
        ASSERT_TRUE((*key)->set_value("v" + std::to_string(i), sys::Value::dword_value(i)));
      }
    });
  }
  // All writers must have finished before the check, which reads through a new store and so sees
  // only what reached the file.
  for (auto& t : threads) t.join();
  sys::linux_impl::Registry reg(file_);
  for (int w = 0; w < kWriters; ++w) {
    auto key =
        reg.open_key(Hive::kCurrentUser, "Software\\W" + std::to_string(w), sys::Access::kRead);
    ASSERT_TRUE(key);
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ((*key)->get_value("v" + std::to_string(i)),
                sys::Value::dword_value(static_cast<std::uint32_t>(i)));
  }
}

TEST_F(FileRegistry, UnwritableFolderGivesTheSystemText) {
  fs::create_directories(dir_ / "ro");
  // A plain file takes the name of the folder, so the folder cannot be created and the path cannot
  // be followed.
  std::ofstream(dir_ / "ro" / "zelmor") << "a file where the folder should be";
  sys::linux_impl::Registry reg(dir_ / "ro" / "zelmor" / "registry.json");
  auto key = reg.create_key(Hive::kCurrentUser, kRun);
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().find("(os error "), std::string::npos) << key.error();
  auto read = reg.open_key(Hive::kCurrentUser, kRun, sys::Access::kRead);
  ASSERT_FALSE(read);
  // Error 20 is "Not a directory". Reading must pass it on and not treat it as a registry that
  // does not exist yet. For the write above, only the form of the text is checked, not the number.
  EXPECT_NE(read.error().find("(os error 20)"), std::string::npos) << read.error();
}

}  // namespace
