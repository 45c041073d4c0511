// Starting the program when the user signs in. A packaged program uses its package's start-up
// task "ZelmorStartup"; an unpackaged one the value "Zelmor_<slug>" under the per-user Run
// key, holding the quoted executable path and "--minimized". Where the system needs more than
// the Run value (Linux: a desktop autostart entry named "com.zelmor.<slug>"), the entry is
// written after the value and removed with it, and that entry is what `is_enabled` reads
// (another tool may remove it); where there is no such entry (Windows), the Run value is the
// record. Nothing is logged here; every failure is an error text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/commands.hpp"
#include "core/core.hpp"
#include "core/sys/platform.hpp"

namespace zelmor_core::startup {

inline constexpr std::string_view kTaskId = "ZelmorStartup";
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kDisabledByUserError =
    "Startup was disabled in Windows Settings › Apps › Startup — enable it there.";
inline constexpr std::string_view kDisabledByPolicyError =
    "Startup is disabled by policy on this device.";

// "Zelmor_<id>", the Run value's name.
std::string value_name(std::string_view id);
// "\"<exe>\" --minimized", the Run value's data.
std::string run_command(std::string_view exe);

// `id` is the product's slug; `facilities` the set the program runs with.
std::expected<bool, std::string> is_enabled(const sys::Platform& facilities, std::string_view id);
// The state reached, which may be off after a request for on.
std::expected<bool, std::string> set_enabled(const sys::Platform& facilities, std::string_view id,
                                             bool on);

}  // namespace zelmor_core::startup

namespace zelmor_core::commands {
// Both run the operation on the blocking pool for the product's slug; the tray's check mark
// then shows the state they found or reached.
asio::awaitable<Answer> startup_get(shell::AppHandle app, std::shared_ptr<Core> core);
asio::awaitable<Answer> startup_set(shell::AppHandle app, std::shared_ptr<Core> core, bool enabled);
}  // namespace zelmor_core::commands
