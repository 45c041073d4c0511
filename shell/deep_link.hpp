// Deep links: the event that announces them and the form a link is announced in.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The event the deep-link facility announces new links with.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// A deep link as the URL reader writes it back: scheme in lower case, spaces, quotes,
// angle brackets, controls and non-ASCII bytes percent-encoded.
std::string normalize_url(std::string_view url);

// "zelmor-quorvantis://x" and a configured scheme "zelmor-quorvantis" (letter case of the
// scheme ignored).
bool has_scheme(std::string_view url, std::string_view scheme);

}  // namespace shell
