// The operating-system facilities the core calls, as one set. The executable's entry makes the
// set for its system (core/sys/linux/platform.hpp) and hands it to the runner, which gives it
// to the `Core`; tests make sets of fakes (core/sys/fake). Nothing in the core holds a set of
// its own: a function reaches the facilities through the `Core` it is given, or, where no
// `Core` exists yet, through the set passed to it.
#pragma once

#include <memory>

#include "core/sys/autostart.hpp"
#include "core/sys/environment.hpp"
#include "core/sys/execution_state.hpp"
#include "core/sys/message_box.hpp"
#include "core/sys/notifier.hpp"
#include "core/sys/package.hpp"
#include "core/sys/process.hpp"
#include "core/sys/registry.hpp"
#include "core/sys/shell_open.hpp"
#include "core/sys/startup_task.hpp"

namespace zelmor_core::sys {

struct Platform {
  std::shared_ptr<PackageIdentity> package;
  std::shared_ptr<Registry> registry;
  std::shared_ptr<StartupTasks> startup_tasks;
  std::shared_ptr<ExecutionState> execution_state;
  std::shared_ptr<ProcessLauncher> processes;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<MessageBox> message_box;
  std::shared_ptr<ShellOpen> shell_open;
  std::shared_ptr<Environment> environment;
  std::shared_ptr<Autostart> autostart;
};

}  // namespace zelmor_core::sys
