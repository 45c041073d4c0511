// Addresses recorded instead of opened (or refused with a given error).
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "core/sys/shell_open.hpp"

namespace zelmor_core::sys::fake {

// Keeps the addresses in call order behind a mutex; the error, once given to the constructor,
// applies to every open.
class ShellOpen final : public sys::ShellOpen {
 public:
  explicit ShellOpen(std::optional<std::string> error = std::nullopt) : error_(std::move(error)) {}
  std::expected<void, std::string> open(const std::string& address) override {
    std::lock_guard lock(mutex_);
    // Recorded before the error check, so opened() also lists addresses whose opening was refused;
    // a test can see the attempt either way.
    opened_.push_back(address);
    if (error_) return std::unexpected(*error_);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<std::string> opened_;
};

}  // namespace zelmor_core::sys::fake
