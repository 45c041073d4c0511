// The pages' calls as the command handler receives them: the call and the responder that
// answers it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/types.hpp"

namespace shell {

// Answers one page call exactly once, from any thread; later answers are ignored.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  Responder() = default;
  explicit Responder(Sink sink);
  void resolve(Json value) const;
  void reject(Json error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  Json args;           // the page's argument object
  std::string window;  // label of the calling window
  Responder responder;
};

// The name of the framework's page-callable commands in a page's call ("shell|open_url").
inline constexpr std::string_view kShellCommandPrefix = "shell|";

}  // namespace shell
