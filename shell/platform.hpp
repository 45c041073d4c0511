// Building and running an application: the facilities it is built with and the framework
// implementation that builds it and runs its event loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/types.hpp"

namespace shell {

struct Config;
class WindowEvent;

// The facilities an application is built with, in the order the framework sets them up.
struct Builder {
  // Single instance: runs in the first instance when the program is launched again, with
  // the new launch's arguments (program path first) and working folder.
  std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>
      on_second_instance;
  bool deep_link = false;
  bool opener = false;  // the URL opener; also injects the link-click script
  bool global_shortcuts = false;
  bool window_state = false;  // save sizes and positions at exit, restore at creation
  CommandHandler command_handler;
  bool clipboard = false;
  // Runs once on the main thread after the configured windows exist. An error ends the run
  // with code 1 and the message as one of the framework's (shell/diagnostics.hpp), or in
  // `on_setup_failed` when it is set.
  std::function<Result<>(const AppHandle&)> setup;
  // Takes the setup step's error instead of the framework's messages, on the main thread, for
  // an owner that reports it in its own way (its log, a message to the user once the run has
  // ended).
  std::function<void(const std::string& error)> on_setup_failed;
  // Runs for every window's events, before the window's own handlers.
  std::function<void(const AppHandle&, Window&, WindowEvent&)> on_window_event;
};

// A framework implementation: builds the application and runs its event loop on the
// calling thread. An error means the application could not be built; otherwise the exit
// code given to `App::exit` is answered once the loop has ended.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual Result<int> run(Builder builder, Config config, std::vector<std::string> args) = 0;
};

}  // namespace shell
