// Opening an address with the system's handler for it (ShellExecuteW with the verb "open").
#pragma once

#include <expected>
#include <string>

namespace zelmor_core::sys {

class ShellOpen {
 public:
  virtual ~ShellOpen() = default;
  virtual std::expected<void, std::string> open(const std::string& address) = 0;
};

}  // namespace zelmor_core::sys
