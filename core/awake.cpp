/*
 * Runs the keep-awake switch around one slot: an empty slot means off, a held sender means on.
 * Turning on makes a stop channel, gives its receiver to a detached thread and keeps the sender in
 * the slot; turning off empties the slot and sends through that sender. The two ends share one
 * state object, whose counters, guarded by its mutex, tell the thread when to end.
 */
#include "core/awake.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include "core/guarded.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/sys/platform.hpp"

namespace zelmor_core::awake {

namespace {

constexpr std::string_view kTarget = "zelmor_core::awake";

Guarded<std::optional<StopSender>>& slot() {
  // Never destroyed: the keep-awake thread may outlive static destruction at exit.
  static auto* s = new Guarded<std::optional<StopSender>>();
  return *s;
}

}  // namespace

// Only this constructor raises the sender count; a move passes the pointer on and leaves the
// source null, so release lowers the count once per constructed sender.
StopSender::StopSender(std::shared_ptr<StopChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

StopSender::~StopSender() {
  release();
}

void StopSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  state_->cv.notify_all();
  state_.reset();
}

bool StopSender::send() {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver) return false;
    ++state_->messages;
  }
  state_->cv.notify_all();
  return true;
}

StopReceiver::~StopReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver = false;
}

void StopReceiver::wait() {
  std::unique_lock lock(state_->mutex);
  // A stop sent before the thread gets here is not lost: the count is already 1, so the predicate
  // holds at once and the wait returns.
  state_->cv.wait(lock, [&] { return state_->messages > 0 || state_->senders == 0; });
  if (state_->messages > 0) --state_->messages;
}

std::pair<StopSender, StopReceiver> stop_channel() {
  auto state = std::make_shared<StopChannelState>();
  return {StopSender(state), StopReceiver(state)};
}

void awake_thread(std::shared_ptr<sys::ExecutionState> execution, StopReceiver stop) {
  // Windows ties a continuous request to the thread that made it, so the request and its release
  // have to come from this same thread.
  execution->set_thread_execution_state(kAwakeFlags);
  stop.wait();
  execution->set_thread_execution_state(kReleaseFlags);
}

void set(const std::shared_ptr<sys::ExecutionState>& execution, bool on) {
  slot().with([&execution, on](std::optional<StopSender>& held) {
    if (on) {
      if (held) return;
      auto [sender, receiver] = stop_channel();
      try {
        std::thread(awake_thread, execution, std::move(receiver)).detach();
      } catch (const std::system_error& e) {
        rt::fatal(std::string("cannot start the keep-awake thread: ") + e.what());
      }
      held.emplace(std::move(sender));
      ZLOG_INFO(kTarget, "keep-awake ON");
      return;
    }
    std::optional<StopSender> taken = std::exchange(held, std::nullopt);
    if (!taken) return;
    (void)taken->send();
    ZLOG_INFO(kTarget, "keep-awake OFF");
    taken.reset();
  });
}

}  // namespace zelmor_core::awake

namespace zelmor_core::commands {

Json keep_awake(const Core& core, bool on) {
  awake::set(core.facilities.execution_state, on);
  return nullptr;
}

}  // namespace zelmor_core::commands
