// The program's life cycle on the framework: `run` installs the logger (which takes the
// framework's own messages as lines of the target "shell" while the event loop runs), builds the
// application with its facilities in a fixed order and runs the event loop; the framework
// then calls `setup` once, which makes the data folder, the database, the HTTP client, the
// shared `Core` and the tray, wires windows, shortcuts and deep links, starts the jobs, calls
// the product's ready hook and shows the main window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "core/sys/platform.hpp"
#include "shell/config.hpp"
#include "shell/types.hpp"

namespace zelmor_core {

inline constexpr std::string_view kDatabaseFile = "zelmor.sqlite";

// Runs the program on the framework `platform` with the operating-system `facilities` (which
// the `Core` then holds) and answers its exit code: the framework's exit code once the event
// loop has ended, or 1 when the application could not be built (after the start-up failure
// dialog) or the setup step failed (logged at once, then told in a message box once the
// windows are gone; a damaged database or a data folder in the way is left as it is).
int run_app(CoreSpec spec, shell::Config config, shell::CommandHandler dispatcher,
            shell::Platform& platform, sys::Platform facilities, std::vector<std::string> args);

// `run_app`, then the process ends with that code. Nothing is torn down: worker threads may
// still hold the database and the HTTP client.
[[noreturn]] void run(CoreSpec spec, shell::Config config, shell::CommandHandler dispatcher,
                      shell::Platform& platform, sys::Platform facilities,
                      std::vector<std::string> args);

// The setup step's captured state, taken by `setup`.
struct SetupState;

// Has the web client's going offline and coming back reach the pages as the event "net-state"
// ({"offline": bool}), emitted from the thread that saw the change. The client holds the
// application weakly: an application that is gone is told nothing.
void announce_net_state(Http& http, const shell::AppHandle& app);

// Called by the framework once the windows exist.
shell::Result<> setup(const shell::AppHandle& app, SetupState& state);

// "[\"a\", \"b\"]": a list of texts written as a debug list.
std::string debug_list(const std::vector<std::string>& items);

}  // namespace zelmor_core
