// On Linux no process has a package identity, so there is no start-up task to look up.
#pragma once

#include "core/sys/startup_task.hpp"

namespace zelmor_core::sys::linux_impl {

class StartupTasks final : public sys::StartupTasks {
 public:
  std::expected<std::shared_ptr<sys::StartupTask>, std::string> lookup(
      std::string_view task_id) override {
    return std::unexpected("the start-up task " + std::string(task_id) +
                           " needs a package identity, which this process does not have");
  }
};

}  // namespace zelmor_core::sys::linux_impl
