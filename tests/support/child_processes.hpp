// The process ids of this process's children, for a test that has to say where the processes
// it started stand.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

namespace zelmor_core::testing {

// The children as the kernel lists them for each of this process's threads; nullopt where the
// kernel keeps no such list.
inline std::optional<std::set<int>> child_processes() {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/self/task", error);
  if (error) return std::nullopt;
  std::set<int> children;
  bool listed = false;
  for (const auto& task : tasks) {
    std::ifstream list(task.path() / "children");
    if (!list) continue;
    listed = true;
    for (int pid = 0; list >> pid;) children.insert(pid);
  }
  if (!listed) return std::nullopt;
  return children;
}

}  // namespace zelmor_core::testing
