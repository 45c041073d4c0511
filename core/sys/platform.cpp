/*
 * Keeps one process-wide set of facilities behind a mutex: the Linux implementations are built on
 * the first use, and single slots can be swapped later. Readers get a copy of the set, made under
 * the lock, and call the facilities outside it. The copied shared pointers keep the facilities
 * alive, so a swap changes what the next reader gets and leaves earlier copies as they were.
 */
#include "core/sys/platform.hpp"

#include <cerrno>
#include <mutex>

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

namespace {

struct Installed {
  std::mutex mutex;
  Platform facilities;
};

Installed& installed() {
  // Never destroyed: detached threads may still reach the facilities while the process exits.
  static Installed* i = [] {
    auto* made = new Installed();
    // glibc's name of the running program without its directories: "app" for "/usr/bin/app".
    std::string name = program_invocation_short_name;
    // One launcher fills the `processes` slot and also serves ShellOpen. Installing another
    // launcher later changes the slot only; this ShellOpen keeps the one it was given.
    auto processes = std::make_shared<linux_impl::ProcessLauncher>();
    made->facilities = Platform{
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
    return made;
  }();
  return *i;
}

// A null `with` leaves the slot alone, so install accepts a set with only some members filled.
template <class T>
void replace(std::shared_ptr<T>& slot, std::shared_ptr<T>& with) {
  if (with) slot = std::move(with);
}

}  // namespace

Platform platform() {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  return i.facilities;
}

void install(Platform f) {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  auto& p = i.facilities;
  replace(p.package, f.package);
  replace(p.registry, f.registry);
  replace(p.startup_tasks, f.startup_tasks);
  replace(p.execution_state, f.execution_state);
  replace(p.processes, f.processes);
  replace(p.notifier, f.notifier);
  replace(p.message_box, f.message_box);
  replace(p.shell_open, f.shell_open);
  replace(p.environment, f.environment);
  replace(p.autostart, f.autostart);
}

}  // namespace zelmor_core::sys
