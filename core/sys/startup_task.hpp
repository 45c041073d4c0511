// A packaged program's start-up task (Windows.ApplicationModel.StartupTask): looked up by
// the id its package declares, it reports a state and can be asked to turn on or be turned
// off. Each call waits for the system's answer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zelmor_core::sys {

// StartupTaskState. The system may answer a value outside these five.
enum class StartupTaskState : std::int32_t {
  kDisabled = 0,
  kDisabledByUser = 1,
  kEnabled = 2,
  kDisabledByPolicy = 3,
  kEnabledByPolicy = 4,
};

class StartupTask {
 public:
  virtual ~StartupTask() = default;
  virtual std::expected<StartupTaskState, std::string> state() = 0;
  // RequestEnableAsync: the state the request left the task in.
  virtual std::expected<StartupTaskState, std::string> request_enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
};

class StartupTasks {
 public:
  virtual ~StartupTasks() = default;
  // StartupTask.GetAsync
  virtual std::expected<std::shared_ptr<StartupTask>, std::string> lookup(
      std::string_view task_id) = 0;
};

}  // namespace zelmor_core::sys
