// Keep-awake on Linux: a thread's continuous request for the system or the display holds
// the desktop's idle inhibitor (org.freedesktop.ScreenSaver Inhibit on the session bus,
// at /org/freedesktop/ScreenSaver or /ScreenSaver), and ES_CONTINUOUS alone from the same
// thread releases it (UnInhibit). Where no such service answers, the request is only
// remembered; the caller cannot tell, as on Windows it does not look at the answer.
#pragma once

#include <string>

#include "core/sys/execution_state.hpp"

namespace zelmor_core::sys::linux_impl {

class ExecutionState final : public sys::ExecutionState {
 public:
  // `app_name` is how the desktop names whoever keeps it awake.
  explicit ExecutionState(std::string app_name) : app_name_(std::move(app_name)) {}
  std::uint32_t set_thread_execution_state(std::uint32_t flags) override;

 private:
  std::string app_name_;
};

}  // namespace zelmor_core::sys::linux_impl
