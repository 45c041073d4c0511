// The fixed configuration the framework is built with: identity and package information, the
// two windows, the page security policy and the pages' permissions, the deep-link scheme, the
// default window icon and the embedded pages (the front end's build output, compressed).
//
// Everything is a constant of the build. What must be parsed (the version, the development
// address) is checked by the compiler, so building the configuration cannot fail at run time.
//
// Development builds (ZELMOR_DEV_BUILD) load both pages from the front end's development
// server (`npm run dev` in frontend/, http://localhost:5181/) instead of the embedded ones
// when the environment has QUORVANTIS_DEV_SERVER=1; release builds never read it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "product/version.hpp"
#include "shell/config.hpp"

namespace quorvantis_lib::config {

inline constexpr std::string_view kProductName = "Quorvantis";
inline constexpr std::string_view kVersion = product::kVersion;
inline constexpr std::string_view kIdentifier = "com.zelmor.quorvantis";
inline constexpr std::string_view kDescription =
    "Quorvantis \u2014 compare prices across stores and get told when they drop";
inline constexpr std::string_view kScheme = "zelmor-quorvantis";
inline constexpr std::string_view kDevUrl = "http://localhost:5181/";
// A C string, handed to getenv as it is: its characters stay one piece in the program, where the
// release test looks for them.
inline constexpr const char* kDevServerVariable = "QUORVANTIS_DEV_SERVER";

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  bool valid = false;  // three decimal numbers separated by dots, nothing else
};

// "MAJOR.MINOR.PATCH" without pre-release or build metadata.
constexpr SemVer parse_semver(std::string_view text) {
  SemVer v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return {};
    if (text[pos] == '0' && pos + 1 < text.size() && text[pos + 1] >= '0' && text[pos + 1] <= '9')
      return {};  // no leading zeros
    int value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      if (value > 1'000'000) return {};
      ++pos;
    }
    *parts[i] = value;
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') return {};
      ++pos;
    }
  }
  if (pos != text.size()) return {};
  v.valid = true;
  return v;
}

// What the framework reports about the running application.
struct PackageInfo {
  std::string_view name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

inline constexpr PackageInfo kPackage{
    .name = kProductName,
    .version = parse_semver(kVersion),
    .authors = "",
    .description = kDescription,
    .package_name = "quorvantis",
};
static_assert(kPackage.version.valid, "the version must be MAJOR.MINOR.PATCH");

// An address "http://HOST:PORT/" with a host and a port number.
constexpr bool is_dev_url(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  if (!url.starts_with(kHttp) || !url.ends_with('/')) return false;
  std::string_view rest = url.substr(kHttp.size(), url.size() - kHttp.size() - 1);
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return false;
  for (char c : rest.substr(0, colon))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  for (char c : rest.substr(colon + 1))
    if (c < '0' || c > '9') return false;
  return rest.size() - colon - 1 <= 5;
}
static_assert(is_dev_url(kDevUrl), "the development address must be http://HOST:PORT/");

// One permission of the pages' capability and the framework commands it grants. Only the
// commands our framework has are listed; the others a permission names do not exist here.
struct Permission {
  std::string_view name;
  std::array<std::string_view, 4> commands;  // empty entries unused
};

inline constexpr std::array<Permission, 10> kPermissions{{
    {"core:default", {"listen", "unlisten", "emit", "emit_to"}},
    {"core:event:default", {"listen", "unlisten", "emit", "emit_to"}},
    {"core:window:allow-hide", {}},
    {"core:window:allow-show", {}},
    {"core:window:allow-set-focus", {}},
    {"core:window:allow-start-dragging", {"start_dragging"}},
    {"clipboard-manager:allow-read-text", {}},
    {"deep-link:default", {}},
    {"opener:default", {"open_url"}},
    {"window-state:default", {}},
}};

// The URLs the pages may open through the framework's opener.
inline constexpr std::array<std::string_view, 4> kOpenerScope{"mailto:*", "tel:*", "http://*",
                                                              "https://*"};

// The policy sent with every document, for the product's web base (its origin is the one
// host besides the program itself that the pages may connect to).
std::string content_security_policy(std::string_view web_base);

// The configuration with the given pages.
shell::Config generated_context(shell::AssetTable assets, std::string_view web_base);

// The product's pages as built into the executable.
shell::AssetTable embedded_assets();

// The 32 × 32 window icon: a white "Q" on a rounded square of the brand green.
shell::Icon default_icon();

}  // namespace quorvantis_lib::config
