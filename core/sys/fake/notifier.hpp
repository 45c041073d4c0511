// Toasts recorded instead of shown (or refused with a given error); a test can wait for
// them and click one, on a thread of the fake's own as the system would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/sys/notifier.hpp"

namespace zelmor_core::sys::fake {

class Notifier final : public sys::Notifier {
 public:
  explicit Notifier(std::optional<std::string> error = std::nullopt) : error_(std::move(error)) {}

  std::expected<void, std::string> show(Toast toast, Activation on_activated) override {
    std::lock_guard lock(mutex_);
    ++attempts_;
    cv_.notify_all();
    if (error_) return std::unexpected(*error_);
    shown_.push_back({std::move(toast), std::move(on_activated)});
    cv_.notify_all();
    return {};
  }

  std::size_t attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  std::vector<Toast> shown() const {
    std::lock_guard lock(mutex_);
    std::vector<Toast> out;
    for (const auto& s : shown_) out.push_back(s.toast);
    return out;
  }
  bool wait_for_attempts(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return attempts_ >= count; });
  }
  // The user clicks toast `index`; the callback runs on another thread, and this waits.
  void click(std::size_t index, std::string arguments = "") {
    Activation activation;
    {
      std::lock_guard lock(mutex_);
      activation = shown_.at(index).activation;
    }
    std::thread([&] { activation(arguments); }).join();
  }

 private:
  struct Shown {
    Toast toast;
    Activation activation;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::optional<std::string> error_;
  std::size_t attempts_ = 0;
  std::vector<Shown> shown_;
};

}  // namespace zelmor_core::sys::fake
