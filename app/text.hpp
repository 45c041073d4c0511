// Text helpers of the product that need ICU.
#pragma once

#include <string>
#include <string_view>

namespace quorvantis_lib::text {

// A UTF-8 text in lower case by the root locale's rules (no language's special cases);
// malformed bytes become U+FFFD.
std::string lower(std::string_view s);

}  // namespace quorvantis_lib::text
