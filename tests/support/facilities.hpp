// The operating-system facilities a test runs with: the Linux set, with the members a test
// gives (its fakes, or Linux facilities of its own) in their places. The set is handed to
// what needs it (the `CoreFixture`, the runner, a function); nothing installs it for the
// process.
#pragma once

#include <memory>

#include "core/sys/linux/platform.hpp"
#include "core/sys/platform.hpp"

namespace zelmor_core::testing {

inline sys::Platform facilities(sys::Platform given = {}) {
  sys::Platform out = sys::linux_platform();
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
