// Small text helpers shared across the core.
#pragma once

#include <string_view>

namespace zelmor_core::text {

// Removes Unicode white space (the White_Space property) at both ends of a UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace zelmor_core::text
