// The application handle of our web-view framework, as the core sees it.
//
// An `App` owns the windows, the event channel to the pages and a shared-state store keyed
// by type. The GTK implementation drives real web views; the headless one records what it is
// asked to do, for tests. Every method may be called from any thread.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::ordered_json;

class App {
 public:
  virtual ~App() = default;

  // Sends an event to every window's page. Failures are reported and usually ignored.
  virtual std::expected<void, std::string> emit(std::string_view event, const Json& payload) = 0;
  // Sends an event to the page of one window.
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   const Json& payload) = 0;

  // Shared state: one value per type, kept until the process ends. A second `manage` of the
  // same type keeps the first value and answers false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::any> state_;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace shell
