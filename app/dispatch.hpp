// The one command dispatcher for the pages' calls: a table of the product's and the core's
// commands, each row naming how its parameters are read and whether its body runs on the
// main thread or as a task. Adding a command is adding one row.
#pragma once

#include <string_view>
#include <vector>

#include "shell/types.hpp"

namespace quorvantis_lib {

// The framework's command handler: false for a name it does not know.
bool invoke_handler(const shell::AppHandle& app, shell::Invocation& call);

// The names of the table, in its order.
std::vector<std::string_view> command_names();

}  // namespace quorvantis_lib
