/*
 * Matches links against a scheme without regard to letter case and rewrites them byte by byte into
 * their announced form.
 */
#include "shell/deep_link.hpp"

#include <cctype>

#include <fmt/format.h>

namespace shell {

bool has_scheme(std::string_view url, std::string_view scheme) {
  // The size test comes first, so the index of the colon is in range.
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) !=
        std::tolower(static_cast<unsigned char>(scheme[i])))
      return false;
  return true;
}

std::string normalize_url(std::string_view url) {
  std::string out;
  auto colon = url.find(':');
  std::size_t i = 0;
  if (colon != std::string_view::npos) {
    for (; i < colon; ++i)
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  }
  for (; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    // A % passes through, so "%20" stays as it is; a space becomes "%20".
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace shell
