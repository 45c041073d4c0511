// What the GTK framework's web views load and run: the page addresses (the embedded assets
// under zelmor://localhost/, or the development server), the asset responses with their
// policy header, the event call into the page's bridge and the link-click script.
#pragma once

#include <string>
#include <string_view>

#include "shell/types.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {
struct Config;
}  // namespace shell

namespace shell::gtk {

inline constexpr const char* kScheme = "zelmor";
inline constexpr std::string_view kOrigin = "zelmor://localhost";
// The script message handler the bridge posts its calls to.
inline constexpr const char* kChannel = "zelmor";

// The address of a configured page ("index.html").
std::string page_url(const Config& config, std::string_view page);

// Whether an address belongs to the program's own pages (the only ones that may call it).
bool is_own_page(const Config& config, std::string_view uri);

// Answers a request of the asset scheme: the decompressed asset with its Content-Type (and for
// documents the security policy), or 404. Main thread.
void serve_asset(const Config& config, WebKitURISchemeRequest* request);

// The script that hands an event to the page's bridge.
std::string event_script(std::string_view event, const Json& payload);

// Opens links meant for a new window (target "_blank", or clicked with Ctrl or Shift) through
// the framework's open_url when they are http:, https:, mailto: or tel:.
std::string_view link_click_script();

// On an X server without direct rendering (Xvfb) WebKit's GPU paths do not exist; this turns
// its compositing off unless WEBKIT_DISABLE_COMPOSITING_MODE says otherwise. Before the first
// web view, main thread.
void prefer_software_rendering();

// JSON text that never throws on bad UTF-8 in strings.
std::string dump(const Json& value);

}  // namespace shell::gtk
