// Error texts of system calls, rendered the way each platform renders them: the message,
// then the code in parentheses ("Access is denied. (os error 5)"). The stand-ins for
// Windows facilities answer with the Windows texts, so callers and tests see the same words
// on every system; Linux's own calls answer with the C library's texts.
#pragma once

#include <cstdint>
#include <string>

namespace zelmor_core::sys {

// Windows error codes the stand-ins answer with.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorBadDb = 1009;
inline constexpr std::uint32_t kErrorUnsupportedType = 1630;

// A Windows error code as Windows renders it.
std::string windows_error_text(std::uint32_t code);

// An errno value as this system renders it.
std::string os_error_text(int errno_value);

}  // namespace zelmor_core::sys
