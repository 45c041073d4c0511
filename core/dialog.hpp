// The one message box shown when the application cannot be built: it says whether the web
// view runtime is missing or broken and offers to open its download page.
#pragma once

#include <string>
#include <string_view>

namespace zelmor_core {

// The runtime's download page (a build setting).
std::string_view webview2_download_url();

// Whether the web view runtime has registered a version in any of its three locations.
bool webview2_installed();

// The box's text for the two cases.
std::string startup_failure_text(std::string_view name, std::string_view error, bool installed);

// Shows the box (caption `name`) and opens the download page on Yes; blocks until answered.
void startup_failure_dialog(std::string_view name, std::string_view error);

}  // namespace zelmor_core
