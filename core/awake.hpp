// Keeping the computer and its display awake. While on, one detached thread holds the
// system's execution-state request; turning off sends that thread a stop message, and it
// drops the request and ends. The process-wide slot that holds the stop channel's sending
// end is the only record of the state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "core/core.hpp"
#include "core/json.hpp"
#include "core/sys/execution_state.hpp"

namespace zelmor_core::awake {

inline constexpr std::uint32_t kAwakeFlags =
    sys::kEsContinuous | sys::kEsSystemRequired | sys::kEsDisplayRequired;  // 0x80000003
inline constexpr std::uint32_t kReleaseFlags = sys::kEsContinuous;          // 0x80000000

// The stop channel: an unbounded channel of empty messages with one receiving end.
struct StopChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t messages = 0;
  std::size_t senders = 0;
  bool receiver = true;
};

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopChannelState> state);
  StopSender(StopSender&& other) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept;
  StopSender(const StopSender&) = delete;
  ~StopSender();
  // false when the receiving end is gone.
  bool send();

 private:
  void release();
  std::shared_ptr<StopChannelState> state_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopChannelState> state) : state_(std::move(state)) {}
  StopReceiver(StopReceiver&&) noexcept = default;
  StopReceiver(const StopReceiver&) = delete;
  ~StopReceiver();
  // Until a message arrives (taking it) or every sending end is gone; no time limit.
  void wait();

 private:
  std::shared_ptr<StopChannelState> state_;
};

std::pair<StopSender, StopReceiver> stop_channel();

// Turns keep-awake on or off; never fails. Calls are serialised by the slot's mutex. Turning
// on holds the request through `execution` (unused when off, or when already on).
void set(const std::shared_ptr<sys::ExecutionState>& execution, bool on);

// The keep-awake thread: holds the request through `execution` until told to stop.
void awake_thread(std::shared_ptr<sys::ExecutionState> execution, StopReceiver stop);

}  // namespace zelmor_core::awake

namespace zelmor_core::commands {
// `awake::set` with the core's execution state; answers null.
Json keep_awake(const Core& core, bool on);
}  // namespace zelmor_core::commands
