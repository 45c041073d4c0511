/*
 * Turns numeric error codes into one line of text that ends with the code. Windows codes are
 * looked up in a fixed table, so their texts are the same on every system, while errno values get
 * their message from the running system.
 */
#include "core/sys/error.hpp"

#include <system_error>

#include <fmt/format.h>

namespace zelmor_core::sys {

std::string windows_error_text(std::uint32_t code) {
  std::string_view message;
  switch (code) {
    case kErrorFileNotFound:
      message = "The system cannot find the file specified.";
      break;
    case kErrorAccessDenied:
      message = "Access is denied.";
      break;
    case kErrorInvalidData:
      message = "The data is invalid.";
      break;
    case kErrorBadDb:
      message = "The configuration registry database is corrupt.";
      break;
    case kErrorUnsupportedType:
      message = "Data of this type is not supported.";
      break;
    default:
      // A code outside the table still shows its number: 87 gives "Unknown error (os error 87)".
      return fmt::format("Unknown error (os error {})", code);
  }
  return fmt::format("{} (os error {})", message, code);
}

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::system_category().message(errno_value), errno_value);
}

}  // namespace zelmor_core::sys
