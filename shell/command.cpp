/*
 * Gives all copies of a responder one shared state, so that only the first answer to a call
 * reaches the sink.
 */
#include "shell/command.hpp"

#include <atomic>

namespace shell {

struct Responder::State {
  std::atomic<bool> answered{false};
  Sink sink;
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void Responder::resolve(Json value) const {
  // The exchange returns the old flag, so of two racing threads only one calls the sink.
  if (state_ && !state_->answered.exchange(true)) state_->sink(true, std::move(value));
}

void Responder::reject(Json error) const {
  if (state_ && !state_->answered.exchange(true)) state_->sink(false, std::move(error));
}

bool Responder::answered() const {
  return state_ && state_->answered.load();
}

}  // namespace shell
