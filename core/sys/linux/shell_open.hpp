// Opening an address on Linux: xdg-open (found on PATH) started with the address as its one
// argument, through process start. An address that begins with "-" is refused, since
// xdg-open would read it as an option.
#pragma once

#include <memory>

#include "core/sys/process.hpp"
#include "core/sys/shell_open.hpp"

namespace zelmor_core::sys::linux_impl {

class ShellOpen final : public sys::ShellOpen {
 public:
  explicit ShellOpen(std::shared_ptr<sys::ProcessLauncher> launcher)
      : launcher_(std::move(launcher)) {}
  std::expected<void, std::string> open(const std::string& address) override;

 private:
  std::shared_ptr<sys::ProcessLauncher> launcher_;
};

}  // namespace zelmor_core::sys::linux_impl
