// The fixed configuration the framework is built with: identity, the two windows, the page
// security policy and permissions, the deep-link scheme, the default window icon and the
// embedded pages.
#pragma once

#include <string_view>

#include "shell/config.hpp"

namespace quorvantis_lib::config {

inline constexpr std::string_view kProductName = "Quorvantis";
inline constexpr std::string_view kIdentifier = "com.zelmor.quorvantis";
inline constexpr std::string_view kVersion = "0.2.3";
inline constexpr std::string_view kDescription =
    "Quorvantis \u2014 compare prices across stores and get told when they drop";
inline constexpr std::string_view kScheme = "zelmor-quorvantis";
inline constexpr std::string_view kDevUrl = "http://localhost:5181/";

// The configuration with the given pages; `web_base` is the product's web base, the one
// host besides the program itself that the pages may connect to.
shell::Config generated_context(shell::AssetTable assets, std::string_view web_base);

// The product's pages as built into the executable.
shell::AssetTable embedded_assets();

// The 32 × 32 window icon: a white "Q" on a rounded square of the brand green.
shell::Icon default_icon();

}  // namespace quorvantis_lib::config
