// The operating-system facilities a test runs with: a set of fakes (core/sys/fake), with the
// members a test gives (fakes of its own, or the Linux facilities where it tests those) in
// their places. The set is handed to what needs it (the `CoreFixture`, the runner, a
// function); nothing installs it for the process.
#pragma once

#include <memory>

#include "core/sys/fake/autostart.hpp"
#include "core/sys/fake/environment.hpp"
#include "core/sys/fake/execution_state.hpp"
#include "core/sys/fake/message_box.hpp"
#include "core/sys/fake/notifier.hpp"
#include "core/sys/fake/package.hpp"
#include "core/sys/fake/process.hpp"
#include "core/sys/fake/registry.hpp"
#include "core/sys/fake/shell_open.hpp"
#include "core/sys/fake/startup_task.hpp"
#include "core/sys/platform.hpp"

namespace zelmor_core::testing {

inline sys::Platform facilities(sys::Platform given = {}) {
  sys::Platform out{.package = std::make_shared<sys::fake::PackageIdentity>(),
                    .registry = std::make_shared<sys::fake::Registry>(),
                    .startup_tasks = std::make_shared<sys::fake::StartupTasks>(),
                    .execution_state = std::make_shared<sys::fake::ExecutionState>(),
                    .processes = std::make_shared<sys::fake::ProcessLauncher>(),
                    .notifier = std::make_shared<sys::fake::Notifier>(),
                    .message_box = std::make_shared<sys::fake::MessageBox>(),
                    .shell_open = std::make_shared<sys::fake::ShellOpen>(),
                    .environment = std::make_shared<sys::fake::Environment>(),
                    .autostart = std::make_shared<sys::fake::Autostart>()};
  auto take = [](auto& slot, auto& with) {
    if (with) slot = std::move(with);
  };
  take(out.package, given.package);
  take(out.registry, given.registry);
  take(out.startup_tasks, given.startup_tasks);
  take(out.execution_state, given.execution_state);
  take(out.processes, given.processes);
  take(out.notifier, given.notifier);
  take(out.message_box, given.message_box);
  take(out.shell_open, given.shell_open);
  take(out.environment, given.environment);
  take(out.autostart, given.autostart);
  return out;
}

}  // namespace zelmor_core::testing
