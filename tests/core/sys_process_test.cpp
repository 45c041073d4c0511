/*
 * Starts real programs through the Linux process launcher and checks what the caller gets back:
 * the system's text when a start fails, no children left behind, and an address passed on as a
 * single argument. The started programs run on their own, so the tests poll for their effects, a
 * file or an empty list of children, for up to 60 s. The shell-open test changes PATH for the
 * whole process and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

#include "core/sys/fake/process.hpp"
#include "core/sys/linux/process.hpp"
#include "core/sys/linux/shell_open.hpp"
#include "tests/support/temp_dir.hpp"

namespace sys = zelmor_core::sys;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using zelmor_core::testing::write_file;

// Waits for `path` to exist and returns its content, or an empty string if it never appears. It
// reads as soon as the name exists, so the writer must make the file appear complete, by a rename
// for instance.
std::string wait_for_file(const fs::path& path) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(path) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LinuxProcess, StartFailuresGiveTheSystemText) {
  zelmor_core::testing::TempDir dir;
  sys::linux_impl::ProcessLauncher launcher;
  EXPECT_EQ(launcher.start(dir / "missing", {}).error(), "No such file or directory (os error 2)");
  write_file(dir / "plain", "not a program");
  EXPECT_EQ(launcher.start(dir / "plain", {}).error(), "Permission denied (os error 13)");
  // The length 3 keeps the NUL inside the argument. A program receives its arguments as C strings,
  // so "a\0b" would reach it as "a"; the launcher must refuse it.
  EXPECT_EQ(launcher.start("/bin/true", {std::string("a\0b", 3)}).error(),
            "an argument holds a NUL character");
  EXPECT_TRUE(launcher.start("/bin/true", {}));
}

TEST(LinuxProcess, FinishedChildrenAreReaped) {
  sys::linux_impl::ProcessLauncher launcher;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(launcher.start("/bin/true", {}));
  // This process's children, as (all of them, those in state Z). A child that has ended but
  // was not reaped stays a zombie for good; once every child has ended and been reaped there
  // are none. ("No zombie just now" would also hold while a child still runs.)
  auto children = [] {
    std::pair<int, int> n{0, 0};
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream stat(e.path() / "stat");
      std::string line;
      // Entries of /proc that are not processes have no stat file below them, and a process may
      // end during the scan; both are skipped.
      if (!std::getline(stat, line)) continue;
      // The program name stands in parentheses and may itself hold spaces or brackets, so fields
      // are counted from the last one: in "12 (a) b) Z 7" what follows is " Z 7", state Z and
      // parent 7.
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
          ppid == ::getpid()) {
        ++n.first;
        if (state == 'Z') ++n.second;
      }
    }
    return n;
  };
  auto until = std::chrono::steady_clock::now() + 60s;
  while (children().first > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  auto [left, zombies] = children();
  EXPECT_EQ(left, 0) << "waited 60 s for the five children to end and be reaped; " << left
                     << " left, " << zombies << " of them zombies";
}

TEST(LinuxShellOpen, AddressGoesToXdgOpenAsItsOneArgument) {
  zelmor_core::testing::TempDir dir;
  auto out = dir / "opened.txt";
  write_file(dir / "bin" / "xdg-open",
             "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" + out.string() +
                 ".part\"\n/bin/mv \"" + out.string() + ".part\" \"" + out.string() + "\"\n");
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  // The checks below use EXPECT, which carries on after a failure, so the line that restores PATH
  // is still reached.
  std::string saved = std::getenv("PATH");
  setenv("PATH", (dir / "bin").c_str(), 1);

  sys::linux_impl::ShellOpen opener(std::make_shared<sys::linux_impl::ProcessLauncher>());
  // The space and `$(id)` would be split or run if the address passed through a shell; they must
  // arrive unchanged.
  EXPECT_TRUE(opener.open("https://example.test/a b?x=1&y=$(id)"));
  EXPECT_EQ(wait_for_file(out), "[https://example.test/a b?x=1&y=$(id)]\n");
  // A leading dash would be read by xdg-open as an option, so it is refused, as is an empty
  // address.
  EXPECT_FALSE(opener.open("--manual"));
  EXPECT_FALSE(opener.open(""));

  setenv("PATH", (dir / "nothing").c_str(), 1);
  EXPECT_EQ(opener.open("https://example.test/").error(), "xdg-open is not installed");
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
