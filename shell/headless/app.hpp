// A display-less `shell::App` for tests: it records every emitted event.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell::headless {

struct EmittedEvent {
  std::string target;  // a window label, or "*" for every window
  std::string event;
  Json payload;
};

class App : public shell::App {
 public:
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const Json& payload) override;

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
};

}  // namespace shell::headless
