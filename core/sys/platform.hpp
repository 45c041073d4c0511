// The operating-system facilities the core calls, chosen once: the executable's entry keeps
// the Linux implementations installed by default, tests install fakes. `platform()` answers
// a copy of the installed set, so a caller keeps the facilities it got even when a test
// installs others meanwhile.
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

// The installed facilities; the Linux ones until `install` replaces them.
Platform platform();
// Replaces the facilities that `facilities` holds (the empty members are left as they are).
void install(Platform facilities);

}  // namespace zelmor_core::sys
