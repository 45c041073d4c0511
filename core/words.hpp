// The words of what the user reads that name the operating system, in one place: a Windows
// build keeps the product's own words ("Start with Windows"), this Linux build says what a
// Linux desktop calls the same thing. The page keeps its own in frontend/src/lib/words.js.
#pragma once

#include <string_view>

namespace zelmor_core::words {

#if defined(_WIN32)
inline constexpr std::string_view kStartWithOs = "Start with Windows";
#else
inline constexpr std::string_view kStartWithOs = "Start at login";
#endif

}  // namespace zelmor_core::words
