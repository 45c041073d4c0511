// Process starts recorded instead of made, or refused with a given error.
#pragma once

#include <mutex>
#include <optional>

#include "core/sys/process.hpp"

namespace zelmor_core::sys::fake {

// Keeps each accepted start in call order under one mutex, so the program may start processes from
// several threads while a test reads the list.
class ProcessLauncher final : public sys::ProcessLauncher {
 public:
  struct Start {
    std::filesystem::path exe;
    std::vector<std::string> args;
  };

  explicit ProcessLauncher(std::optional<std::string> error = std::nullopt)
      : error_(std::move(error)) {}

  std::expected<void, std::string> start(const std::filesystem::path& exe,
                                         const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex_);
    // Checked before recording, so a refused start never appears in starts().
    if (error_) return std::unexpected(*error_);
    starts_.push_back({exe, args});
    return {};
  }
  // Returns a copy made under the lock, which later starts cannot change.
  std::vector<Start> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<Start> starts_;
};

}  // namespace zelmor_core::sys::fake
