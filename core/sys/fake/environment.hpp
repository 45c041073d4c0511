// An environment a test writes: variables and the executable's path. Places follow the
// Windows layout only (see sys::Environment).
#pragma once

#include <map>
#include <mutex>

#include "core/sys/environment.hpp"

namespace zelmor_core::sys::fake {

class Environment final : public sys::Environment {
 public:
  void set(std::string name, std::string value) {
    std::lock_guard lock(mutex_);
    variables_[std::move(name)] = std::move(value);
  }
  void unset(const std::string& name) {
    std::lock_guard lock(mutex_);
    variables_.erase(name);
  }
  // The executable's path, or the error finding it gives.
  void set_exe(std::expected<std::filesystem::path, std::string> exe) {
    std::lock_guard lock(mutex_);
    exe_ = std::move(exe);
  }

  std::optional<std::string> variable(std::string_view name) override {
    std::lock_guard lock(mutex_);
    auto it = variables_.find(name);
    return it == variables_.end() ? std::nullopt : std::optional(it->second);
  }
  std::expected<std::filesystem::path, std::string> current_exe() override {
    std::lock_guard lock(mutex_);
    return exe_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> variables_;
  std::expected<std::filesystem::path, std::string> exe_ =
      std::filesystem::path("C:\\Program Files\\Quorvantis\\quorvantis.exe");
};

}  // namespace zelmor_core::sys::fake
