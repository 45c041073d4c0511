/*
 * Builds the facilities and joins those that need something from outside: the program's short name
 * goes to keep-awake and notifications, and one process launcher serves both as a facility and
 * inside the shell opener.
 */
#include "core/sys/linux/platform.hpp"

#include <cerrno>
#include <string>

#include "core/sys/linux/autostart.hpp"
#include "core/sys/linux/environment.hpp"
#include "core/sys/linux/execution_state.hpp"
#include "core/sys/linux/message_box.hpp"
#include "core/sys/linux/notifier.hpp"
#include "core/sys/linux/package.hpp"
#include "core/sys/linux/process.hpp"
#include "core/sys/linux/registry.hpp"
#include "core/sys/linux/shell_open.hpp"
#include "core/sys/linux/startup_task.hpp"

namespace zelmor_core::sys {

Platform linux_platform() {
  // glibc takes this from argv[0] without its folders: "/opt/bin/tool" gives "tool". Starting
  // through a link of another name changes it.
  std::string name = program_invocation_short_name;
  auto processes = std::make_shared<linux_impl::ProcessLauncher>();
  // Designated initializers must keep the order in which Platform declares its members.
  return Platform{
      .package = std::make_shared<linux_impl::PackageIdentity>(),
      .registry = linux_impl::Registry::at_default_place(),
      .startup_tasks = std::make_shared<linux_impl::StartupTasks>(),
      .execution_state = std::make_shared<linux_impl::ExecutionState>(name),
      .processes = processes,
      .notifier = std::make_shared<linux_impl::Notifier>(name),
      .message_box = std::make_shared<linux_impl::MessageBox>(),
      .shell_open = std::make_shared<linux_impl::ShellOpen>(processes),
      .environment = std::make_shared<linux_impl::Environment>(),
      .autostart = linux_impl::Autostart::at_default_place(),
  };
}

}  // namespace zelmor_core::sys
