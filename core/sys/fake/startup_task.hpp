// A start-up task for tests: a state, the state a request to enable leads to, failures at
// each step, and the calls made, in order ("lookup ZelmorStartup", "state",
// "request_enable", "disable").
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/sys/startup_task.hpp"

namespace zelmor_core::sys::fake {

// The script and the call log live in one Shared object that every looked-up task also holds. A
// change made through one task is therefore seen by the others and by state(), and calls from all
// tasks land in a single ordered list.
class StartupTasks final : public sys::StartupTasks {
 public:
  struct Script {
    StartupTaskState state = StartupTaskState::kDisabled;
    // The state `request_enable` moves to; by default Enabled.
    StartupTaskState after_request = StartupTaskState::kEnabled;
    // Each error fails its own step only: with state_error set, request_enable can still succeed
    // and change the state.
    std::optional<std::string> lookup_error, state_error, request_error, disable_error;
  };

  StartupTasks() : StartupTasks(Script{}) {}
  explicit StartupTasks(Script script) : shared_(std::make_shared<Shared>()) {
    shared_->script = std::move(script);
  }

  std::expected<std::shared_ptr<sys::StartupTask>, std::string> lookup(
      std::string_view task_id) override {
    std::lock_guard lock(shared_->mutex);
    // Each call is logged before its scripted error is considered, here and in the task's methods,
    // so failed attempts are listed too.
    shared_->calls.push_back("lookup " + std::string(task_id));
    if (shared_->script.lookup_error) return std::unexpected(*shared_->script.lookup_error);
    // Every lookup makes a new task, whatever the id, but the state carries over: a task disabled
    // through one is disabled in the next.
    return std::make_shared<Task>(shared_);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->calls;
  }
  // Reads the state for the test without logging a call and regardless of state_error, so checking
  // it does not disturb calls().
  StartupTaskState state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->script.state;
  }

 private:
  struct Shared {
    std::mutex mutex;
    Script script;
    std::vector<std::string> calls;
  };

  class Task final : public sys::StartupTask {
   public:
    explicit Task(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::expected<StartupTaskState, std::string> state() override {
      std::lock_guard lock(shared_->mutex);
      shared_->calls.push_back("state");
      if (shared_->script.state_error) return std::unexpected(*shared_->script.state_error);
      return shared_->script.state;
    }
    std::expected<StartupTaskState, std::string> request_enable() override {
      std::lock_guard lock(shared_->mutex);
      shared_->calls.push_back("request_enable");
      if (shared_->script.request_error) return std::unexpected(*shared_->script.request_error);
      // The request itself succeeds even when the state does not become enabled: with
      // after_request set to kDisabled it returns kDisabled, not an error. An earlier
      // request_error leaves the state as it was.
      shared_->script.state = shared_->script.after_request;
      return shared_->script.state;
    }
    std::expected<void, std::string> disable() override {
      std::lock_guard lock(shared_->mutex);
      shared_->calls.push_back("disable");
      if (shared_->script.disable_error) return std::unexpected(*shared_->script.disable_error);
      shared_->script.state = StartupTaskState::kDisabled;
      return {};
    }

   private:
    // Shared ownership lets a task outlive the StartupTasks that made it.
    std::shared_ptr<Shared> shared_;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace zelmor_core::sys::fake
