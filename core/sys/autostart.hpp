// Starting a program when the user signs in, beyond what the registry's Run key does. On
// Windows the Run value is all it takes, so this does nothing there and has no state of its
// own; on Linux it keeps the desktop's autostart entry (see linux/autostart.hpp), and that
// entry, which other tools may change, is what starts the program: its state is the state.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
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
  // Whether the entry starts the program at sign-in, or none where this facility keeps no
  // state of its own (the Run value then tells).
  virtual std::expected<std::optional<bool>, std::string> is_enabled(std::string_view name) = 0;
};

}  // namespace zelmor_core::sys
