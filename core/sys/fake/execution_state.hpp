// Execution-state requests recorded with the thread that made them; a test can wait for a
// number of calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/sys/execution_state.hpp"

namespace zelmor_core::sys::fake {

class ExecutionState final : public sys::ExecutionState {
 public:
  struct Call {
    std::thread::id thread;
    std::uint32_t flags;
  };

  std::uint32_t set_thread_execution_state(std::uint32_t flags) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::this_thread::get_id(), flags});
    cv_.notify_all();
    return kEsContinuous;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits until at least `count` calls were made; false after `limit`.
  bool wait_for_calls(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
};

}  // namespace zelmor_core::sys::fake
