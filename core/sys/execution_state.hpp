// SetThreadExecutionState: a thread asks the system to stay awake (and keep the display on)
// until the same thread asks again with ES_CONTINUOUS alone. The request belongs to the
// calling thread.
#pragma once

#include <cstdint>

namespace zelmor_core::sys {

inline constexpr std::uint32_t kEsSystemRequired = 0x00000001;
inline constexpr std::uint32_t kEsDisplayRequired = 0x00000002;
inline constexpr std::uint32_t kEsContinuous = 0x80000000;

class ExecutionState {
 public:
  virtual ~ExecutionState() = default;
  // Answers the thread's previous flags, or 0 when the call failed.
  virtual std::uint32_t set_thread_execution_state(std::uint32_t flags) = 0;
};

}  // namespace zelmor_core::sys
