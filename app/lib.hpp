// The product described to the core: identity, schema, jobs, the global shortcut, the
// deep-link and ready hooks, and the small callbacks they use. `run` builds the description
// and the framework configuration, then hands control to the core for good.
#pragma once

#include <string>

#include "core/core.hpp"
#include "core/toast.hpp"
#include "shell/types.hpp"

namespace quorvantis_lib {

// The label emoji U+1F3F7 U+FE0F.
inline constexpr std::string_view kEmoji = "\xF0\x9F\x8F\xB7\xEF\xB8\x8F";

// The product's `ProductInfo` says packaged as `facilities`' package identity answers.
zelmor_core::CoreSpec product_spec(const zelmor_core::sys::Platform& facilities);

// Builds the configuration on its own thread with an 8 MiB stack, then runs the program on
// the given framework; with "--version" as the only argument it prints the product's name and
// version and ends with code 0. Does not return. The core runs with the operating-system
// `facilities` the entry chose.
[[noreturn]] void run(shell::Platform& platform, zelmor_core::sys::Platform facilities,
                      std::vector<std::string> args);

void on_deep_link(const shell::AppHandle& app, const std::string& url);
void on_quick_shortcut(const shell::AppHandle& app);
void on_ready(const shell::AppHandle& app);
bool notify(const shell::AppHandle& app, std::string title, std::string body, std::string link);
// The clipboard offer's click: shows the quick window and sends it the copied text.
zelmor_core::toast::ClickAction on_compare_toast_activated(shell::AppHandle app,
                                                           std::string candidate);

zelmor_core::JobRun price_refresh_launcher();
zelmor_core::JobRun watch_digest_launcher();

}  // namespace quorvantis_lib
