// Sign-in entries kept in memory (or refused with a given error).
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "core/sys/autostart.hpp"

namespace zelmor_core::sys::fake {

class Autostart final : public sys::Autostart {
 public:
  struct Entry {
    std::filesystem::path exe;
    std::vector<std::string> args;
  };

  void fail_enable(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    enable_error_ = std::move(error);
  }
  void fail_disable(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    disable_error_ = std::move(error);
  }

  std::expected<void, std::string> enable(std::string_view name, const std::filesystem::path& exe,
                                          const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex_);
    if (enable_error_) return std::unexpected(*enable_error_);
    entries_[std::string(name)] = {exe, args};
    return {};
  }
  std::expected<void, std::string> disable(std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (disable_error_) return std::unexpected(*disable_error_);
    entries_.erase(std::string(name));
    return {};
  }
  // Off (the default): no state of its own, as on Windows; on: the entries tell, as on Linux.
  void keep_state(bool on) {
    std::lock_guard lock(mutex_);
    keeps_state_ = on;
  }
  // Removes an entry behind the program's back, as another tool would.
  void remove_outside(const std::string& name) {
    std::lock_guard lock(mutex_);
    entries_.erase(name);
  }
  std::expected<std::optional<bool>, std::string> is_enabled(std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (!keeps_state_) return std::optional<bool>();
    return std::optional<bool>(entries_.contains(std::string(name)));
  }
  std::map<std::string, Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> enable_error_, disable_error_;
  bool keeps_state_ = false;
  std::map<std::string, Entry> entries_;
};

}  // namespace zelmor_core::sys::fake
