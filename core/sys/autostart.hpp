// Starting a program when the user signs in, beyond what the registry's Run key does. On
// Windows the Run value is all it takes, so this does nothing there; on Linux it keeps the
// desktop's autostart entry (see linux/autostart.hpp).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor_core::sys {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Starts `exe` with `args` at sign-in under `name` (a reverse-domain identifier).
  virtual std::expected<void, std::string> enable(std::string_view name,
                                                  const std::filesystem::path& exe,
                                                  const std::vector<std::string>& args) = 0;
  // An entry that is not there is no error.
  virtual std::expected<void, std::string> disable(std::string_view name) = 0;
};

}  // namespace zelmor_core::sys
