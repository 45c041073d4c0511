/*
 * Searches PATH on each call; success says only that xdg-open was started, since nobody waits for
 * how it ends.
 */
#include "core/sys/linux/shell_open.hpp"

#include <cstdlib>

#include "core/sys/linux/environment.hpp"

namespace zelmor_core::sys::linux_impl {

std::expected<void, std::string> ShellOpen::open(const std::string& address) {
  if (address.empty() || address.front() == '-')
    return std::unexpected("not an address to open: \"" + address + "\"");
  const char* path = std::getenv("PATH");
  // getenv gives null when PATH is unset; the lookup then gets an empty text instead.
  auto exe = find_on_path("xdg-open", path == nullptr ? "" : path);
  if (!exe) return std::unexpected(std::string("xdg-open is not installed"));
  return launcher_->start(*exe, {address});
}

}  // namespace zelmor_core::sys::linux_impl
