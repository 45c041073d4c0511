#include "shell/headless/app.hpp"

namespace shell::headless {

std::expected<void, std::string> App::emit(std::string_view event, const Json& payload) {
  return emit_to("*", event, payload);
}

std::expected<void, std::string> App::emit_to(std::string_view label, std::string_view event,
                                              const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(label), std::string(event), payload});
  return {};
}

std::vector<EmittedEvent> App::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> App::events_named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e);
  return out;
}

}  // namespace shell::headless
