// Process start on Linux with posix_spawn: no shell, one argv entry per argument, argv[0] the
// executable's path. The child starts with no signals blocked and SIGPIPE at its default.
// A detached thread reaps the child when it ends, so no zombie is left; nothing else
// watches it.
#pragma once

#include "core/sys/process.hpp"

namespace zelmor_core::sys::linux_impl {

class ProcessLauncher final : public sys::ProcessLauncher {
 public:
  // An argument holding a NUL character is refused: it would reach the program cut short.
  std::expected<void, std::string> start(const std::filesystem::path& exe,
                                         const std::vector<std::string>& args) override;
};

}  // namespace zelmor_core::sys::linux_impl
